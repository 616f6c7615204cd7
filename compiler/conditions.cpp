#include <algorithm>

#include "compiler/parser.h"

namespace kestrel {

namespace {

// Deeper nesting than any schedule needs is refused rather than followed down the stack.
constexpr int MaxNesting = 100;

// The value at time `t` of the word operand just read: LIGHT, DARK, a comparison with the
// time that follows, or whether the word is one of the command words.
bool WordValue(Parser& p, double t) {
  const TodayRecord& today = p.comp.Today;
  const bool light = today.Sunrise < t && t < today.Sunset;
  if (p.Text == "LIGHT") return light;
  if (p.Text == "DARK") return !light;
  if (p.Text == "LATERTHAN" || p.Text == "EARLIERTHAN") {
    const bool later = p.Text == "LATERTHAN";
    p.Next();
    const double x = ParseTimeExpr(p);
    return later ? t > x : t < x;
  }
  const auto& words = p.comp.CommandWords;
  return std::find(words.begin(), words.end(), p.Text) != words.end();
}

bool Evaluate(Parser& p, double t, int depth) {
  if (depth > MaxNesting) p.Fail(Diagnostic::ConditionInvalid);
  bool accumulated = false;
  bool orOperator = true;  // OR or AND
  bool negate = false;     // the operator's NOT
  for (;;) {
    p.Next();
    bool v;
    if (p.IsSymbol("(")) {
      v = Evaluate(p, t, depth + 1);
      p.Next();
      if (!p.IsSymbol(")")) p.Fail(Diagnostic::ConditionInvalid);
    } else if (p.Kind == Symbol) {
      // An operator where an operand belongs just replaces the operator (and a pending NOT).
      if (p.Text == "&") {
        orOperator = false;
      } else if (p.Text == "|") {
        orOperator = true;
      } else {
        p.Fail(Diagnostic::ConditionInvalid);
      }
      negate = false;
      continue;
    } else if (p.Kind == Word) {
      if (p.Text == "OR" || p.Text == "AND") {
        orOperator = p.Text == "OR";
        negate = false;
        continue;
      }
      if (p.Text == "NOT") {
        negate = !negate;
        continue;
      }
      v = WordValue(p, t);
    } else {
      p.Fail(Diagnostic::ConditionInvalid);
    }

    if (negate) v = !v;
    accumulated = orOperator ? accumulated || v : accumulated && v;

    // An operator continues the condition; anything else ends it and is left for the rest of
    // the statement.
    p.Next();
    if (p.IsWord("OR") || p.IsSymbol("|")) {
      orOperator = true;
    } else if (p.IsWord("AND") || p.IsSymbol("&")) {
      orOperator = false;
    } else {
      p.Back();
      return accumulated;
    }
    negate = false;
  }
}

}  // namespace

bool EvalCondition(Parser& p, double eventTime) {
  return Evaluate(p, eventTime, 0);
}

}  // namespace kestrel
