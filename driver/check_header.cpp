/*
 * Formats an already computed day record, the place and the command words as five lines of text.
 * CheckHeaderLines does not work out the sun times or the daylight-saving hours: today must hold
 * them before the call. WriteCheckHeader fetches the system zone's name, passes it on and prints
 * the lines in order.
 */
#include "driver/check_header.h"

#include <cstdio>

#include "calendar/daylight_saving.h"
#include "platform/clock.h"

namespace kestrel {

namespace {

std::string RuleText(DaylightSavingRule asked, DaylightSavingRule used,
                     const std::string& zoneName) {
  switch (used) {
    case DaylightSavingRule::None:
      return "none (standard time all year)";
    case DaylightSavingRule::ZoneDatabase:
      return "the zone database (zone " + zoneName + ")";
    case DaylightSavingRule::Fixed:
      break;
  }
  std::string text = "the fixed rule (first Sunday of April to last Sunday of October)";
  // The text follows the rule used; the rule asked for matters only here, to explain why the fixed
  // rule stands in for the zone database.
  if (asked == DaylightSavingRule::ZoneDatabase) {
    text += "; zone " + zoneName + " has no daylight saving";
  }
  return text;
}

}  // namespace

std::vector<std::string> CheckHeaderLines(const TodayRecord& today, const Place& place,
                                          const std::vector<std::string>& commandWords,
                                          const std::string& zoneName) {
  std::vector<std::string> lines;
  // Today.Now carries the 0.0167 the compiler adds; the minute is what the clock read.
  const long minutes = static_cast<long>((today.Now - 0.0167) * 60 + 0.5);
  char text[160];
  // 1268 minutes print as 21:08. The hour is taken modulo 24, so 1440 minutes print as 00:00. The
  // buffer can be reused below because push_back makes a string of its own from it.
  std::snprintf(text, sizeof text, "Check as of %s %s %02ld:%02ld",
                platform::WeekdayName(today.WeekdayIndex).c_str(),
                DateText(today.Year, today.Month, today.Day).c_str(), minutes / 60 % 24,
                minutes % 60);
  lines.push_back(text);
  lines.push_back("  Sunrise " + ClockTimeText(today.Sunrise) + ", sunset " +
                  ClockTimeText(today.Sunset));
  std::snprintf(text, sizeof text, "  Latitude %.3f, longitude %.3f, time zone %+d", place.Latitude,
                place.Longitude, place.TimeZone);
  lines.push_back(text);
  // The rule in effect on this date may differ from the one the place asks for, so RuleText gets
  // both.
  const DaylightSavingRule used =
      RuleInEffect(place.DaylightSaving, today.Year, today.Month, today.Day);
  lines.push_back("  Daylight saving: " + RuleText(place.DaylightSaving, used, zoneName) + ", " +
                  std::to_string(today.DstHours) + (today.DstHours == 1 ? " hour" : " hours"));
  std::string words;
  for (const std::string& word : commandWords) words += (words.empty() ? "" : " ") + word;
  lines.push_back("  Command words: " + (words.empty() ? std::string("none") : words));
  return lines;
}

void WriteCheckHeader(platform::Console& screen, const TodayRecord& today, const Place& place,
                      const std::vector<std::string>& commandWords) {
  for (const std::string& line : CheckHeaderLines(today, place, commandWords, SystemZoneName())) {
    screen.WriteLine(line);
  }
}

}  // namespace kestrel
