// What one compilation of a schedule, or of one immediate statement, works with: its
// input, its options, today's date and sun times, the command words, the tables it fills
// and where its events and its listing go.
#pragma once

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "compiler/lexer/diagnostics.h"
#include "compiler/lexer/tokenizer.h"
#include "cp290/module_file.h"
#include "cp290/sends.h"
#include "cp290/tables.h"
#include "platform/console.h"
#include "platform/files.h"

namespace kestrel {

struct CompileOptions {
  bool AddMode = false;        // add to the events the target holds, from its first free slot
  bool Listing = false;        // list each section and event
  bool ListingToFile = false;  // the listing goes to ListingFile, not the console
  bool RestoreWanted = false;  // record each kept module's latest command
  bool Immediate = false;      // one "/S" statement, not a schedule
  // Security events get a minute drawn at random within their window; without the draw
  // they keep the window's first minute (for planning, which shows the whole window).
  bool DrawSecurityMinutes = true;
};

// A diagnostic as the compilation found it: the line number (0 for an immediate statement),
// the diagnostic (none for a source with nothing to compile) and the line's text.
struct Finding {
  int Line = 0;
  std::optional<Diagnostic> Code;
  std::string Text;
};

struct Compilation {
  explicit Compilation(platform::Console& console) : Screen(console) {}

  platform::Console& Screen;
  CompileOptions Options;
  Tokenizer Tok;
  TodayRecord Today;
  std::vector<std::string> CommandWords;  // newest first
  EventTable Events;
  ModuleTables Modules;
  std::string StatusText;         // what the status line shows while events are compiled
  std::vector<Finding> Findings;  // every diagnostic reported, in the order found

  // Everything the compilation sends, in order: direct commands, slot writes and cancels.
  std::vector<Send> Sends;
  // Reads the CP290's events into the table, where the language needs them (CANCEL, /A, an
  // immediate statement with a time): the first free slot then (-1 when every slot is used),
  // or nothing when there are none to read (the table is kept). None: nothing is read.
  std::function<std::optional<int>(EventTable&)> ReadEvents;
  platform::TextWriter ListingFile;
  // X10.DAT's records of a schedule (not of /A or /S): its single modules, in order.
  std::vector<ModuleRecord> ModuleRecords;

  std::minstd_rand Random{std::random_device{}()};  // security minutes
};

// Writes one listing line to the listing file when the listing goes to a file, else to the
// console.
inline void WriteListingLine(Compilation& comp, std::string_view line) {
  if (comp.Options.ListingToFile) {
    comp.ListingFile.WriteLine(line);
  } else {
    comp.Screen.WriteLine(line);
  }
}

}  // namespace kestrel
