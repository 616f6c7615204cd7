// The house's time zone by name (HouseZone = America/Chicago in Kestrel.INI): when it is
// set, a run takes its local time, today's date, the sun and daylight saving from that zone
// of the zone database, whatever the system's zone is. The configuration screen does not
// show it; its rewrite keeps it as it stands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace kestrel {

// The folder of the zone database: TZDIR when it is set, as the C library reads it, else
// /usr/share/zoneinfo.
std::string ZoneDatabaseDirectory();

// Why `name` is not a zone of the database in `directory` ("" when it is): a name is
// letters, digits, "_", "+" and "-" in parts joined by "/", and names a zone file there.
std::string HouseZoneProblem(std::string_view name, const std::string& directory);

// The HouseZone setting of the file, "" when it is not set. A name that is not a zone is
// not used and, with warnings, adds one line naming it.
std::string LoadHouseZone(SettingsFile& file, std::vector<std::string>* warnings = nullptr);

}  // namespace kestrel
