// Shows the console and keyboard at work in a real terminal: positioned text, clearing, the
// block cursor, and the name of each key pressed. "q" ends it; so does Ctrl-C.
#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace {

// Puts fixed text on the console, then loops: wait for a key, count it, label it with KeyName and
// write the label on row 11. KeyName tests the kind first, since the code is read only for keys
// that are neither end of input nor extended. The loop tests for the end after writing, so the
// last key is shown too.
std::string KeyName(const kestrel::platform::Key& key) {
  using kestrel::platform::ExtendedKey;
  using kestrel::platform::Key;
  if (key.kind == Key::Kind::EndOfInput) return "end of input";
  if (key.kind == Key::Kind::Extended) {
    // Indexed by the value of key.extended, so the order must match the enumerators.
    static const char* const names[] = {"Left", "Right",  "Up",     "Down", "Home",
                                        "End",  "Insert", "Delete", "Other"};
    return names[static_cast<int>(key.extended)];
  }
  if (key.code == kestrel::platform::KeyEnter) return "Enter";
  if (key.code == kestrel::platform::KeyEsc) return "Esc";
  if (key.code == kestrel::platform::KeyBackspace) return "Backspace";
  // Code 3 gives '@' + 3, or "Ctrl+C"; the named keys are tested first, as one below 32 would end
  // up here.
  if (key.code < 32) return "Ctrl+" + std::string(1, static_cast<char>('@' + key.code));
  return "'" + std::string(1, static_cast<char>(key.code)) + "' (" + std::to_string(key.code) + ")";
}

}  // namespace

int main() {
  auto console = kestrel::platform::MakeStdoutConsole();
  auto keyboard = kestrel::platform::MakeStdinKeyboard();
  console->ClearScreen();
  console->Write("Kestrel console check");
  console->GotoXY(30, 3);
  console->Write("at column 30, row 3");
  console->GotoXY(1, 5);
  console->Write("this line is cleared from column 12 >>>>>>>>");
  // Column 12 holds the "s" of "is", so "this line i" stays.
  console->GotoXY(12, 5);
  console->ClearEol();
  console->GotoXY(1, 7);
  console->Write("\u25a0 block cursor on  20\u00b0");
  console->GotoXY(1, 9);
  console->Write("Press keys (i toggles the block cursor, q ends):");
  bool block = true;
  console->SetBlockCursor(block);
  int count = 0;
  while (true) {
    console->GotoXY(1, 10);
    const kestrel::platform::Key key = keyboard->ReadKey();
    ++count;
    console->GotoXY(1, 11);
    console->Write("key " + std::to_string(count) + ": " + KeyName(key));
    // Without this, "Up" after "Backspace" would leave "ckspace" behind it.
    console->ClearEol();
    if (key.kind == kestrel::platform::Key::Kind::EndOfInput || key.IsChar('q')) break;
    if (key.IsChar('i')) {
      block = !block;
      console->SetBlockCursor(block);
    }
  }
  console->GotoXY(1, 13);
  console->WriteLine("done");
  return 0;
}
