// Ending a run from deep inside: thrown, caught in main, which writes `message` (when not
// empty) and a line end to standard output and exits with `exitCode`.
#pragma once

#include <string>

namespace kestrel {

struct RunEnd {
  int exitCode = 0;
  std::string message;
};

}  // namespace kestrel
