#include "calendar/daylight_saving.h"

#include <unistd.h>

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

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : Days[month - 1];
}

// What a zone does over a whole year; a run asks for many dates of one year.
struct ZoneYear {
  std::string Zone;  // TZ as it was when the year was probed
  bool ZoneSet = false;
  int Year = 0;
  bool Valid = false;
  bool HasRules = false;
  long StandardOffset = 0;  // of the first day in standard time, else of daylight time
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
  bool haveStandard = false;
  for (int m = 1; m <= 12 && !(cache.HasRules && haveStandard); ++m) {
    for (int d = 1; d <= DaysInMonth(year, m) && !(cache.HasRules && haveStandard); ++d) {
      std::optional<Probe> probe = ProbeNoon(year, m, d);
      if (!probe) continue;
      if (probe->Dst) {
        if (!cache.HasRules && !haveStandard) cache.StandardOffset = probe->Offset;
        cache.HasRules = true;
      } else if (!haveStandard) {
        haveStandard = true;
        cache.StandardOffset = probe->Offset;
      }
    }
  }
  return cache;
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
  zone.InForce = date->Dst;
  zone.StandardOffsetSeconds = date->Dst ? facts.StandardOffset : date->Offset;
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

std::optional<std::string> ZoneOffsetWarning(DaylightSavingRule rule, int timeZoneHours, int year,
                                             int month, int day) {
  if (rule != DaylightSavingRule::ZoneDatabase) return std::nullopt;
  ZoneDay zone = ProbeSystemZone(year, month, day);
  if (!zone.HasRules || zone.StandardOffsetSeconds == timeZoneHours * 3600L) return std::nullopt;
  return "TimeZone = " + std::to_string(timeZoneHours) + " differs from the system time zone " +
         SystemZoneName() + " (standard time " + FormatOffset(zone.StandardOffsetSeconds) + ")";
}

}  // namespace kestrel
