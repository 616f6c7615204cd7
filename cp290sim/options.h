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
  std::string Control;    // a FIFO of commands: run an event now, press the buttons
  std::string WireFile;   // every byte received from the program, appended as it came
  bool LogTimes = false;  // each log line starts with the host's time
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

// A line of the control FIFO: "run SLOT", "press C3 ON", "press A1 DIM 5" (level 0..15),
// "garbage N" (N bytes of noise on the line, 1..4096).
struct ControlCommand {
  enum class Kind { Run, Press, Garbage };
  Kind What = Kind::Run;
  int Slot = 0;
  std::uint8_t House = 0;
  std::uint16_t Units = 0;
  std::uint8_t FunctionLevel = 0;
  int Count = 0;
};
bool ParseControlLine(const std::string& line, ControlCommand& command, std::string& error);

}  // namespace kestrel::sim
