// The one-line field editor of the configuration screen and of retrace's port question.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pacer.h"
#include "ui/error_beep.h"

namespace kestrel::ui {

enum class EditEnd { Enter, Esc, Up, Down, EndOfInput };

enum class EditForm {
  Screen,        // Enter, Esc, Up, Down, Ctrl+K (Down) and Ctrl+L (Up) end the edit
  EnterEscOnly,  // only Enter and Esc end it; Up/Down beep, Ctrl+K/Ctrl+L are characters
};

// Edits `buffer` (initially `initial`) at the cursor's current position; returns the key
// that ended the edit. End of keyboard input ends it with EndOfInput.
EditEnd EditField(platform::Console& console, platform::Keyboard& keyboard, platform::Pacer& pacer,
                  const std::string& initial, std::string& buffer,
                  EditForm form = EditForm::Screen);

}  // namespace kestrel::ui
