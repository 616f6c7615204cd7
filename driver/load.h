// The run modes that compile a schedule and load it: a full load, /A, /S, --update, and
// --check (the same compilation with the CP290 left alone). Their steps are in
// load_steps.h.
#pragma once

#include "driver/run.h"

namespace kestrel {

// Each mode: its steps in order; returns the exit code.
int FullLoad(Run& run);
int AddToCP290(Run& run);
int CarryOutStatement(Run& run);
int UpdateCP290(Run& run);
int CheckSchedule(Run& run);

}  // namespace kestrel
