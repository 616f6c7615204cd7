/*
 * Makes the bridges that the settings turn on and hands their ownership to the caller. MQTT needs
 * a broker host, the web page its Wanted flag. Options that cannot be made from the settings are
 * logged and leave out that bridge alone, so the hub can run with one bridge or none.
 */
#include "kestreld/bridges.h"

#include <cstdio>

#include "kestreld/mqtt_bridge.h"
#include "kestreld/mqtt_options.h"
#include "kestreld/web_bridge.h"

namespace kestrel::hub {

namespace {

// A bridge's log line in the hub's own form: standard error, the journal under systemd.
void Log(const std::string& line) {
  std::fprintf(stderr, "kestreld: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::vector<std::unique_ptr<Bridge>> MakeBridges(HubControl& hub, const HubSettings& settings) {
  std::vector<std::unique_ptr<Bridge>> bridges;
  if (!settings.Mqtt.BrokerHost.empty()) {
    if (Result<MqttOptions> options = MqttOptionsFrom(settings.Mqtt)) {
      bridges.push_back(std::make_unique<MqttBridge>(hub, std::move(*options), Log));
    } else {
      Log("MQTT is off: " + options.Failure().Message);
    }
  }
  if (settings.Web.Wanted) {
    std::vector<std::string> warnings;
    Result<WebOptions> options = WebOptionsFrom(settings.Web, warnings);
    for (const std::string& warning : warnings) Log(warning);
    if (options) {
      options->Where = PlaceOf(settings.Config);
      auto web = std::make_unique<WebBridge>(hub, std::move(*options), Log);
      // A web bridge that is not listening is destroyed at the end of this block, so the hub's
      // loop never gets it.
      if (web->Listening()) bridges.push_back(std::move(web));
    } else {
      Log("the web page is off: " + options.Failure().Message);
    }
  }
  return bridges;
}

}  // namespace kestrel::hub
