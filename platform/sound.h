// Tones and delays. Every delay is real milliseconds times $KESTREL_DELAY_SCALE (default 1).
// A tone is a BEL on the terminal (only when standard output is one) followed by its
// duration as a delay.
#pragma once

#include <memory>

namespace kestrel::platform {

// The factor from $KESTREL_DELAY_SCALE: a positive number, 1 when unset or invalid.
double DelayScale();

class Sound {
 public:
  virtual ~Sound() = default;
  virtual void Delay(double milliseconds) = 0;
  virtual void Tone(int hertz, double milliseconds) = 0;
};

std::unique_ptr<Sound> MakeTerminalSound();

// Records tones and delays without waiting, for tests.
class SilentSound : public Sound {
 public:
  void Delay(double milliseconds) override { Delayed += milliseconds; }
  void Tone(int hertz, double milliseconds) override {
    LastHertz = hertz;
    ++Tones;
    Delayed += milliseconds;
  }
  int Tones = 0;
  int LastHertz = 0;
  double Delayed = 0;
};

}  // namespace kestrel::platform
