/*
 * Builds the bridge's MQTT options from the stored settings. A password file that cannot be read
 * ends the work with its failure, so no options go out without the configured password.
 */
#include "kestreld/mqtt_options.h"

#include <algorithm>

#include "kestreld/private_file.h"

namespace kestrel::hub {

Result<std::string> ReadPasswordFile(const std::string& path) {
  Result<std::string> text = ReadPrivateFile(path, "the MQTT password file", 65536);
  if (!text) return text;
  // find returns npos when the text has no newline; capped at the size, erase then removes nothing
  // instead of throwing std::out_of_range.
  text->erase(std::min(text->find('\n'), text->size()));
  if (!text->empty() && text->back() == '\r') text->pop_back();
  return text;
}

Result<MqttOptions> MqttOptionsFrom(const MqttSettings& settings) {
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
    Result<std::string> password = ReadPasswordFile(settings.PasswordFile);
    if (!password) return password.Failure();
    options.Password = std::move(*password);
  }
  return options;
}

}  // namespace kestrel::hub
