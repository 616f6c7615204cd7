/*
 * Steps through the token stream for the compiler's parsing functions: Next keeps the last token
 * in Kind and Text, which Back and the number helpers use, while Warn and Fail record findings at
 * the tokenizer's place.
 */
#include "compiler/parser.h"

#include <charconv>

#include "compiler/lexer/diagnostics.h"
#include "platform/run_end.h"

namespace kestrel {

int Parser::Next() {
  Kind = comp.Tok.NextToken(Text);
  return Kind;
}

void Parser::Back() {
  comp.Tok.PushBack(Text, Kind);
}

void Parser::Fail(Diagnostic diagnostic) {
  Warn(diagnostic);
  throw CompilationEnded{Exit::ScheduleError};
}

void Parser::Warn(Diagnostic diagnostic) {
  CompiledSchedule& out = comp.Out;
  // The index is taken before the finding is added, so it points at the entry pushed next.
  out.Output.push_back(Shown{Shown::Kind::Finding, out.Findings.size(), {}});
  out.Findings.push_back(FindingAt(comp.Tok, diagnostic));
}

void Parser::IgnoreRestOfLine() {
  if (AtLineEnd()) return;
  Warn(Diagnostic::ExtraIgnored);
  while (!AtLineEnd()) Next();
}

double Parser::Value() const {
  double value = 0;
  std::from_chars(Text.data(), Text.data() + Text.size(), value);
  return value;
}

double ReadSignedNumber(Parser& p, bool signsAllowed, Diagnostic diagnostic) {
  double sign = 1;
  p.Next();
  // A sign is a token of its own, so "- 5" reads as -5 too.
  if (signsAllowed && p.Kind == Symbol) {
    if (p.Text == "-") {
      sign = -1;
    } else if (p.Text != "+") {
      p.Fail(diagnostic);
    }
    p.Next();
  }
  if (p.Kind != Number) p.Fail(diagnostic);
  return sign * p.Value();
}

}  // namespace kestrel
