// The table of every diagnostic of the schedule language, and what a report of one says:
// the line, the place where reading stopped and the message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compiler/lexer/tokenizer.h"

namespace kestrel {

// Every diagnostic, by its number. Each is an error (the run ends with exit code 1) unless
// marked a warning (the report is written and the compilation goes on).
enum class Diagnostic : int {
  ColonMissing = 0,       // "missing ":"": a module line without ":" after the name
  HashMissing = 1,        // "missing "#"": no "#" or "*" after the description
  AddressMissing = 2,     // "module address missing": no house letter and unit, or a bad unit
  LetterInvalid = 3,      // "module letter must be "A".."P""
  DuplicateModule = 4,    // "duplicate module": the address is declared twice
  TimeInvalid = 7,        // "time format invalid"
  MarkerMissing = 8,      // "missing "@" or "~"": a statement's time has no marker
  AmPmMissing = 9,        // "expecting "am" or "pm""
  IncrementInvalid = 10,  // "invalid time increment (or decrement)"
  DayInvalid = 13,        // "not a valid day": a date's day
  MonthInvalid = 14,      // "not a valid months": a date's month
  YearInvalid = 15,       // "not a valid year": a date's year
  SlashMissing = 16,      // "expecting "/"": inside a date
  AndMissing = 17,        // "expecting "and"": BETWEEN date and date
  ExceptMisplaced = 18,   // "You have used NOT improperly": EXCEPT where it cannot stand
  DimmerInvalid = 19,     // "dimmer value invalid": DIM or BRIGHT without a percentage
  DimmerTooHigh = 20,     // "dimmer value above 100%": a percentage the CP290 cannot store
  DaysInvalid = 21,       // "day specification invalid"
  ExtraIgnored = 22,      // "extra ignored": warning; the rest of the line is skipped
  DashIsNoRange = 23,     // warning: "-" between two day names, which name two days only
  ConditionInvalid = 24,  // "invalid IF expression"
  TooManyEvents = 25,     // "You have defined more than 128 events"
  BadPort = 26,           // "Bad Comm port address": the configured port has no device
};

// True for the diagnostics that report and go on.
bool IsWarning(Diagnostic diagnostic);

// The message of a diagnostic.
std::string DiagnosticMessage(Diagnostic diagnostic);
// The message for a diagnostic number ("error #N has occurred" for one not in the table).
std::string DiagnosticMessage(int number);

// The report's last line: "  Error:  " or "  Warning:  " and the message.
std::string ReportLine(Diagnostic diagnostic);

// A diagnostic as the compilation found it: the line number (0 for an immediate statement),
// the diagnostic and the line as it was read, with the number of blanks before the "<--" under the
// place where reading stopped. A source with nothing to compile has no diagnostic: its
// Token is the token it ended on and its Text the line read last.
struct Finding {
  int Line = 0;
  std::optional<Diagnostic> Code;
  std::string Text;
  int MarkBlanks = 1;
  std::string Token;
};

// The lines that report a finding: "Line #n" (not for an immediate statement), the line,
// the marker and "  Error:  ..." or "  Warning:  ..."; a blank line and the message for a
// diagnostic that belongs to no line; the three lines of "Configuration failure" for a
// source with nothing to compile.
std::vector<std::string> ReportLines(const Finding& finding);

// The finding of `diagnostic` where the tokenizer stands: its line and the place where
// reading stopped.
Finding FindingAt(const Tokenizer& tokenizer, Diagnostic diagnostic);

}  // namespace kestrel
