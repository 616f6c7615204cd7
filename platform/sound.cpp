#include "platform/sound.h"

#include "platform/interrupt.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace kestrel::platform {

double DelayScale() {
  const char* text = std::getenv("KESTREL_DELAY_SCALE");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0) return 1;
  return value;
}

namespace {

class TerminalSound : public Sound {
 public:
  TerminalSound() : scale_(DelayScale()), terminal_(isatty(STDOUT_FILENO) == 1) {}

  void Delay(double milliseconds) override {
    // At most a day: no caller waits longer, and a wild value must not overflow the deadline.
    constexpr double MaxNanoseconds = 86400e9;
    double nanoseconds = milliseconds * scale_ * 1e6;
    if (!(nanoseconds > 0)) return;
    if (nanoseconds > MaxNanoseconds) nanoseconds = MaxNanoseconds;
    // Sleep to an absolute deadline, so an interrupted sleep resumes without drifting.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const double whole = std::floor(nanoseconds / 1e9);
    deadline.tv_sec += static_cast<time_t>(whole);
    deadline.tv_nsec += static_cast<long>(nanoseconds - whole * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      ++deadline.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      StopIfSignalled();
    }
  }

  // The terminal bell stands in for the speaker; it has no pitch, so the frequency is unused.
  void Tone(int /*hertz*/, double milliseconds) override {
    if (terminal_) {
      std::fputs("\a", stdout);
      std::fflush(stdout);
    }
    Delay(milliseconds);
  }

 private:
  double scale_;
  bool terminal_;
};

}  // namespace

std::unique_ptr<Sound> MakeTerminalSound() {
  return std::make_unique<TerminalSound>();
}

}  // namespace kestrel::platform
