// Whether daylight saving is in force on a date: by the system's time-zone database or by
// the fixed rule of the first Sunday of April to the last Sunday of October.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrel {

// How the clock of a place moves for daylight saving.
enum class DaylightSavingRule : std::uint8_t {
  None = 0,          // standard time all year
  Fixed = 1,         // the first Sunday of April to the day before the last Sunday of October
  ZoneDatabase = 2,  // the zone of TZ, else /etc/localtime, when it has daylight saving
};

// The fixed rule, by date only: the first Sunday of April counts as daylight time in full,
// the last Sunday of October as standard time in full.
bool FixedRuleInForce(int year, int month, int day);

// The system zone on one date, probed at noon local time.
struct ZoneDay {
  bool HasRules = false;           // the zone has daylight time on some day of the date's year
  bool InForce = false;            // daylight time at noon on the date
  long StandardOffsetSeconds = 0;  // east of Universal Time, of standard time in that year
};
ZoneDay ProbeSystemZone(int year, int month, int day);

// The rule that actually decides the date: None stays None; the zone database only when it
// is asked for and the system zone has daylight-saving rules in the date's year; else the
// fixed rule.
DaylightSavingRule RuleInEffect(DaylightSavingRule rule, int year, int month, int day);

// Whether daylight saving is in force on the date by the rule (and the fallback above);
// never under None.
bool DaylightSavingInForce(DaylightSavingRule rule, int year, int month, int day);

// The system zone's name as the user set it: TZ, else the zone /etc/localtime points to.
std::string SystemZoneName();

// One warning line when the zone database decides the date and its standard offset is not
// timeZoneHours; nothing otherwise.
std::optional<std::string> ZoneOffsetWarning(DaylightSavingRule rule, int timeZoneHours, int year,
                                             int month, int day);

}  // namespace kestrel
