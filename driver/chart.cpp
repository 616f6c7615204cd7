#include "driver/chart.h"

#include <cstdlib>

#include "calendar/calendar.h"
#include "driver/chart_svg.h"
#include "driver/chart_text.h"
#include "driver/plan_days.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kestrel {

namespace {

std::string ChartTitle(const Run& run, const Chart& chart) {
  const ChartDay& first = chart.Days.front();
  std::string title = "Chart of " + platform::FileNamePart(run.SourceFileName) + ": " +
                      std::to_string(chart.Days.size()) +
                      (chart.Days.size() == 1 ? " day from " : " days from ") +
                      platform::WeekdayAbbreviation(first.WeekdayIndex) + " " +
                      DateText(first.Year, first.Month, first.Day) + ", loaded at " +
                      MinuteText(chart.LoadMinute) + " each day";
  std::string words;
  for (auto it = run.Compiler.CommandWords.rbegin(); it != run.Compiler.CommandWords.rend(); ++it) {
    words += " " + *it;
  }
  if (!words.empty()) title += ", with" + words;
  return title;
}

void WriteWhole(const std::string& path, const std::string& text) {
  platform::TextWriter file;
  int err = 0;
  if (!file.Create(path, &err)) throw platform::FileFailure(path, err, platform::FileOp::Write);
  file.Write(text);
  file.Close();
}

}  // namespace

std::vector<DayLoad> ChartLoads(Run& run, const std::vector<std::string>& source,
                                platform::LocalTime at, int days) {
  const Place place = PlaceOf(run.Config);
  // A security event is drawn as the window its minute may fall in, so the compilation
  // keeps the minute that starts the window.
  const bool drew = run.Compiler.Options.DrawSecurityMinutes;
  run.Compiler.Options.DrawSecurityMinutes = false;
  std::vector<DayLoad> loads;
  try {
    for (int n = 0; n < days; ++n) {
      if (n > 0) {
        AddDays(at.Year, at.Month, at.Day, 1);
        at.Weekday = WeekdayOf(at.Month, at.Day, at.Year);
      }
      DayResult compiled = CompileDay(run, source, at, place);
      DayLoad load;
      load.Year = at.Year;
      load.Month = at.Month;
      load.Day = at.Day;
      load.WeekdayIndex = WeekdayIndexOf(at.Weekday);
      load.Sunrise = compiled.Sunrise;
      load.Sunset = compiled.Sunset;
      load.Events = std::move(compiled.Events);
      load.Names = std::move(compiled.Names);
      for (const Frame& frame : compiled.Frames) {
        const auto& c = frame.Content;
        if (c.size() >= 5 && c[0] == DirectCommand) {
          load.Commands.push_back(
              LoadCommand{c[1], c[2], static_cast<std::uint16_t>(c[4] << 8 | c[3])});
        }
      }
      loads.push_back(std::move(load));
    }
  } catch (...) {
    run.Compiler.Options.DrawSecurityMinutes = drew;
    throw;
  }
  run.Compiler.Options.DrawSecurityMinutes = drew;
  return loads;
}

void DrawChart(Run& run, LineSource& lines, const ChartRequest& request) {
  std::vector<std::string> source;
  for (std::string line; lines.ReadLine(line);) source.push_back(line);
  const platform::LocalTime at = run.PcClock.Now();
  const Chart chart =
      BuildChart(ChartLoads(run, source, at, request.Days), at.Hour * 60 + at.Minute);
  const std::string title = ChartTitle(run, chart);

  if (!request.SvgFile.empty() || !request.HtmlFile.empty()) {
    const std::string svg = ChartSvg(chart, title);
    if (!request.SvgFile.empty()) WriteWhole(request.SvgFile, svg);
    if (!request.HtmlFile.empty()) WriteWhole(request.HtmlFile, ChartHtml(svg, title));
  }

  ChartTextStyle style;
  style.Columns = run.Screen.IsTerminal() ? run.Screen.Columns() : 0;
  const char* noColor = std::getenv("NO_COLOR");
  style.Unicode = run.Screen.IsTerminal() && (noColor == nullptr || *noColor == '\0');
  // One write for the whole chart: a redirected console flushes at every line end it is
  // handed, and a month's chart has thousands of them.
  std::string text;
  for (const std::string& line : ChartTextLines(chart, title, style)) text += line + "\n";
  run.Screen.Write(text);
  if (!request.SvgFile.empty()) run.Screen.WriteLine("Picture written to " + request.SvgFile);
  if (!request.HtmlFile.empty()) run.Screen.WriteLine("Page written to " + request.HtmlFile);
}

}  // namespace kestrel
