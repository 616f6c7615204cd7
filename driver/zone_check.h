// The zone that a run's clock is in, against the settings' TimeZone and daylight saving.
#pragma once

#include <string>

#include "driver/run.h"

namespace kestrel {

// Whether a run of this mode sets the CP290's clock.
bool SetsTheCP290Clock(Mode kind);

// Called once today's date is read. When the settings disagree with the zone of the run's
// clock (the house's zone when `houseZone` is set, else the system's): a run that sets the
// CP290's clock without a house zone stops before it sends anything, with the two lines of
// the fix; any other run says so in two lines and goes on.
void CheckTheZone(Run& run, const std::string& houseZone);

}  // namespace kestrel
