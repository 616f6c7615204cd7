// The one y/n question of the programs.
#pragma once

#include <string_view>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pacer.h"

namespace kestrel::ui {

// Writes `question` and " (y/n) ", sounds the error beep when `beep` is given, and reads one
// key: true for "y" or "Y". A printable ASCII key is echoed (end of input and editing keys
// leave the answer blank); the line then ends.
bool AskYesNo(platform::Console& console, platform::Keyboard& keyboard, std::string_view question,
              platform::Pacer* beep = nullptr);

}  // namespace kestrel::ui
