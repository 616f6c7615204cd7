// What the MQTT bridge is told: the broker, the account, the topics, TLS; and the two
// settings values that need reading before they can be used (the broker's address and the
// password file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "settings/mqtt_settings.h"

namespace kestrel::hub {

struct MqttOptions {
  std::string Host;  // empty: no MQTT
  int Port = 1883;
  std::string User;                     // empty: no account
  std::optional<std::string> Password;  // read from the password file, never from the settings
  std::string Topic = "kestrel";
  std::string Discovery = "homeassistant";   // empty: no discovery
  std::string DeviceName = "Kestrel CP290";  // the device Home Assistant shows
  std::string CaFile;  // set: TLS, the broker's certificate checked against it
  int KeepAliveSeconds = 30;
  // A broker that took the connection and sent no CONNACK within this is taken as one that
  // does not answer: the attempt ends and the next follows the backoff.
  int AnswerTimeoutMs = 10000;
  int FirstRetryMs = 1000;
  int MaxRetryMs = 60000;
  std::size_t QueueLimit = 256;
};

// The password: the file's first line without its line end. The file must be a regular file
// that others (neither its owner nor its group) cannot read or write: otherwise, or when it
// cannot be read, the failure says why.
Result<std::string> ReadPasswordFile(const std::string& path);

// The options of the settings: the default port (1883, 8883 with TLS) and the password read
// from its file; the password file's failure when it is refused.
Result<MqttOptions> MqttOptionsFrom(const MqttSettings& settings);

}  // namespace kestrel::hub
