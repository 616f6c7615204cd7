#include "kestreld/mqtt_options.h"

#include <algorithm>

#include "kestreld/private_file.h"

namespace kestrel::hub {

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error) {
  std::optional<std::string> text = ReadPrivateFile(path, "the MQTT password file", 65536, error);
  if (!text) return std::nullopt;
  text->erase(std::min(text->find('\n'), text->size()));
  if (!text->empty() && text->back() == '\r') text->pop_back();
  return text;
}

std::optional<MqttOptions> MqttOptionsFrom(const MqttSettings& settings, std::string& error) {
  MqttOptions options;
  options.Host = settings.BrokerHost;
  options.CaFile = settings.CaFile;
  options.Port = settings.BrokerPort != 0  ? settings.BrokerPort
                 : settings.CaFile.empty() ? 1883
                                           : 8883;
  options.User = settings.User;
  options.Topic = settings.Topic;
  options.Discovery = settings.Discovery;
  options.DeviceName = settings.DeviceName;
  if (!settings.PasswordFile.empty()) {
    options.Password = ReadPasswordFile(settings.PasswordFile, error);
    if (!options.Password) return std::nullopt;
  }
  return options;
}

}  // namespace kestrel::hub
