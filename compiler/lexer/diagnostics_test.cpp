#include "compiler/lexer/diagnostics.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/lexer/string_source.h"

namespace kestrel {
namespace {

// The report of `diagnostic` where the tokenizer stands, a line end after each line.
std::string Report(const Tokenizer& tok, Diagnostic diagnostic) {
  std::string text;
  for (const std::string& line : ReportLines(FindingAt(tok, diagnostic))) text += line + "\n";
  return text;
}

// Reads `count` tokens and returns the report of a diagnostic there.
std::string ErrorAfter(Tokenizer& tok, int count, Diagnostic diagnostic) {
  std::string text;
  for (int i = 0; i < count; ++i) tok.NextToken(text);
  return Report(tok, diagnostic);
}

TEST(DiagnosticReport, MarksTheLastCharacterRead) {
  std::vector<std::string> lines(11, "on");
  lines.push_back("on @ 25:00 pm");
  StringSource src(lines);
  Tokenizer tok;
  tok.Source = &src;
  // 11 lines of two tokens, then the line end of line 12, ON, @ and 25.
  EXPECT_EQ(ErrorAfter(tok, 22 + 4, Diagnostic::TimeInvalid),
            "Line #12\non @ 25:00 pm\n      <--\n  Error:  time format invalid\n");
}

TEST(DiagnosticReport, PushedBackTokenNoLongerCounts) {
  StringSource src({"ON @ XYZ PM"});
  Tokenizer tok;
  tok.Source = &src;
  std::string text;
  for (int i = 0; i < 4; ++i) tok.NextToken(text);  // line end, ON, @, XYZ
  EXPECT_EQ(Report(tok, Diagnostic::TimeInvalid),
            "Line #1\nON @ XYZ PM\n       <--\n  Error:  time format invalid\n");
  // PM read and put back: the mark returns to the Z, one further on for the blank that
  // the push-back dropped.
  const int kind = tok.NextToken(text);
  tok.PushBack(text, kind);
  EXPECT_EQ(Report(tok, Diagnostic::TimeInvalid),
            "Line #1\nON @ XYZ PM\n        <--\n  Error:  time format invalid\n");
}

TEST(DiagnosticReport, AtTheEndOfALineShowsTheNextLine) {
  StringSource src({"ON @ 7:30", "  OFF @ 8 PM"});
  Tokenizer tok;
  tok.Source = &src;
  // Line end, ON, @, 7, :, 30, then the line end that announces line 2.
  EXPECT_EQ(ErrorAfter(tok, 7, Diagnostic::AmPmMissing),
            "Line #2\nOFF @ 8 PM\n <--\n  Error:  expecting \"am\" or \"pm\"\n");
}

TEST(DiagnosticReport, AtTheEndOfTheSourceWritesAnEmptyLine) {
  StringSource src({"ON @ 7:30"});
  Tokenizer tok;
  tok.Source = &src;
  EXPECT_EQ(ErrorAfter(tok, 7, Diagnostic::AmPmMissing),
            "\n  Error:  expecting \"am\" or \"pm\"\n");
}

TEST(DiagnosticReport, ImmediateStatementHasNoLineNumberAndKeepsItsFinalBlank) {
  Tokenizer tok;
  tok.LineBuffer = "/S A1 DIM X \x03";
  tok.LineEcho = "/S A1 DIM X ";
  // "/", "S", A1, DIM, X: the mark stands under the X.
  EXPECT_EQ(ErrorAfter(tok, 5, Diagnostic::DimmerInvalid),
            "/S A1 DIM X \n          <--\n  Error:  dimmer value invalid\n");
}

TEST(DiagnosticReport, MarkCountsCharactersNotBytes) {
  StringSource src({"caf\xc3\xa9 x"});
  Tokenizer tok;
  tok.Source = &src;
  // Line end, CAF, the accented letter, X: four characters of "café x" lie before the mark.
  EXPECT_EQ(ErrorAfter(tok, 4, Diagnostic::AddressMissing),
            "Line #1\ncaf\xc3\xa9 x\n     <--\n  Error:  module address missing\n");
}

TEST(DiagnosticReport, WarningMarksTheFirstCharacterWhenNothingWasRead) {
  StringSource src({"on"});
  Tokenizer tok;
  tok.Source = &src;
  std::string text;
  tok.NextToken(text);
  EXPECT_EQ(Report(tok, Diagnostic::ExtraIgnored),
            "Line #1\non\n <--\n  Warning:  extra ignored\n");
}

TEST(DiagnosticReport, ALinelessDiagnosticAndASourceWithNothingToCompile) {
  EXPECT_EQ(ReportLines(Finding{0, Diagnostic::BadPort, "", 1, {}}),
            (std::vector<std::string>{"", "  Error:  Bad Comm port address"}));
  EXPECT_EQ(ReportLines(Finding{2, std::nullopt, "HELLO", 1, "Token=3 ^C"}),
            (std::vector<std::string>{"Configuration failure: EndofLine", "Token=3 ^C", "HELLO"}));
}

TEST(DiagnosticMessage, TableAndUnknownNumbers) {
  EXPECT_EQ(DiagnosticMessage(0), "missing \":\"");
  EXPECT_EQ(DiagnosticMessage(3), "module letter must be \"A\"..\"P\"");
  EXPECT_EQ(DiagnosticMessage(10), "invalid time increment (or decrement)");
  EXPECT_EQ(DiagnosticMessage(14), "not a valid months");
  EXPECT_EQ(DiagnosticMessage(25), "You have defined more than 128 events");
  EXPECT_EQ(DiagnosticMessage(26), "Bad Comm port address");
  EXPECT_EQ(DiagnosticMessage(5), "error #5 has occurred");
  EXPECT_EQ(DiagnosticMessage(255), "error #255 has occurred");
}

// The messages are the program's own words; every one of them, exactly.
TEST(DiagnosticMessage, EveryNumberOfTheTable) {
  const std::pair<int, const char*> table[] = {
      {0, "missing \":\""},
      {1, "missing \"#\""},
      {2, "module address missing"},
      {3, "module letter must be \"A\"..\"P\""},
      {4, "duplicate module"},
      {7, "time format invalid"},
      {8, "missing \"@\" or \"~\""},
      {9, "expecting \"am\" or \"pm\""},
      {10, "invalid time increment (or decrement)"},
      {13, "not a valid day"},
      {14, "not a valid months"},
      {15, "not a valid year"},
      {16, "expecting \"/\""},
      {17, "expecting \"and\""},
      {18, "You have used NOT improperly"},
      {19, "dimmer value invalid"},
      {20, "dimmer value above 100%"},
      {21, "day specification invalid"},
      {22, "extra ignored"},
      {23, "\"-\" between day names is no range: each day named counts alone"},
      {24, "invalid IF expression"},
      {25, "You have defined more than 128 events"},
      {26, "Bad Comm port address"},
  };
  for (const auto& [number, message] : table) EXPECT_EQ(DiagnosticMessage(number), message);
  for (int number : {6, 11, 12, 27, 28}) {
    EXPECT_EQ(DiagnosticMessage(number), "error #" + std::to_string(number) + " has occurred");
  }
}

// Only "extra ignored" and the dash between day names let the compilation go on; every
// other diagnostic ends it.
TEST(DiagnosticTable, OnlyExtraIgnoredAndTheDashAreWarnings) {
  for (int number = 0; number <= 27; ++number) {
    const auto diagnostic = static_cast<Diagnostic>(number);
    EXPECT_EQ(IsWarning(diagnostic),
              diagnostic == Diagnostic::ExtraIgnored || diagnostic == Diagnostic::DashIsNoRange)
        << number;
    EXPECT_EQ(DiagnosticMessage(diagnostic), DiagnosticMessage(number)) << number;
  }
}

}  // namespace
}  // namespace kestrel
