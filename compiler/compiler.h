// The schedule compiler: module sections and their statements, compiled in order against
// the date, time, sun times and command words of a compilation. It returns what it
// compiled; nothing is sent, shown or written while it compiles.
#pragma once

#include <string>

#include "compiler/compilation.h"

namespace kestrel {

// What to compile: the lines of a schedule source, or one immediate statement.
struct CompileInput {
  LineSource* Schedule = nullptr;
  std::string Statement;  // "/S words ", then character 3; used when Schedule is null

  static CompileInput Lines(LineSource& lines) { return CompileInput{&lines, {}}; }
  static CompileInput Immediate(std::string statement) {
    return CompileInput{nullptr, std::move(statement)};
  }
};

// Compiles the whole input, section by section, and returns what it compiled. An error
// ends the compilation with End Exit::ScheduleError after its finding; a schedule with no
// line that is not blank, or without one whole module section, with Exit::EmptySource.
// What comp.ReadEvents throws (an upload that failed, a signal) goes through.
CompiledSchedule Compile(Compilation& comp, const CompileInput& input);

// Reads the CP290's events into comp.Events (comp.ReadEvents): NextSlot becomes the first
// free slot and EventsLoaded is set.
void LoadUploaded(Compilation& comp);

}  // namespace kestrel
