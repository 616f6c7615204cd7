// timetest: compares the current date and time with the date and time specifications on its
// command line and ends with the number of the first one that matches, so that a batch file
// can branch on the exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/pacer.h"

namespace kestrel::timetest {

struct TimeTestOutcome {
  int ExitCode = 0;
  // One line, "argument: message", when an argument was wrong; empty otherwise.
  std::string ErrorLine;
};

// The whole decision, from the arguments (without the program name) and the clock reading.
TimeTestOutcome EvaluateTimeTest(const std::vector<std::string>& arguments,
                                 const platform::LocalTime& now);

// Evaluates, writes the error line and sounds the error tone (440 Hz, 400 ms) when there is
// one, and returns the exit code.
int RunTimeTest(const std::vector<std::string>& arguments, const platform::LocalTime& now,
                platform::Console& console, platform::Pacer& pacer);

}  // namespace kestrel::timetest
