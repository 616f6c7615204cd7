#include "ui/status_line.h"

namespace kestrel::ui {

namespace {
constexpr int StatusColumn = 5, StatusRow = 6;
}  // namespace

void WriteStatusLine(platform::Console& console, std::string_view text) {
  console.GotoXY(StatusColumn, StatusRow);
  console.ClearEol();
  console.Write(text);
}

void ShowStatusAside(platform::Console& console, std::string_view text) {
  platform::TransientOutput transient(console);
  const int x = console.WhereX(), y = console.WhereY();
  WriteStatusLine(console, text);
  console.GotoXY(x, y);
}

}  // namespace kestrel::ui
