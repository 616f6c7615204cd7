// The options of kestrel that plan with the schedule or look at the CP290 without loading
// it: --days, --sun-table, --status, --set-clock, --erase and --yes; the hub's --send and
// --log (with --since).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

// The most days --days takes.
inline constexpr int MaxPlanDays = 400;
// The most days --chart draws.
inline constexpr int MaxChartDays = 31;
// The days --sun-table shows without --days.
inline constexpr int DefaultSunTableDays = 7;

struct PlanOptions {
  int Days = 0;           // --days N: 1..MaxPlanDays, 0 when not given
  bool SunTable = false;  // --sun-table
  bool Status = false;    // --status
  bool SetClock = false;  // --set-clock
  bool Erase = false;     // --erase
  bool Yes = false;       // --yes: --erase without the question
  bool Chart = false;     // --chart
  std::string SvgFile;    // --svg FILE
  std::string HtmlFile;   // --html FILE
  bool Send = false;      // --send MODULE COMMAND [LEVEL]: one direct command
  std::vector<std::string> SendWords;
  bool Log = false;                  // --log: the hub's event log
  std::optional<std::string> Since;  // --since DATE, with --log

  // Whether one of the CP290 tools replaces the load.
  bool DeviceTool() const { return Status || SetClock || Erase || Send || Log; }
};

// The value of the long option `name` ("--at") in words[i]: "--at VALUE" (i then moves on
// to the value; "" when there is none) or "--at=VALUE". Nothing when words[i] is not it.
std::optional<std::string> TakeOptionValue(const std::vector<std::string>& words, std::size_t& i,
                                           const std::string& name);

// Takes words[i] when it is one of the options above (with --days also its value, words[i]
// then moves on); a bad value sets `error` unless it holds one already. False for any other
// word.
bool ReadPlanOption(const std::vector<std::string>& words, std::size_t& i, PlanOptions& plan,
                    std::string& error);

// The first reason why the options do not go together, or "" when they do: the tools
// exclude one another and --check; --days needs --check, --sun-table or --chart (which
// draws at most 31 days); --at needs one of them too; --yes needs --erase; --svg and --html
// need --chart.
std::string PlanConflict(const PlanOptions& plan, bool check, bool at);

}  // namespace kestrel
