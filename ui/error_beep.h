// The one sound for a refused input or a fault.
#pragma once

#include "platform/sound.h"

namespace kestrel::ui {

// 440 Hz for 200 ms.
inline void ErrorBeep(platform::Sound& sound) {
  sound.Tone(440, 200);
}

}  // namespace kestrel::ui
