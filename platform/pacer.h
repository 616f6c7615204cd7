// The pacer: delays and tones. Every delay is real milliseconds times $KESTREL_DELAY_SCALE
// (default 1). A tone is a BEL on the terminal (only when standard output is one) followed by
// its duration as a delay (only when standard input is a terminal: nobody types keys from a
// pipe, and each refused key would cost its beep's length).
#pragma once

#include <memory>
#include <string>

namespace kestrel::platform {

// The largest factor $KESTREL_DELAY_SCALE may give: a hundred times the real pace is slow
// enough for any trial, and every wait stays far from overflowing.
inline constexpr double MaxDelayScale = 100;
// The smallest: a thousandth of the real pace. Below it the waits for an answer, which keep
// their full-speed length up to a bound of polls, would be cut short, and a CP290 or a
// simulator that answers would seem not to.
inline constexpr double MinDelayScale = 0.001;

// The factor from $KESTREL_DELAY_SCALE: a plain decimal number from MinDelayScale to
// MaxDelayScale; 1 when unset or anything else.
double DelayScale();
// Empty when $KESTREL_DELAY_SCALE is unset or a factor DelayScale takes; otherwise (empty
// too) the line that says what is wrong with it. The programs that wait refuse to start
// then.
std::string DelayScaleProblem();

// How a program waits and sounds: each wait of a run (the pace of its exchanges, a
// countdown) goes through it, and so do the tones, which are waits too. Tests give a
// SilentPacer, which only counts.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual void Delay(double milliseconds) = 0;
  virtual void Tone(int hertz, double milliseconds) = 0;
};

std::unique_ptr<Pacer> MakeTerminalPacer();

// Records tones and delays without waiting, for tests.
class SilentPacer : public Pacer {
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
