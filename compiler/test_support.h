// Fakes and a harness for the compiler's tests: a run on a recording console with a fixed
// date, a source of given lines and a CP290 stand-in that records every frame.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "compiler/compiler.h"
#include "compiler/lexer/diagnostics.h"
#include "compiler/lexer/string_source.h"
#include "compiler/parser.h"
#include "cp290/frames.h"
#include "driver/run.h"
#include "platform/run_end.h"

namespace kestrel::testing_support {

// Acknowledges every frame (after refusing the first `refuse`) and uploads `reply`.
class FakeLink : public Cp290Link {
 public:
  FakeLink() { SetUploaded({}); }
  bool SendFrame(const Frame& frame) override {
    sent.push_back(frame);
    if (refuse > 0) {
      --refuse;
      return false;
    }
    return true;
  }
  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& out) override {
    if (command == 5) ++uploads;
    out = reply;
    return out.size() == expectedLength;
  }
  // The reply of a CP290 holding these slots.
  void SetUploaded(const std::vector<std::pair<int, TimerEvent>>& used) {
    reply = {0x00};
    std::uint8_t sum = 0;
    for (int slot = 0; slot < 128; ++slot) {
      bool found = false;
      for (const auto& [s, e] : used) {
        if (s != slot) continue;
        for (std::uint8_t b : e.Bytes()) {
          reply.push_back(b);
          sum = static_cast<std::uint8_t>(sum + b);
        }
        found = true;
      }
      if (!found) reply.push_back(0xFF);
    }
    reply.push_back(sum);
  }
  // Download frames sent, as (slot, event).
  std::vector<std::pair<int, TimerEvent>> Downloads() const {
    std::vector<std::pair<int, TimerEvent>> out;
    for (const Frame& f : sent) {
      if (f.Content.size() == 11 && f.Content[0] == 3) {
        out.push_back(
            {(f.Content[1] | f.Content[2] << 8) / 8, TimerEvent::FromBytes(&f.Content[3])});
      }
    }
    return out;
  }

  std::vector<Frame> sent;
  std::vector<std::uint8_t> reply;
  int refuse = 0;
  int uploads = 0;
};

// Wednesday 12/21/1994, 20:00, sunrise 6.8 and sunset 17.2 unless a test says otherwise.
struct Harness {
  Harness() {
    ClearEvents(run.Events);
    ClearModules(run.Modules);
    run.Link = &link;
    run.Random.seed(1);
    SetToday(12, 21, 1994, 20, 0);
  }

  void SetToday(int month, int day, int year, int hour, int minute) {
    const int weekday = WeekdayOf(month, day, year);  // 0 Sunday
    clock.Time = platform::LocalTime{year, month, day, weekday, hour, minute, 0, 0};
    ReadClock(clock, run.Today);
    run.Today.Sunrise = 6.8;
    run.Today.Sunset = 17.2;
  }

  // A schedule source, primed as the driver primes it.
  void Source(std::vector<std::string> source) {
    lines.Set(std::move(source));
    run.Tok = Tokenizer{};
    run.Tok.Source = &lines;
    std::string text;
    run.Tok.NextToken(text);
  }

  // An "/S" statement (the words after "/S"), primed as the driver primes it.
  void Immediate(const std::string& words) {
    run.Options.Immediate = true;
    run.Options.Listing = true;
    run.Tok = Tokenizer{};
    run.Tok.LineBuffer = "/S " + words + " \x03";
    run.Tok.LineEcho = "/S " + words + " ";
    std::string text;
    run.Tok.NextToken(text);
    run.Tok.NextToken(text);
  }

  // Runs the section loop; the exit code of the RunEnd that ended it, or 0.
  int Compile() {
    try {
      while (CompileModuleSection(run)) {
      }
    } catch (const RunEnd& end) {
      return end.exitCode;
    }
    return 0;
  }

  // Loads one line and reads its line end, for the parts of a statement.
  Parser& Line(const std::string& line) {
    Source({line});
    return parser;
  }

  // Every token left on the line, for checking what a parser leaves.
  std::string Rest() {
    std::string rest;
    for (;;) {
      if (parser.Next() == EndOfSource || parser.Kind == EndOfLine) return rest;
      rest += (rest.empty() ? "" : " ") + parser.Text;
    }
  }

  // What the console got, without the status line's texts.
  std::string Output() const {
    std::string text = console.Text();
    for (const std::string status :
         {"Loading Events into the CP290\n", "Uploading events from the CP290",
          "Loading Events into the CP290"}) {
      for (std::size_t at; (at = text.find(status)) != std::string::npos;)
        text.erase(at, status.size());
    }
    return text;
  }

  platform::RecordingConsole console;
  platform::ScriptedKeyboard keys;
  platform::SilentSound sound;
  platform::FixedClock clock{platform::LocalTime{}};
  Run run{console, keys, sound, clock};
  StringSource lines;
  FakeLink link;
  Parser parser{run};
};

// The exit code of `f`, 0 when it returns.
template <typename F>
int ExitCodeOf(F&& f) {
  try {
    f();
  } catch (const RunEnd& end) {
    return end.exitCode;
  }
  return 0;
}

// The last line the console shows that begins with "  Error:" or "  Warning:".
inline std::string LastDiagnostic(const std::string& text) {
  std::string found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("  Error:", 0) == 0 || line.rfind("  Warning:", 0) == 0) found = line;
    start = end + 1;
  }
  return found;
}

}  // namespace kestrel::testing_support
