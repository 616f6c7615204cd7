// The values of kestrel's options that go with a mode (the modes themselves and their options
// are in driver/modes.h): --days, --svg and --html of the planning modes, --yes of --erase,
// --since of --log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"

namespace kestrel {

// The most days --days takes.
inline constexpr int MaxPlanDays = 400;
// The most days --chart draws.
inline constexpr int MaxChartDays = 31;
// The days --sun-table shows without --days.
inline constexpr int DefaultSunTableDays = 7;

struct PlanOptions {
  int Days = 0;                      // --days N: 1..MaxPlanDays, 0 when not given
  bool Yes = false;                  // --yes: --erase without the question
  std::string SvgFile;               // --svg FILE
  std::string HtmlFile;              // --html FILE
  std::optional<std::string> Since;  // --since DATE, with --log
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

// The first reason why the options above do not go with the mode `kind`, or "" when they
// do: --days and --at need a mode that plans (and --chart draws at most 31 days); --yes
// needs --erase, --svg and --html need --chart, --since needs --log.
std::string PlanConflict(const PlanOptions& plan, Mode kind, bool at);

}  // namespace kestrel
