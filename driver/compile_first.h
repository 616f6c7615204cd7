// Compiling the whole schedule before anything that changes the CP290 goes out: the
// compilation's sends are kept as typed records, in order, with the events they leave the
// CP290 holding; only a compilation that ran to its end is sent, frame for frame.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "cp290/frames.h"
#include "cp290/module_file.h"
#include "cp290/sends.h"
#include "cp290/tables.h"
#include "platform/console.h"

namespace kestrel {

// One compiled load: what it sends and what it leaves.
struct CompiledLoad {
  // Everything the compilation sends, in order: direct commands, slot writes and cancels.
  std::vector<Send> Sends;
  // The slots once they are all through: what the CP290 holds after the load (starting from
  // a cleared CP290, or from its own events when they were read).
  EventTable Events;
  // The module names the schedule declares ("NAME:DESCRIPTION" by module index), and its
  // single modules as X10.DAT records them (none for /A or /S).
  std::array<std::string, 256> Names;
  std::vector<ModuleRecord> Modules;

  bool HoldsEvents() const;
  // The frames of Sends, in order.
  std::vector<Frame> Frames() const { return FramesOf(Sends); }
};

// Compiles `input` with `comp` and returns what it sends and leaves. `device` is the real
// CP290 whose events the compilation reads where it needs them (a run that adds to them, an
// immediate statement): the load then starts from that upload, which must be whole (RunEnd
// 11 otherwise), and the upload is all that `device` is sent. Without one the load starts
// from a cleared CP290, as a full load's base house code leaves it. An error ends the run as
// Compile does (RunEnd 1 or 8), with nothing sent anywhere.
CompiledLoad CompileFirst(Compilation& comp, const CompileInput& input,
                          Cp290Link* device = nullptr);

// CompileFirst for a load that read the CP290's events earlier (UploadBeforeCompiling): the
// compilation starts from `uploaded` where it needs them, and nothing more is read.
CompiledLoad CompileFirst(Compilation& comp, const CompileInput& input, const EventTable& uploaded);

// Reads the CP290's events for a load that compiles later (after the wait for the whole
// minute), showing the upload on the status line while it runs. A cut-off or damaged upload
// ends the run (RunEnd 11), nothing sent.
EventTable UploadBeforeCompiling(platform::Console& console, Cp290Link& device);

// Sends the frames over the link in order, each until it is acknowledged (RunEnd 9 naming
// it), showing on the status line which one goes out of how many and the time left.
// `acknowledged`, when given, counts the frames through so far, also when the run ends on
// the way.
void ReplayFrames(platform::Console& console, Cp290Link& link, const std::vector<Frame>& frames,
                  int* acknowledged = nullptr);

// The status line while frame `index` (from 0) of `total` goes out, `elapsedSeconds` after
// the first one started: "Loading event 12 of 34", and once one is through ", 0:45 left"
// from the pace so far.
std::string LoadProgressText(int index, int total, double elapsedSeconds);

}  // namespace kestrel
