/*
 * Reads the planning and CP290 tool options from the command words and decides whether they fit
 * together. ReadPlanOption handles one option per call and leaves the index on the last word it
 * used, so the caller can step on from there. PlanConflict is meant for the finished PlanOptions,
 * since a later word can still complete or break a combination.
 */
#include "driver/plan_options.h"

#include <cstdlib>
#include <utility>

namespace kestrel {

namespace {

// A whole number 1..MaxPlanDays written in digits alone, or 0.
int ParseDays(const std::string& text) {
  // At most three digits reach atoi, so it cannot overflow. "007" gives 7, while "0400" is refused
  // for its length.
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
  if (word == name) return i + 1 < words.size() ? words[++i] : std::string();
  // The name must be followed directly by "=", so "--days=5" gives "5", "--days=" gives "" and
  // "--days5" is no match.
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
    // An error set by an earlier word is kept. The result is true even for a bad value, because
    // the word itself was recognized.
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
  // Since is set even when the value is empty, so PlanConflict can still tell that the option was
  // given.
  if (const auto value = TakeOptionValue(words, i, "--since")) {
    plan.Since = *value;
    return true;
  }
  if (word == "--send") {
    // The command is the words that follow, up to the next long option.
    plan.Send = true;
    // For "--send HALL ON --log" this takes HALL and ON and stops with i on ON, which leaves --log
    // for the next call.
    while (i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0) {
      plan.SendWords.push_back(words[++i]);
    }
    return true;
  }
  bool* flag = word == "--sun-table"   ? &plan.SunTable
               : word == "--chart"     ? &plan.Chart
               : word == "--status"    ? &plan.Status
               : word == "--set-clock" ? &plan.SetClock
               : word == "--erase"     ? &plan.Erase
               : word == "--yes"       ? &plan.Yes
               : word == "--log"       ? &plan.Log
                                       : nullptr;
  // No option matched, and i has not moved.
  if (flag == nullptr) return false;
  *flag = true;
  return true;
}

std::string PlanConflict(const PlanOptions& plan, bool check, bool at) {
  // Each tool counts as one, so a sum above 1 means that at least two were asked for.
  const int tools = (check ? 1 : 0) + (plan.SunTable ? 1 : 0) + (plan.Status ? 1 : 0) +
                    (plan.SetClock ? 1 : 0) + (plan.Erase ? 1 : 0) + (plan.Chart ? 1 : 0) +
                    (plan.Send ? 1 : 0) + (plan.Log ? 1 : 0);
  if (tools > 1) {
    return "--check, --sun-table, --chart, --status, --set-clock, --erase, --send and --log go "
           "one at a time";
  }
  if (plan.Since && !plan.Log) return "--since works only with --log";
  const bool plans = check || plan.SunTable || plan.Chart;
  if (plan.Days > 0 && !plans) return "--days works only with --check, --sun-table or --chart";
  // ReadPlanOption accepts up to MaxPlanDays whatever the tool, so the lower limit of the chart is
  // applied here: 60 days pass there and are refused with --chart.
  if (plan.Chart && plan.Days > MaxChartDays) {
    return "--chart --days needs a number of days from 1 to " + std::to_string(MaxChartDays);
  }
  if (at && !plans) return "--at works only with --check, --sun-table or --chart";
  if ((!plan.SvgFile.empty() || !plan.HtmlFile.empty()) && !plan.Chart) {
    return "--svg and --html work only with --chart";
  }
  if (plan.Yes && !plan.Erase) return "--yes works only with --erase";
  return "";
}

}  // namespace kestrel
