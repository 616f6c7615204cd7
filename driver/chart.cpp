/*
 * Charts a timer source over consecutive days. ChartMode opens the source and sets up the plan;
 * DrawChart reads the lines once, has ChartLoads compile them anew for each day, and builds a
 * single chart from the results. That chart and its title feed the SVG, the HTML page and the
 * console text alike. Files are written before the text, so a file that cannot be created throws
 * before any of the chart reaches the screen.
 */
#include "driver/chart.h"

#include <cstdlib>

#include "calendar/calendar.h"
#include "chart/page.h"
#include "chart/svg.h"
#include "chart/text.h"
#include "driver/file_lines.h"
#include "driver/load_steps.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/run_end.h"
#include "ui/status_line.h"

namespace kestrel {

namespace {

// The chart must hold at least one day, since front() on an empty list is undefined.
std::string ChartTitle(const std::string& sourceName, const std::vector<std::string>& words,
                       const Chart& chart) {
  const ChartDay& first = chart.Days.front();
  std::string title = "Chart of " + sourceName + ": " + std::to_string(chart.Days.size()) +
                      (chart.Days.size() == 1 ? " day from " : " days from ") +
                      platform::WeekdayAbbreviation(first.WeekdayIndex) + " " +
                      DateText(first.Year, first.Month, first.Day) + ", loaded at " +
                      MinuteText(chart.LoadMinute) + " each day";
  std::string list;
  // The words are joined last to first: a list of "b", "a" ends the title with ", with a b".
  for (auto it = words.rbegin(); it != words.rend(); ++it) list += " " + *it;
  if (!list.empty()) title += ", with" + list;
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

std::vector<DayLoad> ChartLoads(const DaysPlan& plan, const std::vector<std::string>& source) {
  // A security event is drawn as the window its minute may fall in, so the compilation
  // keeps the minute that starts the window.
  DaysPlan undrawn = plan;
  undrawn.Options.DrawSecurityMinutes = false;
  std::vector<DayLoad> loads;
  platform::LocalTime at = plan.From;
  for (int n = 0; n < plan.Days; ++n) {
    // The first day is plan.From itself. Later days step on from the one before, and the weekday
    // is worked out again because AddDays is handed only the date. The hour and minute stay those
    // of plan.From, so each day is compiled for the same load time.
    if (n > 0) {
      AddDays(at.Year, at.Month, at.Day, 1);
      at.Weekday = WeekdayOf(at.Month, at.Day, at.Year);
    }
    DayResult compiled = CompileDay(undrawn, source, at);
    DayLoad load;
    load.Year = at.Year;
    load.Month = at.Month;
    load.Day = at.Day;
    load.WeekdayIndex = WeekdayIndexOf(at.Weekday);
    load.Sunrise = compiled.Sunrise;
    load.Sunset = compiled.Sunset;
    load.Events = std::move(compiled.Events);
    load.Names = std::move(compiled.Names);
    // Only direct commands are kept, in the order they are sent; other kinds of send are passed
    // over.
    for (const Send& send : compiled.Sends) {
      if (const auto* command = std::get_if<DirectCommand>(&send)) {
        load.Commands.push_back(*command);
      }
    }
    loads.push_back(std::move(load));
  }
  return loads;
}

void DrawChart(platform::Console& screen, const DaysPlan& plan, LineSource& lines,
               const ChartRequest& request) {
  std::vector<std::string> source;
  for (std::string line; lines.ReadLine(line);) source.push_back(line);
  // The load time goes in as minutes since midnight: 18:05 becomes 18 * 60 + 5 = 1085.
  const Chart chart = BuildChart(ChartLoads(plan, source), plan.From.Hour * 60 + plan.From.Minute);
  const std::string title = ChartTitle(request.SourceName, plan.CommandWords, chart);

  if (!request.SvgFile.empty() || !request.HtmlFile.empty()) {
    const std::string svg = ChartSvg(chart, title);
    if (!request.SvgFile.empty()) WriteWhole(request.SvgFile, svg);
    if (!request.HtmlFile.empty()) WriteWhole(request.HtmlFile, ChartHtml(svg, title));
  }

  ChartTextStyle style;
  // Redirected output has no width to fit, which is passed on as 0 columns.
  style.Columns = screen.IsTerminal() ? screen.Columns() : 0;
  const char* noColor = std::getenv("NO_COLOR");
  // A non-empty NO_COLOR turns Unicode off even on a terminal; set but empty, it counts as unset.
  style.Unicode = screen.IsTerminal() && (noColor == nullptr || *noColor == '\0');
  // One write for the whole chart: a redirected console flushes at every line end it is
  // handed, and a month's chart has thousands of them.
  std::string text;
  for (const std::string& line : ChartTextLines(chart, title, style)) text += line + "\n";
  screen.Write(text);
  if (!request.SvgFile.empty()) screen.WriteLine("Picture written to " + request.SvgFile);
  if (!request.HtmlFile.empty()) screen.WriteLine("Page written to " + request.HtmlFile);
}

int ChartMode(Run& run) {
  platform::TextReader reader;
  FileLineSource lines(reader);
  OpenSource(run, reader);
  ReadToday(run);
  run.Screen.GotoXY(1, ui::LayoutRow(run.Screen, 8));  // below the banner and the status lines
  // A day count of 0 or less falls back to DefaultChartDays.
  const DaysPlan plan{run.Compiler.Options, run.Compiler.CommandWords, PlaceOf(run.Config),
                      run.PcClock.Now(),
                      run.Options.Days > 0 ? run.Options.Days : DefaultChartDays};
  DrawChart(run.Screen, plan, lines,
            ChartRequest{platform::FileNamePart(run.SourceFileName), run.Options.SvgFile,
                         run.Options.HtmlFile});
  // The chart ends with a line end: the prompt follows it, wherever a tall terminal has it.
  return Exit::Done;
}

}  // namespace kestrel
