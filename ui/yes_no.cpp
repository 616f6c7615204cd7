/*
 * Asks on the console and takes a single key as the answer; anything but y or Y means no.
 */
#include "ui/yes_no.h"

#include <string>

#include "ui/error_beep.h"

namespace kestrel::ui {

bool AskYesNo(platform::Console& console, platform::Keyboard& keyboard, std::string_view question,
              platform::Pacer* beep) {
  console.Write(std::string(question) + " (y/n) ");
  // The question ends without a newline, so it is flushed before the read waits.
  console.Flush();
  if (beep != nullptr) ErrorBeep(*beep);
  const platform::Key key = keyboard.ReadKey();
  if (key.kind == platform::Key::Kind::Char && key.code >= 32 && key.code < 127) {
    console.Write(std::string(1, static_cast<char>(key.code)));
  }
  console.Write("\n");
  return key.IsChar('y') || key.IsChar('Y');
}

}  // namespace kestrel::ui
