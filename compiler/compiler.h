// The schedule compiler: module sections and their statements, compiled and carried out
// one at a time against the run's date, time, sun times and command words.
#pragma once

#include "driver/run.h"

namespace kestrel {

// Compiles one module section (in an immediate run, the one statement); true while more of
// the source follows.
bool CompileModuleSection(Run& run);

// Reads the CP290's events into run.Events: NextSlot becomes the first free slot and
// EventsLoaded is set. The status line shows the upload while it runs.
void LoadUploaded(Run& run);

}  // namespace kestrel
