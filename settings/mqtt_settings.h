// The hub's MQTT settings in Kestrel.INI (MqttBroker, MqttUser, MqttPasswordFile, MqttTopic,
// MqttDiscovery, MqttCaFile, MqttDeviceName) and the checks of their values. The configuration
// screen does not show them; its rewrite keeps them as they stand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace kestrel {

struct MqttSettings {
  std::string BrokerHost;  // empty: no MQTT (the default)
  int BrokerPort = 0;      // 0: 1883, or 8883 with TLS
  std::string User;
  std::string PasswordFile;  // the password stays in its own file
  std::string Topic = "kestrel";
  std::string Discovery = "homeassistant";   // empty: no discovery
  std::string CaFile;                        // set: TLS
  std::string DeviceName = "Kestrel CP290";  // the device as Home Assistant names it
};

struct BrokerAddress {
  std::string Host;
  int Port = 0;  // 0: not given
};
// "host", "host:port", "[v6 address]" or "[v6 address]:port", the port 1..65535; nothing for
// anything else.
std::optional<BrokerAddress> ParseBroker(std::string_view text);

// Why a base topic or discovery prefix cannot be used ("" when it can): empty, a wildcard
// ("+", "#"), a blank, a NUL, or an empty level ("a//b", a "/" at either end).
std::string TopicPrefixProblem(std::string_view prefix);

// Fills the record from the file, with the defaults for missing keys. A value that fails its
// check takes its default and, with warnings, adds one line naming the key, the text and the
// value used.
void LoadMqttSettings(MqttSettings& settings, SettingsFile& file,
                      std::vector<std::string>* warnings = nullptr);

}  // namespace kestrel
