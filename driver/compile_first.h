// Compiling the whole schedule before anything that changes the CP290 goes out: the
// compilation runs against a stand-in CP290 that keeps every frame in order, and only a
// compilation that ran to its end is replayed over the real link, frame for frame.
#pragma once

#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "cp290/frames.h"
#include "cp290/tables.h"
#include "platform/console.h"

namespace kestrel {

struct CompiledLoad {
  // Every frame the compilation sent, in order: direct commands, downloads and cancels.
  std::vector<Frame> Frames;
  // The slots the stand-in holds once they are all through: what the CP290 holds after the
  // replay (starting from a cleared CP290, or from its own events when they were read).
  EventTable Events;

  bool HoldsEvents() const;
};

// Compiles `input` with `comp` into a stand-in CP290 and returns what it was sent and holds.
// `device` is the real CP290 whose events the compilation reads where it needs them (a run
// that adds to them, an immediate statement): the stand-in then starts from that upload,
// which must be whole (RunEnd 11 otherwise), and the upload is all that `device` is sent.
// Without one the stand-in starts empty, as a full load's base house code leaves the CP290.
// An error ends the run as Compile does (RunEnd 1 or 8), with nothing sent anywhere.
CompiledLoad CompileFirst(Compilation& comp, const CompileInput& input,
                          Cp290Link* device = nullptr);

// Sends the frames over the link in order, each until it is acknowledged (RunEnd 9 naming
// it), showing on the status line which one goes out of how many and the time left.
void ReplayFrames(platform::Console& console, Cp290Link& link, const std::vector<Frame>& frames);

// The status line while frame `index` (from 0) of `total` goes out, `elapsedSeconds` after
// the first one started: "Loading event 12 of 34", and once one is through ", 0:45 left"
// from the pace so far.
std::string LoadProgressText(int index, int total, double elapsedSeconds);

}  // namespace kestrel
