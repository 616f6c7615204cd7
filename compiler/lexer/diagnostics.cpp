/*
 * Turns a diagnostic into the text a user reads. A constant table ties each diagnostic to its
 * severity and message, and lookups by number go through one search of it. While tokens are being
 * read, FindingAt copies the line and the marker position out of the tokenizer, so the finding
 * stays valid once the tokenizer moves on. ReportLines later works from that finding and the table
 * alone.
 */
#include "compiler/lexer/diagnostics.h"

#include "platform/text.h"

namespace kestrel {

namespace {

struct DiagnosticRow {
  Diagnostic Code;
  bool Warning;
  const char* Message;
};

// Rows are found by Code, not by position, so the numbering may have gaps (4 is followed by 7). An
// enumerator without a row would count as an error and get the numbered fallback message.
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

// Takes a plain int so that numbers outside the enumeration can be looked up too; they give null,
// which both callers check.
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

std::string ReportLine(Diagnostic diagnostic) {
  return (IsWarning(diagnostic) ? "  Warning:  " : "  Error:  ") + DiagnosticMessage(diagnostic);
}

Finding FindingAt(const Tokenizer& tokenizer, Diagnostic diagnostic) {
  Finding finding{tokenizer.LineNumber, diagnostic, tokenizer.LineEcho, 1, {}};
  const std::string& echo = tokenizer.LineEcho;
  // What is left of the line; the end-of-source mark that ends an immediate statement is
  // not part of the line shown.
  std::size_t left = tokenizer.LineBuffer.size();
  // The echo lacks this mark, so counting it would put the marker one place too far left.
  if (tokenizer.Source == nullptr && left > 0 && tokenizer.LineBuffer.back() == '\x03') --left;
  // Counted as the line is shown, each control character as its two-character caret form.
  std::size_t consumed = 0;
  // The sizes are unsigned: with more left than echoed, the subtraction would wrap and the whole
  // echo would count as read.
  if (echo.size() > left) {
    consumed = platform::CharacterCount(
        platform::Visible(std::string_view(echo).substr(0, echo.size() - left)));
  }
  // One blank fewer than the characters read puts the "<" under the last of them. In "on @ 25:00
  // pm" stopped after 25, 13 - 6 = 7 are read, giving 6 blanks. The minimum is 1, even when
  // nothing was read.
  finding.MarkBlanks = consumed >= 2 ? static_cast<int>(consumed) - 1 : 1;
  return finding;
}

std::vector<std::string> ReportLines(const Finding& finding) {
  // The line as read, with its control characters shown rather than sent to the terminal.
  if (!finding.Code) {
    return {"Configuration failure: EndofLine", finding.Token, platform::Visible(finding.Text)};
  }
  // Without text there is nothing to mark, so the line number is left out as well, even when it is
  // set.
  if (finding.Text.empty()) return {"", ReportLine(*finding.Code)};
  std::vector<std::string> lines;
  if (finding.Line > 0) lines.push_back("Line #" + std::to_string(finding.Line));
  lines.push_back(platform::Visible(finding.Text));
  lines.push_back(std::string(static_cast<std::size_t>(finding.MarkBlanks), ' ') + "<--");
  lines.push_back(ReportLine(*finding.Code));
  return lines;
}

}  // namespace kestrel
