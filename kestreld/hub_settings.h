// What kestreld takes from Kestrel.INI: the CP290's port as kestrel selects it, and the
// bridges' settings.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "settings/mqtt_settings.h"
#include "settings/settings.h"
#include "settings/web_settings.h"

namespace kestrel::hub {

struct HubSettings {
  Settings Config;                    // PortAddress among it
  MqttSettings Mqtt;                  // an empty BrokerHost: no MQTT bridge
  WebSettings Web;                    // Wanted false: no web page
  std::string Device;                 // the serial device that Config.PortAddress selects
  std::vector<std::string> Warnings;  // values that failed their check, one line each
};

// Reads Kestrel.INI in the program's directory, as kestrel does. A port setting that names
// no COM port is a failure, with the message kestrel gives.
Result<HubSettings> ReadHubSettings();

}  // namespace kestrel::hub
