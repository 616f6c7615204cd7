// --chart: what each module does over the coming days, on the screen and, when asked, as
// an SVG picture and as a web page.
#pragma once

#include <string>
#include <vector>

#include "compiler/lexer/tokenizer.h"
#include "driver/chart_model.h"
#include "driver/plan_options.h"
#include "driver/run.h"

namespace kestrel {

// The days --chart draws without --days.
inline constexpr int DefaultChartDays = 7;

struct ChartRequest {
  int Days = DefaultChartDays;
  std::string SvgFile;   // --svg FILE, "" when not asked for
  std::string HtmlFile;  // --html FILE
};

// Compiles the schedule (its lines already open in `lines`) as a load on each of the days
// from run.PcClock's date at its time, as --check --days does, and draws the chart. A
// compile error on any day ends the run (exit 1) with its diagnostic before anything is
// drawn or written; the files are written whole or not at all.
void DrawChart(Run& run, LineSource& lines, const ChartRequest& request);

// The loads of the chart: `source` compiled for `days` days from `at`.
std::vector<DayLoad> ChartLoads(Run& run, const std::vector<std::string>& source,
                                platform::LocalTime at, int days);

}  // namespace kestrel
