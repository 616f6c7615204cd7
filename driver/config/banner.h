// The banner on rows 1 to 3 of kestrel's screen.
#pragma once

#include "platform/console.h"

namespace kestrel {

// Clears the screen and writes the program's name and version, a line about it and an
// empty line, leaving the cursor at (1, 4).
void ShowBanner(platform::Console& console);

}  // namespace kestrel
