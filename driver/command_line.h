// kestrel's command line, read once into the run mode and its options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/clock.h"

namespace kestrel {

struct CommandLine {
  bool Help = false;     // --help, /H, /?, -h, -?
  bool Version = false;  // --version, /V, -v
  // The first reason why the words cannot run: a malformed --at or --days, an unknown long
  // option, options that do not go together. Empty when they can.
  std::string Error;
  RunOptions Options;
};

// Reads the words: options into Options (the mode among them), other words into its
// command words. "/S" takes the rest of the line as its statement: no word after it is an
// option. The word that "/A" or "/F" takes is the schedule's name whatever it begins with;
// only the exact help and version words (platform::InfoRequestOf) answer there too. A help
// or version word counts wherever else it stands before "/S".
CommandLine ReadCommandLine(const std::vector<std::string>& words);

// Parses "YYYY-MM-DD HH:MM" (or "YYYY-MM-DDTHH:MM", optional ":SS") with a valid date, or a
// date alone ("YYYY-MM-DD", the start of that day).
std::optional<platform::LocalTime> ParseAtTime(const std::string& text);

}  // namespace kestrel
