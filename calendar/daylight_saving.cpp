#include "calendar/daylight_saving.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "calendar/calendar.h"

namespace kestrel {
namespace {

// Clocks change at night (from 01:00 to 03:00 local time in the zones that change), so noon
// is clear of the change on every date: a day on which daylight time begins counts as
// daylight time in full and a day on which it ends as standard time, as in the fixed rule.
// Sunrise and sunset, for which the decision is made, both fall after the change.
constexpr int ProbeHour = 12;

struct Probe {
  bool Dst = false;
  long Offset = 0;
};

std::optional<Probe> ProbeNoon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = ProbeHour;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  std::tm local{};
  if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &local) == nullptr) {
    return std::nullopt;
  }
  return Probe{local.tm_isdst > 0, local.tm_gmtoff};
}

// What a zone does over a whole year; a run asks for many dates of one year.
struct ZoneYear {
  std::string Zone;  // TZ as it was when the year was probed
  bool ZoneSet = false;
  int Year = 0;
  bool Valid = false;
  bool HasRules = false;    // the offset at noon is not the same on every day
  long StandardOffset = 0;  // the lowest offset at noon in the year
};

const ZoneYear& ZoneYearOf(int year) {
  static ZoneYear cache;
  const char* tz = std::getenv("TZ");
  if (cache.Valid && cache.Year == year && cache.ZoneSet == (tz != nullptr) &&
      (tz == nullptr || cache.Zone == tz)) {
    return cache;
  }
  cache = ZoneYear{};
  cache.ZoneSet = tz != nullptr;
  if (tz != nullptr) cache.Zone = tz;
  cache.Year = year;
  cache.Valid = true;
  bool any = false;
  for (int m = 1; m <= 12; ++m) {
    for (int d = 1; d <= DaysInMonth(m, year); ++d) {
      std::optional<Probe> probe = ProbeNoon(year, m, d);
      if (!probe) continue;
      if (!any) {
        cache.StandardOffset = probe->Offset;
        any = true;
      } else if (probe->Offset != cache.StandardOffset) {
        cache.HasRules = true;
        if (probe->Offset < cache.StandardOffset) cache.StandardOffset = probe->Offset;
      }
    }
  }
  return cache;
}

std::optional<long> OffsetAt(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

std::optional<std::time_t> LocalMidnight(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

std::string ClockText(long minutesOfDay) {
  minutesOfDay = ((minutesOfDay % 1440) + 1440) % 1440;
  char text[8];
  std::snprintf(text, sizeof text, "%02ld:%02ld", minutesOfDay / 60, minutesOfDay % 60);
  return text;
}

std::string FormatOffset(long seconds) {
  std::string text = seconds < 0 ? "-" : "+";
  long magnitude = seconds < 0 ? -seconds : seconds;
  text += std::to_string(magnitude / 3600);
  long minutes = magnitude % 3600 / 60;
  if (minutes != 0) text += (minutes < 10 ? ":0" : ":") + std::to_string(minutes);
  return text;
}

}  // namespace

bool FixedRuleInForce(int year, int month, int day) {
  switch (month) {
    case 4: {
      // From the first Sunday of April.
      int w = WeekdayOf(4, 1, year);
      if (w == 0) return true;
      return day > 7 - w;
    }
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      return true;
    case 10: {
      // Until the day before the last Sunday of October.
      int w = WeekdayOf(10, 31, year);
      return day < 31 - w;
    }
    default:
      return false;
  }
}

ZoneDay ProbeSystemZone(int year, int month, int day) {
  tzset();
  ZoneDay zone;
  std::optional<Probe> date = ProbeNoon(year, month, day);
  if (!date) return zone;
  const ZoneYear& facts = ZoneYearOf(year);
  zone.HasRules = facts.HasRules;
  zone.OffsetSeconds = date->Offset;
  zone.StandardOffsetSeconds = facts.HasRules ? facts.StandardOffset : date->Offset;
  zone.InForce = date->Offset > zone.StandardOffsetSeconds;
  return zone;
}

DaylightSavingRule RuleInEffect(DaylightSavingRule rule, int year, int month, int day) {
  if (rule == DaylightSavingRule::None) return rule;
  if (rule == DaylightSavingRule::ZoneDatabase && ProbeSystemZone(year, month, day).HasRules) {
    return DaylightSavingRule::ZoneDatabase;
  }
  return DaylightSavingRule::Fixed;
}

bool DaylightSavingInForce(DaylightSavingRule rule, int year, int month, int day) {
  if (rule == DaylightSavingRule::None) return false;
  if (rule == DaylightSavingRule::ZoneDatabase) {
    ZoneDay zone = ProbeSystemZone(year, month, day);
    if (zone.HasRules) return zone.InForce;
  }
  return FixedRuleInForce(year, month, day);
}

int DaylightSavingHoursOn(DaylightSavingRule rule, int timeZoneHours, int year, int month,
                          int day) {
  if (rule == DaylightSavingRule::None) return 0;
  if (rule == DaylightSavingRule::ZoneDatabase) {
    ZoneDay zone = ProbeSystemZone(year, month, day);
    if (zone.HasRules) {
      // Whole hours: the sun times add whole hours, and a zone a half hour off its
      // TimeZone is warned about.
      const long difference = zone.OffsetSeconds - timeZoneHours * 3600L;
      return static_cast<int>(difference >= 0 ? (difference + 1800) / 3600
                                              : -((-difference + 1800) / 3600));
    }
  }
  return FixedRuleInForce(year, month, day) ? 1 : 0;
}

std::string SystemZoneName() {
  if (const char* tz = std::getenv("TZ")) {
    std::string name = tz;
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    return name.empty() ? "UTC" : name;
  }
  char target[4096];
  ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<std::size_t>(n));
    std::size_t at = path.find("zoneinfo/");
    if (at != std::string::npos) return path.substr(at + 9);
  }
  return "/etc/localtime";
}

std::optional<std::string> ZoneDisagreement(int timeZoneHours, bool daylightSaving, int year,
                                            int month, int day, const std::string& zoneLabel) {
  const ZoneDay zone = ProbeSystemZone(year, month, day);
  if (zone.StandardOffsetSeconds != timeZoneHours * 3600L) {
    return "TimeZone = " + std::to_string(timeZoneHours) + " differs from " + zoneLabel +
           " (standard " + FormatOffset(zone.StandardOffsetSeconds) + ")";
  }
  if (!daylightSaving && zone.HasRules) {
    return "DaylightSavingsTime = No differs from " + zoneLabel + ", whose clock changes for " +
           "daylight saving in " + std::to_string(year);
  }
  return std::nullopt;
}

void UseZone(const std::string& zoneName) {
  setenv("TZ", zoneName.c_str(), 1);
  tzset();
}

std::optional<std::time_t> InstantOf(const platform::LocalTime& reading) {
  tzset();
  const auto instant = [&reading](int dst) -> std::optional<std::time_t> {
    std::tm tm{};
    tm.tm_year = reading.Year - 1900;
    tm.tm_mon = reading.Month - 1;
    tm.tm_mday = reading.Day;
    tm.tm_hour = reading.Hour;
    tm.tm_min = reading.Minute;
    tm.tm_sec = reading.Second;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime moves a time that the flag does not fit by an hour: that is no such reading.
    if (dst >= 0 && (tm.tm_hour != reading.Hour || tm.tm_min != reading.Minute)) {
      return std::nullopt;
    }
    return t;
  };
  if (reading.Dst >= 0) {
    if (auto t = instant(reading.Dst)) return t;
  } else {
    // Not known: of an hour that is repeated, the first pass, so that a change that may
    // still be ahead is not taken for past.
    const std::optional<std::time_t> daylight = instant(1), standard = instant(0);
    if (daylight && standard) return std::min(*daylight, *standard);
    if (daylight || standard) return daylight ? daylight : standard;
  }
  return instant(-1);
}

platform::LocalTime RoundedToMinute(const platform::LocalTime& reading) {
  platform::LocalTime rounded = reading;
  rounded.Second = 0;
  rounded.Hundredths = 0;
  if (reading.Second < 30) return rounded;  // back within the minute: no change between
  const std::optional<std::time_t> instant = InstantOf(reading);
  std::tm local{};
  if (instant) {
    const std::time_t up = *instant + (60 - reading.Second);
    if (localtime_r(&up, &local) != nullptr) {
      rounded.Year = local.tm_year + 1900;
      rounded.Month = local.tm_mon + 1;
      rounded.Day = local.tm_mday;
      rounded.Weekday = local.tm_wday;
      rounded.Hour = local.tm_hour;
      rounded.Minute = local.tm_min;
      rounded.Dst = local.tm_isdst;
      return rounded;
    }
  }
  // On its own figures: the next minute, 24:00 at the end of the day.
  if (++rounded.Minute == 60) {
    rounded.Minute = 0;
    ++rounded.Hour;
  }
  return rounded;
}

std::optional<ClockChange> ClockChangeOn(int year, int month, int day) {
  tzset();
  int nextYear = year, nextMonth = month, nextDay = day + 1;
  if (nextDay > DaysInMonth(month, year)) {
    nextDay = 1;
    if (++nextMonth > 12) {
      nextMonth = 1;
      ++nextYear;
    }
  }
  const std::optional<std::time_t> start = LocalMidnight(year, month, day);
  const std::optional<std::time_t> end = LocalMidnight(nextYear, nextMonth, nextDay);
  if (!start || !end) return std::nullopt;
  const std::optional<long> before = OffsetAt(*start);
  if (!before) return std::nullopt;
  // Zones change on a quarter of an hour; the exact second is then found by halving.
  constexpr std::time_t Step = 15 * 60;
  for (std::time_t t = *start + Step; t <= *end; t += Step) {
    const std::optional<long> offset = OffsetAt(t);
    if (!offset || *offset == *before) continue;
    std::time_t unchanged = t - Step, changed = t;
    while (changed - unchanged > 1) {
      const std::time_t middle = unchanged + (changed - unchanged) / 2;
      const std::optional<long> at = OffsetAt(middle);
      (at && *at == *before ? unchanged : changed) = middle;
    }
    const long secondsOfDay = ((changed + *before) % 86400 + 86400) % 86400;
    ClockChange change;
    change.Hour = static_cast<int>(secondsOfDay / 3600);
    change.Minute = static_cast<int>(secondsOfDay % 3600 / 60);
    change.ShiftSeconds = *offset - *before;
    change.At = changed;
    return change;
  }
  return std::nullopt;
}

std::optional<std::string> ClockChangeNote(const platform::LocalTime& now) {
  const std::optional<ClockChange> change = ClockChangeOn(now.Year, now.Month, now.Day);
  if (!change) return std::nullopt;
  // The instant, not the minute rounded or the clock's figures: half a minute before the
  // change still counts, and so does the first pass through an hour that is repeated.
  const std::optional<std::time_t> instant = InstantOf(now);
  if (!instant || *instant >= change->At) return std::nullopt;
  const long at = change->Hour * 60L + change->Minute;
  const long to = at + change->ShiftSeconds / 60;
  // Five minutes after the later of the two clock times, and no earlier than the timer's 03:05.
  long reload = std::max(at, to) + 5;
  if (reload < 3 * 60 + 5) reload = 3 * 60 + 5;
  return std::string("The clock goes ") + (change->ShiftSeconds > 0 ? "forward" : "back") + " at " +
         ClockText(at) + " today (to " + ClockText(to) +
         "), and the CP290 keeps its time:\n  load the schedule again after the change "
         "(kestrel --update at " +
         ClockText(reload) + ")";
}

}  // namespace kestrel
