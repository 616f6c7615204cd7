// The one sound for a refused input or a fault.
#pragma once

#include "platform/pacer.h"

namespace kestrel::ui {

// 440 Hz for 200 ms.
inline void ErrorBeep(platform::Pacer& pacer) {
  pacer.Tone(440, 200);
}

}  // namespace kestrel::ui
