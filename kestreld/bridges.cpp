#include "kestreld/bridges.h"

namespace kestrel::hub {

std::vector<std::unique_ptr<Bridge>> MakeBridges(HubControl& hub, const HubSettings& settings) {
  std::vector<std::unique_ptr<Bridge>> bridges;
  // Each bridge is made here from its settings, for example:
  //   if (settings.Mqtt) bridges.push_back(std::make_unique<MqttBridge>(hub, *settings.Mqtt));
  (void)hub;
  (void)settings;
  return bridges;
}

}  // namespace kestrel::hub
