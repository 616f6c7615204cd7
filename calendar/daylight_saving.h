// Whether daylight saving is in force on a date: by the system's time-zone database or by
// the fixed rule of the first Sunday of April to the last Sunday of October.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/clock.h"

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

// The system zone on one date, probed at noon local time. The zone's own daylight-saving
// flag is not used: some zones mark their winter as daylight time (Europe/Dublin, with a
// negative saving) or their Ramadan (Africa/Casablanca), so what counts is the offset.
struct ZoneDay {
  bool HasRules = false;           // the zone's offset from Universal Time changes in the year
  bool InForce = false;            // the offset on the date is above the standard offset
  long OffsetSeconds = 0;          // east of Universal Time, at noon on the date
  long StandardOffsetSeconds = 0;  // the lowest offset of the date's year: standard time
};
ZoneDay ProbeSystemZone(int year, int month, int day);

// The rule that actually decides the date: None stays None; the zone database only when it
// is asked for and the system zone has daylight-saving rules in the date's year; else the
// fixed rule.
DaylightSavingRule RuleInEffect(DaylightSavingRule rule, int year, int month, int day);

// Whether daylight saving is in force on the date by the rule (and the fallback above);
// never under None.
bool DaylightSavingInForce(DaylightSavingRule rule, int year, int month, int day);

// The hours that the sun times add to Universal Time and timeZoneHours on the date. By the
// zone database: the zone's offset at noon on the date less timeZoneHours, so that the sun
// times are in the clock time that the system (and the CP290 set from it) keeps. By the
// fixed rule 1 or 0; under None 0.
int DaylightSavingHoursOn(DaylightSavingRule rule, int timeZoneHours, int year, int month, int day);

// The system zone's name as the user set it: TZ, else the zone /etc/localtime points to.
std::string SystemZoneName();

// What the settings say that the zone the clock runs on (TZ, else /etc/localtime) does not: a
// TimeZone that is not the zone's standard offset on the date, or no daylight saving where the
// zone has it that year. The CP290's clock is set from this clock, so the two must agree. One
// line naming the zone as `zoneLabel` ("the system's zone UTC"); nothing when they agree.
std::optional<std::string> ZoneDisagreement(int timeZoneHours, bool daylightSaving, int year,
                                            int month, int day, const std::string& zoneLabel);

// Makes `zoneName` (a name of the zone database, "America/Chicago") the zone of every local
// time this process reads from now on.
void UseZone(const std::string& zoneName);

// The instant of a local clock reading of the system zone; its Dst, when known, tells the
// two readings of the hour repeated when the clock goes back apart (not known: the first).
// None for a reading the system cannot place.
std::optional<std::time_t> InstantOf(const platform::LocalTime& reading);

// The reading rounded to the nearest minute (halves up) as the system zone's clock shows
// that instant: 01:59:30 on the morning the clock goes forward at 02:00 is 03:00, and
// 01:59:50 just before it goes back at 02:00 is the second 01:00. A reading the system
// cannot place is rounded on its own figures.
platform::LocalTime RoundedToMinute(const platform::LocalTime& reading);

// A change of the system clock's offset on a date (daylight saving beginning or ending).
struct ClockChange {
  int Hour = 0;  // local clock time just before the change
  int Minute = 0;
  long ShiftSeconds = 0;  // how far the clock moves: +3600 forward, -3600 back
  std::time_t At = 0;     // the instant of the change
};
// The first change of the system zone's offset during the local day, if there is one.
std::optional<ClockChange> ClockChangeOn(int year, int month, int day);

// Two lines for a run at the clock reading `now` on a day whose clock changes later that
// day: the CP290 keeps the time it was set to, so the schedule must be loaded again after
// the change. Given while the change is still ahead, to the second; nothing on other days
// or once the change is past.
std::optional<std::string> ClockChangeNote(const platform::LocalTime& now);

}  // namespace kestrel
