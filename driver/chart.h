// --chart: what each module does over the coming days, on the screen and, when asked, as
// an SVG picture and as a web page.
#pragma once

#include <string>
#include <vector>

#include "chart/model.h"
#include "compiler/lexer/tokenizer.h"
#include "driver/plan_days.h"
#include "driver/plan_options.h"
#include "driver/run.h"

namespace kestrel {

// The days --chart draws without --days.
inline constexpr int DefaultChartDays = 7;

// What is drawn beyond the days of the plan: the schedule's name for the title, and the
// files asked for.
struct ChartRequest {
  std::string SourceName;  // "X10.PGM"
  std::string SvgFile;     // --svg FILE, "" when not asked for
  std::string HtmlFile;    // --html FILE
};

// The loads of the chart: `source` compiled as a full load on each of plan.Days days from
// plan.From's date at its time, as --check --days compiles it, each security event with
// the minute that starts its window.
std::vector<DayLoad> ChartLoads(const DaysPlan& plan, const std::vector<std::string>& source);

// Compiles the schedule (its lines already open in `lines`) for each day and draws the
// chart on `screen`, writing the files of `request`. A compile error on any day ends the
// run (exit 1) with its diagnostic before anything is drawn or written; each file is
// written whole or not at all.
void DrawChart(platform::Console& screen, const DaysPlan& plan, LineSource& lines,
               const ChartRequest& request);

// The run mode --chart [--days N] [--svg FILE] [--html FILE].
int ChartMode(Run& run);

}  // namespace kestrel
