// The two reports at the end of a run: the power-fail restore and the module map.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "compiler/compiled.h"
#include "cp290/frames.h"
#include "cp290/tables.h"
#include "platform/console.h"
#include "platform/files.h"

namespace kestrel {

// Lists each module's restore command, with the module's name from `names`, and sends it to
// the module again as a direct command over `link`; a run without the CP290 (a check)
// passes none.
void PowerFailRestore(platform::Console& console, const std::array<std::string, 256>& names,
                      const std::vector<RestoreCommand>& restores, Cp290Link* link);

// Lists every declared module address with its name text, to `file` when the run writes
// one (closing it afterwards), else to the console.
void ModuleMap(platform::Console& console, const std::array<std::string, 256>& names,
               platform::TextWriter* file);

}  // namespace kestrel
