#include "platform/pacer.h"

#include "platform/interrupt.h"
#include "platform/text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <unistd.h>

namespace kestrel::platform {

namespace {

// The factor, or nothing when the text is not one DelayScale takes: a plain decimal number
// ("0.05", "2", "1e-3"), with nothing around it; no sign, blank, hexadecimal form,
// infinity or "nan".
std::optional<double> ScaleFrom(const char* text) {
  const char* c = text;
  const auto digits = [&c] {
    const char* start = c;
    while (*c >= '0' && *c <= '9') ++c;
    return c != start;
  };
  bool mantissa = digits();
  if (*c == '.') {
    ++c;
    mantissa = digits() || mantissa;
  }
  if (!mantissa) return std::nullopt;
  if (*c == 'e' || *c == 'E') {
    ++c;
    if (*c == '+' || *c == '-') ++c;
    if (!digits()) return std::nullopt;
  }
  if (*c != '\0') return std::nullopt;
  errno = 0;
  const double value = std::strtod(text, nullptr);
  if (errno != 0 || !std::isfinite(value) || value < MinDelayScale || value > MaxDelayScale) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

double DelayScale() {
  const char* text = std::getenv("KESTREL_DELAY_SCALE");
  if (text == nullptr) return 1;
  return ScaleFrom(text).value_or(1);
}

std::string DelayScaleProblem() {
  const char* text = std::getenv("KESTREL_DELAY_SCALE");
  if (text == nullptr || ScaleFrom(text)) return "";
  return "KESTREL_DELAY_SCALE must be a number from 0.001 to 100, not \"" + Printable(text) +
         "\" (unset it for the real pace)";
}

namespace {

class TerminalPacer : public Pacer {
 public:
  TerminalPacer()
      : scale_(DelayScale()),
        terminal_(isatty(STDOUT_FILENO) == 1),
        keysTyped_(isatty(STDIN_FILENO) == 1) {}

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
  // The tone's length is waited out only for someone at the keyboard: keys read from a file
  // or a pipe do not wait for a beep between them.
  void Tone(int /*hertz*/, double milliseconds) override {
    if (terminal_) {
      std::fputs("\a", stdout);
      std::fflush(stdout);
    }
    if (keysTyped_) Delay(milliseconds);
  }

 private:
  double scale_;
  bool terminal_;
  bool keysTyped_;
};

}  // namespace

std::unique_ptr<Pacer> MakeTerminalPacer() {
  return std::make_unique<TerminalPacer>();
}

}  // namespace kestrel::platform
