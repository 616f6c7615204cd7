// What a compilation gives back: what the run must send, in order, the tables and files it
// leaves, the listing as lines and the diagnostics in the order they were found, with the
// order in which all of it is shown. Nothing here is on a screen or in a file yet: the run
// shows and writes it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "compiler/lexer/diagnostics.h"
#include "cp290/module_file.h"
#include "cp290/sends.h"
#include "cp290/tables.h"

namespace kestrel {

// One piece of the compilation's output, in the order it came: a listing line, the mark of
// an event compiled (a progress dot where the listing is not on the screen), a direct
// command's echo, a diagnostic.
struct Shown {
  enum class Kind { ListingLine, Event, Echo, Finding };
  Kind What = Kind::ListingLine;
  std::size_t Index = 0;  // into Listing or Findings
  std::string Text;       // the echo
};

// Where a listing goes: nowhere (the screen shows progress dots), the screen or a file.
enum class ListingTo { None, Screen, File };

struct CompiledSchedule {
  // Everything the run must send, in order: direct commands, slot writes and cancels.
  std::vector<Send> Sends;
  // The slots once the sends are through: what the CP290 holds after the load (starting
  // from a cleared CP290, or from its own events when they were read).
  EventTable Events;
  // The module names declared ("NAME:DESCRIPTION" by module index), and the single modules
  // as X10.DAT records them (none for /A or /S).
  std::array<std::string, 256> Names;
  std::vector<ModuleRecord> ModuleRecords;
  // Each kept module's latest command, by module index.
  std::vector<RestoreCommand> Restores;
  std::vector<std::string> Listing;
  std::vector<Finding> Findings;
  std::vector<Shown> Output;
  // Whether the input's first line was read: the output starts below what the run showed.
  bool Started = false;
  // How the compilation ended: Exit::Done, or the error (a diagnostic, a source with
  // nothing to compile) that ended it; what it compiled is then not to be sent.
  int End = 0;

  bool Compiled() const { return End == 0; }
  bool HoldsEvents() const { return EventCount(Events) > 0; }
  // The frames of Sends, in order.
  std::vector<Frame> Frames() const { return FramesOf(Sends); }
  int WarningCount() const;
};

// What the screen shows of a compilation, from a place at the start of a line or not: the
// listing when it goes to the screen (else a dot for each event), direct commands' echoes
// and each diagnostic on lines of its own. The report of a source with nothing to compile
// is not part of it: it comes below everything on the screen.
std::string ScreenText(const CompiledSchedule& compiled, ListingTo listing, bool atLineStart);

}  // namespace kestrel
