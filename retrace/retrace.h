// retrace: reads the timer events out of a CP290 and writes them as the schedule source
// GENX10.PGM, with the module names that kestrel left in X10.DAT.
#pragma once

#include <functional>
#include <string>

#include "cp290/tables.h"
#include "cp290/upload.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pacer.h"
#include "retrace/port_question.h"

namespace kestrel::retrace {

inline constexpr const char* OutputFileName = "GENX10.PGM";

struct RetraceEnvironment {
  platform::Console& Screen;
  platform::Keyboard& Keys;
  platform::Pacer& Pacer;
  PortLookup Ports;
  // Opens the device and reads the CP290's events into the table.
  std::function<UploadResult(const std::string& device, EventTable& table)> Upload;
  // Where X10.DAT is looked for (it may not exist).
  std::string ModuleFilePath;
  // The directory GENX10.PGM goes to, "" for the current directory, else ending in "/".
  std::string OutputDirectory;
  // The port the question starts from: the one kestrel's settings name, else COM1.
  std::string FirstPort = "COM1";
};

// X10.DAT in the current directory, the program's directory or along PATH; when none has
// it, the program's directory with X10.DAT appended.
std::string LocateModuleFile();

// One run: the notice, the names, the port question, the upload and the output file.
// GENX10.PGM is replaced only by a complete new file; Esc, end of input and a failed upload
// leave an old one as it was. Returns the exit code; a file error throws RunEnd.
int RunRetrace(RetraceEnvironment& env);

}  // namespace kestrel::retrace
