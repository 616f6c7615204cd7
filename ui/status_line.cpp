#include "ui/status_line.h"

#include <algorithm>

namespace kestrel::ui {

namespace {
constexpr int StatusColumn = 5, StatusRow = 6;
}  // namespace

int LayoutRow(const platform::Console& console, int row) {
  return row + console.LayoutShift();
}

void KeepLayoutBelowStartupLines(platform::Console& console) {
  // The start-up lines may take the rows down to the one above the status line.
  console.SetLayoutShift(std::max(0, console.WhereY() - StatusRow));
}

void WriteStatusLine(platform::Console& console, std::string_view text) {
  console.GotoXY(StatusColumn, LayoutRow(console, StatusRow));
  console.ClearEol();
  console.Write(text);
}

void ShowStatusAside(platform::Console& console, std::string_view text) {
  platform::TransientOutput transient(console);
  const int x = console.WhereX(), y = console.WhereY();
  WriteStatusLine(console, text);
  console.GotoXY(x, y);
  // Shown now: what follows (an upload of the CP290's events) can take many seconds
  // without writing anything that would flush it.
  console.Flush();
}

}  // namespace kestrel::ui
