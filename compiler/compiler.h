// The schedule compiler: module sections and their statements, compiled in order against
// the date, time, sun times and command words of a compilation. What the run must send is
// kept in the compilation's Sends, in order; nothing is sent while it compiles.
#pragma once

#include <string>

#include "compiler/compilation.h"

namespace kestrel {

// What to compile: the lines of a schedule source, or one immediate statement.
struct CompileInput {
  LineSource* Schedule = nullptr;
  std::string Statement;  // "/S words ", then character 3; used when Schedule is null
  int StartRow = 0;       // the row where the output starts once the input is read; 0: as is

  static CompileInput Lines(LineSource& lines) { return CompileInput{&lines, {}, 0}; }
  static CompileInput Immediate(std::string statement) {
    return CompileInput{nullptr, std::move(statement), 0};
  }
};

// Compiles the whole input, section by section. Errors are reported on the console and end
// the run with RunEnd{Exit::ScheduleError}; a schedule with no line that is not blank ends it with
// RunEnd{Exit::EmptySource}.
void Compile(Compilation& comp, const CompileInput& input);

// Reads the CP290's events into comp.Events (comp.ReadEvents): NextSlot becomes the first free slot
// and EventsLoaded is set. The status line shows the upload while it runs.
void LoadUploaded(Compilation& comp);

}  // namespace kestrel
