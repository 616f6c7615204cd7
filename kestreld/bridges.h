// The one place where kestreld makes its bridges to other systems.
#pragma once

#include <memory>
#include <vector>

#include "kestreld/bridge.h"
#include "kestreld/hub_settings.h"

namespace kestrel::hub {

// The bridges the settings ask for, each talking to `hub`.
std::vector<std::unique_ptr<Bridge>> MakeBridges(HubControl& hub, const HubSettings& settings);

}  // namespace kestrel::hub
