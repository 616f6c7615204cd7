/*
 * Draws a Chart as one SVG picture, held as text in a single string that every drawing helper
 * appends to. ChartSvg works out the height, then has the head written, one band per day and, if
 * the chart has idle modules, a line naming them. SVG paints later elements over earlier ones, so
 * the order of the appends is also the order of the layers. ChartSvg and the band code both derive
 * vertical positions from the same constants and band height, so a change to the spacing must
 * reach both.
 */
#include "chart/svg.h"

#include <algorithm>
#include <cmath>

#include "calendar/calendar.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr int DayMinutes = 1440;
// The plot's right edge is 160 + 24 * 36 = 1024, which has to fit within ChartSvgWidth together
// with half of the centred "24" above it.
constexpr double HourWidth = 36;
constexpr double PlotLeft = 160;
constexpr double TitleHeight = 96;  // title, legend and the hours above the first band
constexpr double DayHeader = 22;
constexpr double LaneHeight = 16;
constexpr double BarHeight = 12;
constexpr double BandGap = 12;

// Colours chosen to stay apart in grey too: on is dark, dim lighter (and lighter still with
// its level), a window hatched, off a thin line, the night a pale shade.
constexpr const char* Style =
    "text{font-family:sans-serif;font-size:12px;fill:#222}"
    ".title{font-size:16px;font-weight:bold}"
    ".day{font-weight:bold}"
    ".hour{font-size:10px;fill:#555;text-anchor:middle}"
    ".level{font-size:9px;fill:#000}"
    ".on{fill:#6b3500}"
    ".dim{fill:#e0952a}"
    ".window{fill:url(#hatch);stroke:#333;stroke-width:0.5}"
    ".off{fill:#9a9a9a}"
    ".night{fill:#e3e6ee}"
    ".grid{stroke:#c4c4c4;stroke-width:0.5}"
    ".grid6{stroke:#8c8c8c;stroke-width:0.8}"
    ".band{fill:none;stroke:#8c8c8c;stroke-width:0.8}";

// A coordinate to two decimals, without trailing zeros ("753.4", "120"). Written by hand:
// a month's picture has tens of thousands of them.
std::string Px(double value) {
  // Rounding to whole hundredths first leaves only integer digits to write: 753.4 becomes 75340,
  // so "753", then "." and "4", the final zero being dropped. A tiny negative such as -0.001
  // rounds to 0 and gets no minus sign.
  long hundredths = std::lround(value * 100);
  std::string text;
  if (hundredths < 0) {
    text += '-';
    hundredths = -hundredths;
  }
  text += std::to_string(hundredths / 100);
  const long fraction = hundredths % 100;
  if (fraction != 0) {
    text += '.';
    text += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  }
  return text;
}

// The horizontal place of a minute within its day: minute 90 lies at 160 + 54 = 214. Minutes
// counted from the chart's start must have their day taken off first.
double X(int minuteOfDay) {
  return PlotLeft + minuteOfDay * HourWidth / 60;
}

std::string Weekday(const ChartDay& day) {
  return platform::WeekdayAbbreviation(day.WeekdayIndex);
}

// A chart without rows keeps one lane, which holds the "no module has an event" text. Three rows
// give 22 + 3 * 16 = 70.
double BandHeight(const Chart& chart) {
  return DayHeader + LaneHeight * static_cast<double>(std::max<std::size_t>(chart.Rows.size(), 1));
}

// The rectangle of one stretch of one row within one day.
void Stretch(std::string& svg, const Chart& chart, const ChartRow& row, const ChartSpan& span,
             int day, double laneTop) {
  const int dayStart = day * DayMinutes;
  // Clips the span to this day, in minutes of the day. A span from 1380 to 1500 gives 1380 to 1440
  // in the first band and 0 to 60 in the second.
  const int from = std::max(span.Start, dayStart) - dayStart;
  const int to = std::min(span.End, dayStart + DayMinutes) - dayStart;
  if (to <= from || span.State == ChartState::Unknown) return;
  // The window test comes first because a window also carries the state it leads to; that state
  // still shows in the tooltip through `what`.
  std::string kind = span.Window                     ? "window"
                     : span.State == ChartState::On  ? "on"
                     : span.State == ChartState::Dim ? "dim"
                                                     : "off";
  std::string what = span.State == ChartState::On    ? "On"
                     : span.State == ChartState::Dim ? "Dim " + std::to_string(span.Percent) + "%"
                                                     : "Off";
  std::string times = MinuteText(from) + "\u2013" + MinuteText(to);
  if (span.Window) {
    // The end is exclusive, so a window from 18:00 to 18:15 reads 18:00–18:14, the last minute at
    // which the event may run.
    times = "at a minute in " + MinuteText(from) + "\u2013" + MinuteText(to - 1) + " (security)";
  }
  const double x = X(from), width = X(to) - X(from);
  double y = laneTop + (LaneHeight - BarHeight) / 2, height = BarHeight;
  if (kind == "off") {
    y = laneTop + LaneHeight / 2 - 1;
    height = 2;
  }
  svg += "<rect class=\"" + kind + "\" data-day=\"" + std::to_string(day) + "\" data-module=\"" +
         ModuleAddress(row.Module) + "\" data-from=\"" + std::to_string(from) + "\" data-to=\"" +
         std::to_string(to) + "\"";
  // Holds for a window that leads to a dim state too. The opacity runs from 0.35 at 0%, so that
  // the bar stays visible, to 1 at 100%; 40% gives 0.61.
  if (span.State == ChartState::Dim) {
    svg += " data-percent=\"" + std::to_string(span.Percent) + "\"";
    // The dimmer the lamp, the paler its bar.
    svg += " fill-opacity=\"" + Px(0.35 + 0.65 * span.Percent / 100.0) + "\"";
  }
  svg += " x=\"" + Px(x) + "\" y=\"" + Px(y) + "\" width=\"" + Px(width) + "\" height=\"" +
         Px(height) + "\"><title>" +
         XmlEscaped(row.Label + " " + what + " " + times + ", " +
                    Weekday(chart.Days[static_cast<std::size_t>(day)])) +
         "</title></rect>\n";
  // The figure needs 26 units of width, about 44 minutes; on a shorter bar the level is found only
  // in the tooltip.
  if (span.State == ChartState::Dim && !span.Window && width >= 26) {
    svg += "<text class=\"level\" x=\"" + Px(x + 3) + "\" y=\"" + Px(y + BarHeight - 3) + "\">" +
           std::to_string(span.Percent) + "%</text>\n";
  }
}

void Legend(std::string& svg, double y) {
  struct Item {
    const char* Kind;
    const char* Text;
  };
  static constexpr Item Items[] = {{"on", "on"},
                                   {"dim", "dimmed (paler: dimmer)"},
                                   {"window", "security window"},
                                   {"off", "off"},
                                   {"night", "night"}};
  double x = PlotLeft;
  for (const Item& item : Items) {
    const bool line = std::string(item.Kind) == "off";
    svg += "<rect class=\"legend " + std::string(item.Kind) + "\" x=\"" + Px(x) + "\" y=\"" +
           Px(line ? y + 5 : y) + "\" width=\"22\" height=\"" + (line ? "2" : "12") +
           "\"/>\n<text x=\"" + Px(x + 28) + "\" y=\"" + Px(y + 10) + "\">" + item.Text +
           "</text>\n";
    // The text is not measured: 7 units a character is an estimate, so "on" moves the next item
    // along by 54.
    x += 40 + 7.0 * static_cast<double>(std::string(item.Text).size());
  }
  svg += "<text x=\"" + Px(x) + "\" y=\"" + Px(y + 10) + "\">no bar: not known yet</text>\n";
}

// The document's opening: its size, title, style, hatch pattern, the chart's title, the
// legend and the hours above the first band.
void Head(std::string& svg, double height, const std::string& title) {
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(ChartSvgWidth) +
         "\" height=\"" + Px(height) + "\" viewBox=\"0 0 " + std::to_string(ChartSvgWidth) + " " +
         Px(height) + "\">\n";
  svg += "<title>" + XmlEscaped(title) + "</title>\n";
  svg += std::string("<defs><style>") + Style +
         "</style><pattern id=\"hatch\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\""
         " patternTransform=\"rotate(45)\"><rect width=\"4\" height=\"4\" fill=\"#fff\"/>"
         "<rect width=\"2\" height=\"4\" fill=\"#333\"/></pattern></defs>\n";
  // The background has to precede everything else that is drawn, or it would cover it.
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  svg += "<text class=\"title\" x=\"8\" y=\"24\">" + XmlEscaped(title) + "</text>\n";
  Legend(svg, 38);
  for (int hour = 0; hour <= 24; hour += 2) {
    svg += "<text class=\"hour\" x=\"" + Px(X(hour * 60)) + "\" y=\"" + Px(TitleHeight - 6) +
           "\">" + MinuteText(hour * 60).substr(0, 2) + "</text>\n";
  }
}

// The night of a day's lanes: from midnight to sunrise and from sunset to midnight.
void Night(std::string& svg, const ChartDay& day, const std::string& laneSpan) {
  // The clamp matters where the sun does not set: SunTime then gives a sunrise at or before 0 and
  // a sunset at 24 or later, which become 0 and 1440, and no night is drawn. Where it does not
  // rise, both times are equal and the two rectangles meet to cover the whole day.
  const auto sunMinute = [](double hours) {
    return static_cast<int>(std::clamp<long>(std::lround(hours * 60), 0, DayMinutes));
  };
  const int rise = sunMinute(day.Sunrise), set = sunMinute(day.Sunset);
  if (rise > 0) {
    svg += "<rect class=\"night\" x=\"" + Px(X(0)) + laneSpan + Px(X(rise) - X(0)) +
           "\"><title>night until sunrise " + MinuteText(rise) + "</title></rect>\n";
  }
  if (set < DayMinutes) {
    svg += "<rect class=\"night\" x=\"" + Px(X(set)) + laneSpan + Px(X(DayMinutes) - X(set)) +
           "\"><title>night from sunset " + MinuteText(set) + "</title></rect>\n";
  }
}

// Day `d`'s band: its date and sun times, the night, the hour lines, and each row's lane.
void DayBand(std::string& svg, const Chart& chart, std::size_t d) {
  const ChartDay& day = chart.Days[d];
  const double band = BandHeight(chart);
  const double top = TitleHeight + static_cast<double>(d) * (band + BandGap);
  const double lanes = top + DayHeader;
  const double bottom = top + band;
  svg += "<g class=\"dayband\" data-day=\"" + std::to_string(d) + "\">\n";
  svg += "<text class=\"day\" x=\"8\" y=\"" + Px(top + 15) + "\">" +
         XmlEscaped(Weekday(day) + " " + DateText(day.Year, day.Month, day.Day)) + "</text>\n";
  svg += "<text x=\"" + Px(PlotLeft) + "\" y=\"" + Px(top + 15) + "\">sunrise " +
         ClockTimeText(day.Sunrise) + ", sunset " + ClockTimeText(day.Sunset) + "</text>\n";
  // A fragment shared by the night and the frame: it closes the quote of an x value, sets y and
  // height, and opens width, so the caller must append the width and its closing quote.
  const std::string laneSpan =
      "\" y=\"" + Px(lanes) + "\" height=\"" + Px(bottom - lanes) + "\" width=\"";
  // Night goes down first, then the hour lines, then the bars, so that neither shade nor grid
  // hides a bar.
  Night(svg, day, laneSpan);
  for (int hour = 0; hour <= 24; ++hour) {
    svg += "<line class=\"" + std::string(hour % 6 == 0 ? "grid6" : "grid") + "\" x1=\"" +
           Px(X(hour * 60)) + "\" x2=\"" + Px(X(hour * 60)) + "\" y1=\"" + Px(lanes) + "\" y2=\"" +
           Px(bottom) + "\"/>\n";
  }
  for (std::size_t r = 0; r < chart.Rows.size(); ++r) {
    const ChartRow& row = chart.Rows[r];
    const double laneTop = lanes + static_cast<double>(r) * LaneHeight;
    svg += "<text x=\"8\" y=\"" + Px(laneTop + 12) + "\">" + XmlEscaped(row.Label) + "</text>\n";
    const int dayStart = static_cast<int>(d) * DayMinutes;
    for (const ChartSpan& span : row.Spans) {
      if (span.End <= dayStart || span.Start >= dayStart + DayMinutes) continue;
      Stretch(svg, chart, row, span, static_cast<int>(d), laneTop);
    }
  }
  if (chart.Rows.empty()) {
    svg += "<text x=\"8\" y=\"" + Px(lanes + 12) + "\">no module has an event</text>\n";
  }
  svg +=
      "<rect class=\"band\" x=\"" + Px(X(0)) + laneSpan + Px(X(DayMinutes) - X(0)) + "\"/>\n</g>\n";
}

// The line under the bands that names the declared modules without an event.
void IdleLine(std::string& svg, const Chart& chart, double height) {
  // The baseline, 12 above the bottom edge, relies on the 20 units that ChartSvg adds to the
  // height when there are idle modules.
  std::string idle;
  for (const std::string& name : chart.Idle) idle += (idle.empty() ? "" : ", ") + name;
  svg += "<text class=\"idle\" x=\"8\" y=\"" + Px(height - 12) + "\">" +
         XmlEscaped((chart.Days.size() == 1
                         ? std::string("No event on this day: ")
                         : "No event in these " + std::to_string(chart.Days.size()) + " days: ") +
                    idle) +
         "</text>\n";
}

}  // namespace

// Makes text fit for element content and double-quoted attributes; apostrophes pass unchanged, so
// it does not suit single-quoted ones. Multi-byte UTF-8 sequences are copied whole, and a stray
// byte from 0x80 up becomes U+FFFD. Control characters, tab and newline included, become "?",
// since XML 1.0 forbids most of them.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = platform::Utf8SequenceLength(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (length > 1) {
      out.append(text, i, length);
    } else if (c >= 0x80) {
      out += "\uFFFD";
    } else if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out;
}

std::string ChartSvg(const Chart& chart, const std::string& title) {
  const double band = BandHeight(chart);
  // One day with two rows takes 96 + (54 + 12) + 8 = 170, or 190 with the idle line.
  double height = TitleHeight + static_cast<double>(chart.Days.size()) * (band + BandGap) + 8;
  if (!chart.Idle.empty()) height += 20;
  std::string svg;
  // Only an estimate to spare reallocations; the string still grows if the picture is longer.
  svg.reserve(4096 + chart.Days.size() * chart.Rows.size() * 600);
  Head(svg, height, title);
  for (std::size_t d = 0; d < chart.Days.size(); ++d) DayBand(svg, chart, d);
  if (!chart.Idle.empty()) IdleLine(svg, chart, height);
  svg += "</svg>\n";
  return svg;
}

}  // namespace kestrel
