// cp290sim's command line.
#pragma once

#include <string>
#include <vector>

#include "cp290sim/device.h"

namespace kestrel::sim {

struct SimOptions {
  std::string StateFile;  // empty: the memory lives for the run only
  std::string LogFile;
  std::string Link;
  bool Cold = false;
  bool Show = false;
  double ExitAfter = 0;  // seconds; 0: run until a signal
  double ReportDelayMs = 900;
  double LatencyMs = 0;
  int MinSync = DefaultMinSync;  // 0xFF bytes a frame needs before its command byte
  Faults DeviceFaults;
};

extern const char* const SimUsage;

// Reads the arguments (without the program name); false with a message on a bad one.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error);

}  // namespace kestrel::sim
