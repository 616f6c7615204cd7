/*
 * Turns the MQTT keys of the settings file into a checked MqttSettings record. LoadMqttSettings
 * reads the raw texts in one pass and then checks them in turn: ParseBroker splits the broker text
 * into host and port, and TopicPrefixProblem judges both the base topic and the discovery prefix.
 * These helpers only return a result or a reason; the loader picks the fallback and words the
 * warning.
 */
#include "settings/mqtt_settings.h"

#include <charconv>

namespace kestrel {

namespace {

// Comparing end with the end of the text refuses trailing characters: "12x" parses as 12 but stops
// before the "x". The port may be changed even when the result is false (65536 is stored, then
// fails the range), so a caller must drop it then.
bool ParsePort(std::string_view text, int& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && port >= 1 &&
         port <= 65535;
}

bool PlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<BrokerAddress> ParseBroker(std::string_view text) {
  BrokerAddress address;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    const std::string_view host = text.substr(1, close - 1);
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return std::nullopt;
    }
    address.Host = std::string(host);
    rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else {
    // The first colon splits the text, so "a:b:c" leaves "b:c" as the port and fails; an IPv6
    // address therefore needs its brackets.
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (!PlainHost(host)) return std::nullopt;
    address.Host = std::string(host);
    if (colon != std::string_view::npos) rest = text.substr(colon);
  }
  // Here rest is empty or starts with ":". "host:" gives an empty port text and is refused, while
  // "host" alone leaves Port at 0.
  if (!rest.empty() && !ParsePort(rest.substr(1), address.Port)) return std::nullopt;
  return address;
}

std::string TopicPrefixProblem(std::string_view prefix) {
  if (prefix.empty()) return "it is empty";
  if (prefix.find_first_of("+#") != std::string_view::npos) return "it holds a wildcard";
  if (prefix.find_first_of(" \t") != std::string_view::npos) return "it holds a blank";
  if (prefix.find('\0') != std::string_view::npos) return "it holds a NUL character";
  if (prefix.front() == '/' || prefix.back() == '/' ||
      prefix.find("//") != std::string_view::npos) {
    return "it holds an empty level";
  }
  return "";
}

void LoadMqttSettings(MqttSettings& settings, SettingsFile& file,
                      std::vector<std::string>* warnings) {
  settings = MqttSettings{};
  // ReadKeys assigns only the keys it finds, so the locals start from the defaults: a missing
  // MqttTopic stays "kestrel", while "MqttTopic =" makes it empty and is warned of below.
  std::string broker, user, passwordFile, topic = settings.Topic, discovery = settings.Discovery,
                                          caFile, deviceName = settings.DeviceName;
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "MqttBroker", broker);
  SettingsFile::AddKey(list, "MqttUser", user);
  SettingsFile::AddKey(list, "MqttPasswordFile", passwordFile);
  SettingsFile::AddKey(list, "MqttTopic", topic);
  SettingsFile::AddKey(list, "MqttDiscovery", discovery);
  SettingsFile::AddKey(list, "MqttCaFile", caFile);
  SettingsFile::AddKey(list, "MqttDeviceName", deviceName);
  file.ReadKeys(list, warnings);

  const auto warn = [&](const std::string& line) {
    if (warnings) warnings->push_back(line);
  };
  if (!broker.empty()) {
    if (const std::optional<BrokerAddress> address = ParseBroker(broker)) {
      settings.BrokerHost = address->Host;
      settings.BrokerPort = address->Port;
    } else {
      warn("MqttBroker = " + broker + " is not a host or host:port: no MQTT used");
    }
  }
  settings.User = user;
  settings.PasswordFile = passwordFile;
  if (!passwordFile.empty() && user.empty()) {
    warn("MqttPasswordFile = " + passwordFile + " is set without MqttUser: no password used");
    settings.PasswordFile.clear();
  }
  if (const std::string problem = TopicPrefixProblem(topic); problem.empty()) {
    settings.Topic = topic;
  } else {
    warn("MqttTopic" +
         (topic.empty() ? std::string(" is empty")
                        : " = " + topic + " cannot be a topic (" + problem + ")") +
         ": kestrel used");
  }
  // An empty prefix means no discovery; any other must be a topic.
  if (const std::string problem = TopicPrefixProblem(discovery);
      discovery.empty() || problem.empty()) {
    settings.Discovery = discovery;
  } else {
    warn("MqttDiscovery = " + discovery + " cannot be a topic (" + problem +
         "): homeassistant used");
  }
  settings.CaFile = caFile;
  // A name of blanks alone counts as empty too; settings.DeviceName still holds the default from
  // the reset above.
  if (deviceName.find_first_not_of(" \t") == std::string::npos) {
    warn("MqttDeviceName is empty: " + settings.DeviceName + " used");
  } else {
    settings.DeviceName = deviceName;
  }
}

}  // namespace kestrel
