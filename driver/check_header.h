// The block at the top of a --check that says what the compilation assumed.
#pragma once

#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "platform/console.h"

namespace kestrel {

// The date, weekday and time, the sun times, the place, the daylight-saving rule that
// decides the date and its hours, and the command words (newest first, as the conditions
// see them). `zoneName` is the system zone, for the rule's line.
std::vector<std::string> CheckHeaderLines(const TodayRecord& today, const Place& place,
                                          const std::vector<std::string>& commandWords,
                                          const std::string& zoneName);

// Writes the lines above with the system zone.
void WriteCheckHeader(platform::Console& screen, const TodayRecord& today, const Place& place,
                      const std::vector<std::string>& commandWords);

}  // namespace kestrel
