/*
 * Turns a chart into lines of text: a title, a legend, then for each day a ruler, the module rows
 * and the day's events, and at the end the idle modules. ChartTextLines first settles the minutes
 * per column and the label width, and the ruler and the rows share both, so their columns line up.
 * CellOf picks what a column shows from a row's spans, and CellText turns that into a character,
 * blocks or ASCII. Spans and events count minutes from the chart's first midnight, while the
 * printed times are reduced to the day. Nothing is kept between calls.
 */
#include "chart/text.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "calendar/calendar.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr int DayMinutes = 1440;
constexpr std::size_t LongestLabel = 20;
constexpr std::size_t DayLabelWidth = 14;  // "Mon 2026-12-21"

// The window flag wins over the state, so a span in a security window shows as one whatever its
// State says.
ChartCell CellOfSpan(const ChartSpan& span) {
  if (span.Window) return ChartCell::Window;
  switch (span.State) {
    case ChartState::Off:
      return ChartCell::Off;
    case ChartState::Dim:
      return ChartCell::Dim;
    case ChartState::On:
      return ChartCell::On;
    case ChartState::Unknown:
      break;
  }
  return ChartCell::Unknown;
}

// Cut to `width` characters, then padded with blanks to it.
std::string Padded(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t count = 0;
  // Counts characters, not bytes: a UTF-8 sequence is copied whole, and stopping at `width` keeps
  // `width - count` from going below zero.
  for (std::size_t i = 0; i < text.size() && count < width;) {
    const std::size_t length = platform::Utf8SequenceLength(text, i);
    out.append(text, i, length);
    i += length;
    ++count;
  }
  out.append(width - count, ' ');
  return out;
}

// Stays between 14 and 20: rows of 9 and 26 characters give 20, and Padded then cuts the longer
// one.
std::size_t LabelWidth(const Chart& chart) {
  std::size_t width = DayLabelWidth;
  for (const ChartRow& row : chart.Rows) {
    width = std::max(width, std::min(LongestLabel, platform::CharacterCount(row.Label)));
  }
  return width;
}

std::string DayLabel(const ChartDay& day) {
  return platform::WeekdayAbbreviation(day.WeekdayIndex) + " " +
         DateText(day.Year, day.Month, day.Day);
}

// Gives -1 for a time outside the day, which leaves the ruler unmarked. At 15 minutes a column,
// 16.37 hours is minute 982, column 65.
int SunColumn(double hours, int perColumn, int columns) {
  const long minute = std::lround(hours * 60);
  if (minute < 0 || minute >= DayMinutes) return -1;
  return std::min(columns - 1, static_cast<int>(minute / perColumn));
}

// The day's header row after its label: the hours, and the sunrise and sunset columns.
std::string Ruler(const ChartDay& day, int perColumn, const ChartTextStyle& style) {
  const int columns = DayMinutes / perColumn;
  // The steps put the hours 8, 6 and 6 columns apart at 15, 30 and 60 minutes, so two digits keep
  // blanks around them.
  const int hourStep = perColumn == 15 ? 2 : perColumn == 30 ? 3 : 6;
  // One string per column, since an arrow takes several bytes in UTF-8.
  std::vector<std::string> cells(static_cast<std::size_t>(columns), " ");
  for (int hour = 0; hour < 24; hour += hourStep) {
    const std::string digits = std::to_string(hour);
    const int column = hour * 60 / perColumn;
    for (std::size_t i = 0; i < digits.size() && column + static_cast<int>(i) < columns; ++i) {
      cells[static_cast<std::size_t>(column) + i] = std::string(1, digits[i]);
    }
  }
  // The marks go in after the hours and may replace a digit; when both fall in one column, the
  // sunset stays.
  const int rise = SunColumn(day.Sunrise, perColumn, columns);
  const int set = SunColumn(day.Sunset, perColumn, columns);
  if (rise >= 0) cells[static_cast<std::size_t>(rise)] = style.Unicode ? "\u2191" : "^";
  if (set >= 0) cells[static_cast<std::size_t>(set)] = style.Unicode ? "\u2193" : "v";
  std::string text;
  for (const std::string& cell : cells) text += cell;
  return text;
}

std::string CellText(ChartCell cell, bool unicode) {
  if (!unicode) return std::string(1, CellCharacter(cell));
  switch (cell) {
    case ChartCell::Off:
      return "\u00B7";
    case ChartCell::Dim:
      return "\u2592";
    case ChartCell::On:
      return "\u2588";
    case ChartCell::Window:
      return "~";
    case ChartCell::Unknown:
      break;
  }
  return " ";
}

std::string EventLine(const Chart& chart, const ChartEvent& event, bool unicode) {
  std::string time = MinuteText(event.Start % DayMinutes);
  if (event.Length > 1) {
    // The end shown is the last minute included: start 1430 with length 20 ends at 1449, shown as
    // minute 9 of the next day.
    time += (unicode ? "\u2013" : "-") + MinuteText((event.Start + event.Length - 1) % DayMinutes);
  }
  std::string modules;
  for (int module : event.Modules) {
    for (const ChartRow& row : chart.Rows) {
      // A module without a row in the chart adds nothing to the list.
      if (row.Module == module) modules += (modules.empty() ? "" : ", ") + row.Label;
    }
  }
  std::string line = "  " + Padded(time, 13) + Padded(ChartCommandText(event), 12) + modules;
  if (event.Security) line += " (security: at a minute in this window)";
  if (event.AtLoad) line += " (sent by the load)";
  return line;
}

}  // namespace

char CellCharacter(ChartCell cell) {
  // Indexed by the enum's value, so the order must follow ChartCell, as must the size of the tally
  // in CellOf.
  static constexpr std::array<char, 5> Characters = {' ', '.', '+', '#', '~'};
  return Characters[static_cast<std::size_t>(cell)];
}

ChartCell CellOf(const ChartRow& row, int start, int minutes) {
  std::array<int, 5> held{};
  const int end = start + minutes;
  // Finds the first span ending after `start`; one ending exactly there is skipped. The search
  // relies on the spans being in order of their ends.
  auto it = std::upper_bound(row.Spans.begin(), row.Spans.end(), start,
                             [](int m, const ChartSpan& span) { return m < span.End; });
  for (; it != row.Spans.end() && it->Start < end; ++it) {
    // Only the part inside the column counts: for 1200 to 1230, a span on from 1190 to 1210 adds
    // 10 and one off from 1210 to 1300 adds 20, so the cell is off.
    held[static_cast<std::size_t>(CellOfSpan(*it))] +=
        std::min(end, it->End) - std::max(start, it->Start);
  }
  static constexpr std::array<ChartCell, 5> Preferred = {
      ChartCell::On, ChartCell::Dim, ChartCell::Window, ChartCell::Off, ChartCell::Unknown};
  ChartCell best = ChartCell::Unknown;
  int most = -1;
  for (ChartCell cell : Preferred) {
    // The strict comparison settles ties by the order of Preferred: 15 minutes on and 15 off show
    // on.
    if (held[static_cast<std::size_t>(cell)] > most) {
      most = held[static_cast<std::size_t>(cell)];
      best = cell;
    }
  }
  return best;
}

int MinutesPerColumn(const Chart& chart, int columns) {
  // The extra one is the blank between label and cells. With labels of 14, 15 minutes need 111
  // columns and 30 need 63; anything narrower gets 60, even if that does not fit either.
  const int label = static_cast<int>(LabelWidth(chart)) + 1;
  for (int perColumn : {15, 30}) {
    if (columns <= 0 || label + DayMinutes / perColumn <= columns) return perColumn;
  }
  return 60;
}

std::vector<std::string> ChartTextLines(const Chart& chart, const std::string& title,
                                        const ChartTextStyle& style) {
  std::vector<std::string> lines;
  const int perColumn = MinutesPerColumn(chart, style.Columns);
  const std::size_t label = LabelWidth(chart);
  const int columns = DayMinutes / perColumn;
  lines.push_back(title + "; " + std::to_string(perColumn) + " minutes a column");
  if (style.Unicode) {
    lines.push_back(
        "  \u2588 on  \u2592 dim  ~ security window  \u00B7 off  blank: not known yet  "
        "\u2191 sunrise  \u2193 sunset");
  } else {
    lines.push_back(
        "  # on  + dim  ~ security window  . off  blank: not known yet  ^ sunrise  v sunset");
  }
  for (std::size_t d = 0; d < chart.Days.size(); ++d) {
    const ChartDay& day = chart.Days[d];
    const int dayStart = static_cast<int>(d) * DayMinutes;
    lines.push_back("");
    lines.push_back(Padded(DayLabel(day), label) + " " + Ruler(day, perColumn, style));
    for (const ChartRow& row : chart.Rows) {
      std::string line = Padded(row.Label, label) + " ";
      for (int c = 0; c < columns; ++c) {
        // Unknown cells are blanks: those between other cells hold the columns in place, those at
        // the row's end are trimmed.
        line += CellText(CellOf(row, dayStart + c * perColumn, perColumn), style.Unicode);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
    }
    bool any = false;
    for (const ChartEvent& event : chart.Events) {
      // An event is listed under the day it starts on, even when its window runs past midnight.
      if (event.Start / DayMinutes != static_cast<int>(d)) continue;
      lines.push_back(EventLine(chart, event, style.Unicode));
      any = true;
    }
    if (!any) lines.push_back("  No event on this day.");
  }
  if (!chart.Idle.empty()) {
    std::string idle;
    for (const std::string& name : chart.Idle) idle += (idle.empty() ? "" : ", ") + name;
    lines.push_back("");
    lines.push_back((chart.Days.size() == 1
                         ? std::string("No event on this day: ")
                         : "No event in these " + std::to_string(chart.Days.size()) + " days: ") +
                    idle);
  }
  return lines;
}

}  // namespace kestrel
