// The status line: row 6 from column 5, where a program says what it is doing.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace kestrel::ui {

// A row of the screen's fixed layout (below the start-up lines), moved down by the
// console's layout shift.
int LayoutRow(const platform::Console& console, int row);

// Moves the layout below what the start-up lines wrote: the cursor is on the first row
// below them.
void KeepLayoutBelowStartupLines(platform::Console& console);

// Writes `text` on the status line over whatever it held (an empty text clears it); the
// cursor stays after the text.
void WriteStatusLine(platform::Console& console, std::string_view text);

// The same as a passing note while other output goes on: transient (left out of redirected
// output), with the cursor put back where it was, and flushed to the screen at once.
void ShowStatusAside(platform::Console& console, std::string_view text);

}  // namespace kestrel::ui
