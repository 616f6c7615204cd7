// The pieces of the schedule compiler, shared by its files and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compiler/compilation.h"
#include "compiler/compiler.h"
#include "compiler/lexer/diagnostics.h"
#include "cp290/tables.h"

namespace kestrel {

// Thrown where a diagnostic or an input with nothing to compile ends the compilation;
// Compile takes it and returns what was compiled, with its end.
struct CompilationEnded {
  int End;
};

// The token stream of a compilation with the token read last.
class Parser {
 public:
  explicit Parser(Compilation& comp) : comp(comp) {}

  // Reads the next token into Kind and Text; returns its kind.
  int Next();
  // Puts the current token back, so that the next read returns it again.
  void Back();
  // Records an error diagnostic at the current place and ends the compilation.
  [[noreturn]] void Fail(Diagnostic diagnostic);
  // Records a diagnostic at the current place.
  void Warn(Diagnostic diagnostic);
  // Anything left on the line before its end gets the warning "extra ignored" and is skipped.
  void IgnoreRestOfLine();

  bool IsWord(std::string_view word) const { return Kind == Word && Text == word; }
  bool IsSymbol(std::string_view symbol) const { return Kind == Symbol && Text == symbol; }
  bool AtLineEnd() const { return Kind == EndOfLine || Kind == EndOfSource; }
  // The value of the current Number token.
  double Value() const;

  Compilation& comp;
  int Kind = EndOfSource;
  std::string Text;
};

// Reads a number, with a leading "+" or "-" when signs are allowed; anything else is the
// error `diagnostic`.
double ReadSignedNumber(Parser& p, bool signsAllowed, Diagnostic diagnostic);

// Time clause: optional "@", "AT" or "~", a time, optional "IF" condition.
struct TimeClause {
  int Mode;  // EventMode::Weekly, WeeklySecurity or None
  double EventTime;
  // A time from NOW that ran past midnight before it was folded into the day: it comes
  // tomorrow.
  bool PastMidnight = false;
};
TimeClause ParseTimeClause(Parser& p);
// A time that begins with the current token; `pastMidnight`, when given, tells whether a
// time from NOW ran past midnight.
double ParseTimeExpr(Parser& p, bool* pastMidnight = nullptr);

// The condition after "IF", tested against the statement's time.
bool EvalCondition(Parser& p, double eventTime);

struct DayClause {
  int Mode;
  int Days;
};
// The day clause after the time clause; on return the token after it is current. A time
// past midnight makes TODAY tomorrow.
DayClause ParseDayClause(Parser& p, int mode, double eventTime, bool pastMidnight = false);
int ParseDaySet(Parser& p);

struct Date {
  int Month = 0;
  int Day = 0;
  int Year = 0;
  bool HasYear = false;
};
Date ParseDate(Parser& p);
enum class DateRange { Single, Between, Starting, Until };
// Narrows the mask to the days of the coming week that lie in the range read; true when a
// day is left.
bool ApplyDateRange(Parser& p, DateRange kind, int& mask);

// Reads the input's first line (for an immediate statement, the "/S"); a schedule with no
// line that is not blank ends the compilation with Exit::EmptySource.
void Prime(Compilation& comp, const CompileInput& input);
// The end of a schedule that holds nothing to compile: its finding, and Exit::EmptySource.
[[noreturn]] void NothingToCompile(Compilation& comp, int kind, const std::string& text);

// Compiles one module section (in an immediate run, the one statement); true while more of
// the source follows. `declared`, when given, is set when a whole declaration was read, also
// the one on the last line that has no statements to compile.
bool CompileModuleSection(Compilation& comp, bool* declared = nullptr);

// What one module section gives its statements.
struct Section {
  HouseByte House = 0;
  std::uint16_t UnitMask = 0;
  std::string ModuleAddressText;
  // The section's latest past run of a weekly event and its command, for a restore after a
  // power failure.
  double LatestRunTime = NoRecordedTime;
  std::optional<DirectCommand> LatestRunCommand;

  // A direct command of `functionLevel` to the section's units.
  DirectCommand CommandOf(std::uint8_t functionLevel) const {
    return DirectCommand{functionLevel, House, UnitMask};
  }
};

// Adds a line to the listing.
void ListLine(Compilation& comp, std::string line);

// Compiles one statement line of the section; false when the line is not a statement (its
// first token has been put back).
bool CompileStatement(Parser& p, Section& section);

// The most recent past run of a weekly event, in hours from today's midnight.
double LatestPastRun(const TodayRecord& today, double eventTime, int days);

// Joins tokens into `text` up to one that begins with a stop character, which it returns;
// the end of the line first is the error `diagnostic`.
std::string ReadTextUntil(Parser& p, std::string_view stops, std::string& text,
                          Diagnostic diagnostic);

}  // namespace kestrel
