// The two reports at the end of a run: the power-fail restore and the module map.
#pragma once

#include "driver/run.h"

namespace kestrel {

// Lists every module with a recorded latest command and, unless the run transmits nothing,
// sends that command to it again as a direct command.
void PowerFailRestore(Run& run);

// Lists every declared module address with its name text, to the map file when the run
// writes one (closing it afterwards), else to the console.
void ModuleMap(Run& run);

}  // namespace kestrel
