// What one compilation of a schedule, or of one immediate statement, works with: its
// options, today's date and sun times, the command words, the tables it fills and what it
// gives back, built up as it goes.
#pragma once

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "compiler/compiled.h"
#include "compiler/lexer/diagnostics.h"
#include "compiler/lexer/tokenizer.h"
#include "cp290/tables.h"

namespace kestrel {

struct CompileOptions {
  bool AddMode = false;    // add to the events the target holds, from its first free slot
  bool Immediate = false;  // one "/S" statement, not a schedule
  // Security events get a minute drawn at random within their window; without the draw
  // they keep the window's first minute (for planning, which shows the whole window).
  bool DrawSecurityMinutes = true;
};

struct Compilation {
  CompileOptions Options;
  Tokenizer Tok;
  TodayRecord Today;
  std::vector<std::string> CommandWords;  // newest first
  EventTable Events;
  ModuleTables Modules;
  // What the compilation gives back, as far as it has come.
  CompiledSchedule Out;
  // Reads the CP290's events into the table, where the language needs them (CANCEL, /A, an
  // immediate statement with a time): the first free slot then (-1 when every slot is used),
  // or nothing when there are none to read (the table is kept). None: nothing is read.
  std::function<std::optional<int>(EventTable&)> ReadEvents;

  std::minstd_rand Random{std::random_device{}()};  // security minutes
};

}  // namespace kestrel
