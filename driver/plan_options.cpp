/*
 * Reads the option values that go with certain modes, then checks them against the chosen mode.
 * ReadPlanOption offers the current word to TakeOptionValue under each name in turn and stores
 * what comes back in PlanOptions. PlanConflict looks at the finished options together with the
 * mode, so it belongs after the whole command line has been read.
 */
#include "driver/plan_options.h"

#include <cstdlib>
#include <utility>

#include "driver/modes.h"

namespace kestrel {

namespace {

// A whole number 1..MaxPlanDays written in digits alone, or 0.
int ParseDays(const std::string& text) {
  // Three digits at most keep atoi far from overflow. "007" still reads as 7, and "0" gives the
  // same 0 as a bad word.
  if (text.empty() || text.size() > 3) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  const int days = std::atoi(text.c_str());
  return days <= MaxPlanDays ? days : 0;
}

}  // namespace

std::optional<std::string> TakeOptionValue(const std::vector<std::string>& words, std::size_t& i,
                                           const std::string& name) {
  const std::string& word = words[i];
  // A name in last place yields an empty string rather than nothing, so the caller can tell a
  // missing value from another option.
  if (word == name) return i + 1 < words.size() ? words[++i] : std::string();
  if (word.size() > name.size() && word.rfind(name + "=", 0) == 0) {
    return word.substr(name.size() + 1);
  }
  return std::nullopt;
}

bool ReadPlanOption(const std::vector<std::string>& words, std::size_t& i, PlanOptions& plan,
                    std::string& error) {
  const std::string& word = words[i];
  if (const auto value = TakeOptionValue(words, i, "--days")) {
    plan.Days = ParseDays(*value);
    // Zero also means "not given", so only the error text records that a bad value was seen.
    if (plan.Days == 0 && error.empty()) {
      error = "--days needs a number of days from 1 to " + std::to_string(MaxPlanDays);
    }
    return true;
  }
  for (auto [name, file] : {std::pair{"--svg", &plan.SvgFile}, {"--html", &plan.HtmlFile}}) {
    if (const auto value = TakeOptionValue(words, i, name)) {
      *file = *value;
      if (file->empty() && error.empty()) error = std::string(name) + " needs a file name";
      return true;
    }
  }
  if (const auto value = TakeOptionValue(words, i, "--since")) {
    plan.Since = *value;
    return true;
  }
  if (word != "--yes") return false;
  plan.Yes = true;
  return true;
}

std::string PlanConflict(const PlanOptions& plan, Mode kind, bool at) {
  const bool plans = RowOf(kind).Plans;
  if (plan.Since && kind != Mode::Log) {
    return "--since works only with " + OptionName(RowOf(Mode::Log));
  }
  const std::string planners = OptionList(PlanningModes(), " or ");
  if (plan.Days > 0 && !plans) return "--days works only with " + planners;
  // ParseDays lets 32..400 through for the other planning modes, so the chart's lower limit is
  // applied here.
  if (kind == Mode::Chart && plan.Days > MaxChartDays) {
    return "--chart --days needs a number of days from 1 to " + std::to_string(MaxChartDays);
  }
  if (at && !plans) return "--at works only with " + planners;
  if ((!plan.SvgFile.empty() || !plan.HtmlFile.empty()) && kind != Mode::Chart) {
    return "--svg and --html work only with " + OptionName(RowOf(Mode::Chart));
  }
  if (plan.Yes && kind != Mode::Erase) {
    return "--yes works only with " + OptionName(RowOf(Mode::Erase));
  }
  return "";
}

}  // namespace kestrel
