// kestrel's command line: options into RunOptions and CompileOptions, other words into
// CommandWords.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/plan_options.h"
#include "driver/run.h"

namespace kestrel {

// What the command line asks for beyond RunOptions, read before the run starts.
struct EarlyOptions {
  bool Help = false;
  bool Version = false;
  bool Check = false;
  std::optional<platform::LocalTime> At;  // --at "YYYY-MM-DD HH:MM" or "YYYY-MM-DD"
  PlanOptions Plan;                       // --days, --sun-table, --status, --set-clock, --erase
  std::string Error;                      // a malformed --at or --days, an unknown option
};

// Looks through the words up to "/S" for --help, --version, --check, --at, the options of
// PlanOptions, and the short forms of help ("/H", "/?", "-h", "-?") and of the version ("/V",
// "-v").
EarlyOptions ReadEarlyOptions(const std::vector<std::string>& words);

// Parses "YYYY-MM-DD HH:MM" (or "YYYY-MM-DDTHH:MM", optional ":SS") with a valid date, or a
// date alone ("YYYY-MM-DD", the start of that day).
std::optional<platform::LocalTime> ParseAtTime(const std::string& text);

// Reads the command line into run.Options, run.Compiler.Options, run.Compiler.CommandWords,
// run.SourceFileName and run.ImmediateText. A listing or map file named here is created at once (a
// failure throws the file operation's RunEnd), unless `createFiles` is false.
void ReadCommandLine(Run& run, const std::vector<std::string>& words, bool createFiles = true);

}  // namespace kestrel
