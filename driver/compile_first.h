// Compiling the whole schedule before anything that changes the CP290 goes out, showing what
// it compiled, and sending it: only a compilation that ran to its end is sent, frame for
// frame.
#pragma once

#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "cp290/frames.h"
#include "platform/console.h"

namespace kestrel {

// Compiles `input` with `comp` and returns what it compiled, shown nowhere yet. `device` is
// the real CP290 whose events the compilation reads where it needs them (a run that adds to
// them, an immediate statement): the load then starts from that upload, which must be whole
// (RunEnd 11 otherwise), and the upload is all that `device` is sent; the status line of
// `screen` says so while it runs. Without one the load starts from a cleared CP290, as a full
// load's base house code leaves it.
CompiledSchedule CompileFirst(Compilation& comp, const CompileInput& input,
                              Cp290Link* device = nullptr, platform::Console* screen = nullptr);

// Shows a compilation on the screen, from row `startRow` (0: where the cursor is): its
// listing when it goes to the screen (progress dots when it does not), direct commands and
// diagnostics, in the order they came; the report of a source with nothing to compile comes
// below everything. A compilation that an error ended then ends the run with its exit code.
void ShowCompilation(platform::Console& screen, ListingTo listing, const CompiledSchedule& compiled,
                     int startRow);

// Shows one diagnostic's report on lines of its own.
void ShowFinding(platform::Console& screen, const Finding& finding);

// CompileFirst for a load that read the CP290's events earlier (UploadBeforeCompiling): the
// compilation starts from `uploaded` where it needs them, and nothing more is read.
CompiledSchedule CompileFirst(Compilation& comp, const CompileInput& input,
                              const EventTable& uploaded);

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
