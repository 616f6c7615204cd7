#include "compiler/lexer/diagnostics.h"

#include "platform/run_end.h"
#include "platform/text.h"

namespace kestrel {

namespace {

struct DiagnosticRow {
  Diagnostic Code;
  bool Warning;
  const char* Message;
};

constexpr DiagnosticRow Diagnostics[] = {
    {Diagnostic::ColonMissing, false, "missing \":\""},
    {Diagnostic::HashMissing, false, "missing \"#\""},
    {Diagnostic::AddressMissing, false, "module address missing"},
    {Diagnostic::LetterInvalid, false, "module letter must be \"A\"..\"P\""},
    {Diagnostic::DuplicateModule, false, "duplicate module"},
    {Diagnostic::TimeInvalid, false, "time format invalid"},
    {Diagnostic::MarkerMissing, false, "missing \"@\" or \"~\""},
    {Diagnostic::AmPmMissing, false, "expecting \"am\" or \"pm\""},
    {Diagnostic::IncrementInvalid, false, "invalid time increment (or decrement)"},
    {Diagnostic::DayInvalid, false, "not a valid day"},
    {Diagnostic::MonthInvalid, false, "not a valid months"},
    {Diagnostic::YearInvalid, false, "not a valid year"},
    {Diagnostic::SlashMissing, false, "expecting \"/\""},
    {Diagnostic::AndMissing, false, "expecting \"and\""},
    {Diagnostic::ExceptMisplaced, false, "You have used NOT improperly"},
    {Diagnostic::DimmerInvalid, false, "dimmer value invalid"},
    {Diagnostic::DimmerTooHigh, false, "dimmer value above 100%"},
    {Diagnostic::DaysInvalid, false, "day specification invalid"},
    {Diagnostic::ExtraIgnored, true, "extra ignored"},
    {Diagnostic::DashIsNoRange, true,
     "\"-\" between day names is no range: each day named counts alone"},
    {Diagnostic::ConditionInvalid, false, "invalid IF expression"},
    {Diagnostic::TooManyEvents, false, "You have defined more than 128 events"},
    {Diagnostic::BadPort, false, "Bad Comm port address"},
};

const DiagnosticRow* RowOf(int number) {
  for (const DiagnosticRow& row : Diagnostics) {
    if (static_cast<int>(row.Code) == number) return &row;
  }
  return nullptr;
}

}  // namespace

bool IsWarning(Diagnostic diagnostic) {
  const DiagnosticRow* row = RowOf(static_cast<int>(diagnostic));
  return row != nullptr && row->Warning;
}

std::string DiagnosticMessage(Diagnostic diagnostic) {
  return DiagnosticMessage(static_cast<int>(diagnostic));
}

std::string DiagnosticMessage(int number) {
  const DiagnosticRow* row = RowOf(number);
  if (row != nullptr) return row->Message;
  return "error #" + std::to_string(number) + " has occurred";
}

namespace {

void WriteMessage(platform::Console& console, Diagnostic diagnostic) {
  console.WriteLine(ReportLine(diagnostic));
}

}  // namespace

std::string ReportLine(Diagnostic diagnostic) {
  return (IsWarning(diagnostic) ? "  Warning:  " : "  Error:  ") + DiagnosticMessage(diagnostic);
}

void WriteLinelessReport(platform::Console& console, Diagnostic diagnostic) {
  if (console.WhereX() != 1) console.WriteLine();
  console.WriteLine();
  WriteMessage(console, diagnostic);
}

void Diagnose(platform::Console& console, const Tokenizer& tokenizer, Diagnostic diagnostic) {
  const bool isError = !IsWarning(diagnostic);
  const std::string& echo = tokenizer.LineEcho;
  if (echo.empty()) {
    WriteLinelessReport(console, diagnostic);
  } else {
    // The report starts a line of its own, not after the progress dots or a direct command.
    if (console.WhereX() != 1) console.WriteLine();
    if (tokenizer.LineNumber > 0)
      console.WriteLine("Line #" + std::to_string(tokenizer.LineNumber));
    console.WriteLine(echo);
    // What is left of the line; the end-of-source mark that ends an immediate statement is
    // not part of the line shown.
    std::size_t left = tokenizer.LineBuffer.size();
    if (tokenizer.Source == nullptr && left > 0 && tokenizer.LineBuffer.back() == '\x03') --left;
    std::size_t consumed = 0;
    if (echo.size() > left) {
      consumed = platform::CharacterCount(std::string_view(echo).substr(0, echo.size() - left));
    }
    console.WriteLine(std::string(consumed >= 2 ? consumed - 1 : 1, ' ') + "<--");
    WriteMessage(console, diagnostic);
  }
  if (isError) throw RunEnd{Exit::ScheduleError, ""};
}

}  // namespace kestrel
