// A harness for the compiler's tests: a compilation with a fixed date, a source of given
// lines and the CP290 of the tests: read by an upload, sent what the compilation sends; and
// the text a run shows of what it compiled.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "compiler/compiler.h"
#include "compiler/lexer/diagnostics.h"
#include "compiler/lexer/string_source.h"
#include "compiler/parser.h"
#include "cp290/fake_link.h"
#include "cp290/sends.h"
#include "cp290/upload.h"
#include "platform/run_end.h"

namespace kestrel::testing_support {

// Wednesday 12/21/1994, 20:00, sunrise 6.8 and sunset 17.2 unless a test says otherwise.
struct Harness {
  Harness() {
    ClearEvents(comp.Events);
    ClearModules(comp.Modules);
    comp.ReadEvents = [this](EventTable& table) -> std::optional<int> {
      return ReadCP290Events(link, table);
    };
    comp.Random.seed(1);
    SetToday(12, 21, 1994, 20, 0);
  }

  void SetToday(int month, int day, int year, int hour, int minute) {
    const int weekday = WeekdayOf(month, day, year);  // 0 Sunday
    ReadTime(platform::LocalTime{year, month, day, weekday, hour, minute, 0, 0}, comp.Today);
    comp.Today.Sunrise = 6.8;
    comp.Today.Sunset = 17.2;
  }

  // A schedule source for Compile.
  void Source(std::vector<std::string> source) {
    lines.Set(std::move(source));
    comp.Tok = Tokenizer{};
    input = CompileInput::Lines(lines);
  }

  // An "/S" statement (the words after "/S"), listed as the command line asks, read up to
  // its first word for the section compiler (Compile reads it again from the start).
  void Immediate(const std::string& words) {
    comp.Options.Immediate = true;
    listing = ListingTo::Screen;
    comp.Tok = Tokenizer{};
    input = CompileInput::Immediate("/S " + words + " \x03");
    Prime(comp, input);
  }

  // Compiles the source or statement into `result` and sends what it compiled over `to`, as
  // kestrel sends a compiled load; the compilation's end, the exit code of the RunEnd that
  // ended it, or 0.
  int Compile() {
    try {
      result = kestrel::Compile(comp, input);
      compiled = true;
      if (!result.Compiled()) return result.End;
      for (const Send& send : result.Sends) {
        const Frame frame = FrameOf(send);
        SendUntilAcknowledged(*to, frame, FrameName(frame));
      }
    } catch (const RunEnd& end) {
      return end.exitCode;
    }
    return 0;
  }

  // Loads one line (blank or not) and reads its line end, for the parts of a statement.
  Parser& Line(const std::string& line) {
    Source({line});
    comp.Tok.Source = &lines;
    std::string text;
    comp.Tok.NextToken(text);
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

  // What a run shows of the compilation (of what it has compiled so far, before Compile),
  // from the start of a line: the screen's text, then the report of a source with nothing to
  // compile.
  std::string Output() const {
    const CompiledSchedule& shown = compiled ? result : comp.Out;
    std::string text = ScreenText(shown, listing, true);
    for (const Finding& finding : shown.Findings) {
      if (finding.Code) continue;
      for (const std::string& line : ReportLines(finding)) text += line + "\n";
    }
    return text;
  }
  // The findings so far.
  const std::vector<Finding>& Findings() const {
    return compiled ? result.Findings : comp.Out.Findings;
  }

  Compilation comp;
  CompiledSchedule result;
  bool compiled = false;
  ListingTo listing = ListingTo::None;
  StringSource lines;
  CompileInput input;
  FakeCp290Link link;
  Cp290Link* to = &link;  // where Compile sends
  Parser parser{comp};
};

// The exit code of `f`, 0 when it returns.
template <typename F>
int ExitCodeOf(F&& f) {
  try {
    f();
  } catch (const RunEnd& end) {
    return end.exitCode;
  } catch (const CompilationEnded& ended) {
    return ended.End;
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
