/*
 * Checks how an IF condition is evaluated and what it leaves on the line, by way of whole time
 * clauses and not by calling EvalCondition directly. Each table row becomes a line "@ time IF
 * condition", which ParseTimeClause parses against the row's command words and the harness's sun
 * times. The truth of the condition shows only in the mode: 8 when it holds, 15 when it does not.
 * Two tests outside the table cover an error raised inside a comparison and the limit on nested
 * parentheses.
 */
#include <gtest/gtest.h>

#include "compiler/test_support.h"

namespace kestrel {
namespace {

using testing_support::ExitCodeOf;
using testing_support::Harness;
using testing_support::LastDiagnostic;

struct ConditionCase {
  std::string time;  // the statement's time
  std::string condition;
  std::vector<std::string> words;  // typed on the command line
  int expected;                    // 1 true, 0 false, -1 error 24
  // What the condition must leave unread: the first token that is no operator is stepped back
  // over, so "A B" ends after A and leaves "B".
  std::string rest = "";
};

class Conditions : public testing::TestWithParam<ConditionCase> {};

TEST_P(Conditions, Evaluate) {
  const ConditionCase& c = GetParam();
  Harness h;  // sunrise 6.8, sunset 17.2
  // A word other than LIGHT, DARK or a comparison is true only if it stands here in full, so the
  // list must be set before the clause is parsed. VAC is false though VACATION was typed.
  h.comp.CommandWords = c.words;
  Parser& p = h.Line("@ " + c.time + " IF " + c.condition);
  TimeClause result{};
  const int code = ExitCodeOf([&] { result = ParseTimeClause(p); });
  if (c.expected < 0) {
    EXPECT_EQ(code, 1) << c.condition;
    EXPECT_EQ(LastDiagnostic(h.Output()), "  Error:  invalid IF expression") << c.condition;
    return;
  }
  // A failed parse leaves result at its zero value, so the checks below would say nothing about
  // the condition; the case stops here.
  ASSERT_EQ(code, 0) << c.condition << "\n" << h.Output();
  EXPECT_EQ(result.Mode, c.expected ? 8 : 15) << c.condition;
  EXPECT_EQ(h.Rest(), c.rest) << c.condition;
}

// With only C typed, "C OR A AND B" is (true or false) and false, so 0; if AND bound tighter it
// would be 1. In "A AND OR B" the later operator replaces the earlier one, so B alone makes it
// true. 17:12 is 17.2 hours, equal to the sunset, and light needs a time strictly before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Conditions,
    testing::Values(ConditionCase{"7 PM", "DARK", {}, 1}, ConditionCase{"7 PM", "LIGHT", {}, 0},
                    ConditionCase{"7 PM", "NOT DARK", {}, 0},
                    ConditionCase{"7 PM", "NOT NOT DARK", {}, 1},
                    // The sunset itself is dark.
                    ConditionCase{"1712", "DARK", {}, 1}, ConditionCase{"1712", "LIGHT", {}, 0},
                    ConditionCase{"6 PM", "LATERTHAN SUNSET", {}, 1},
                    ConditionCase{"6 PM", "LATERTHAN SUNSET + 1:00", {}, 0},
                    ConditionCase{"6 PM", "EARLIERTHAN 1900", {}, 1},
                    ConditionCase{"6 PM", "EARLIERTHAN 6 PM", {}, 0},
                    ConditionCase{"7 PM", "VACATION", {"TEST", "VACATION"}, 1},
                    ConditionCase{"7 PM", "TEST", {"TEST", "VACATION"}, 1},
                    ConditionCase{"7 PM", "VAC", {"TEST", "VACATION"}, 0},
                    ConditionCase{"7 PM", "NOT VACATION", {"TEST", "VACATION"}, 0},
                    // No precedence: strictly left to right.
                    ConditionCase{"7 PM", "A OR B AND C", {"C"}, 0},
                    ConditionCase{"7 PM", "C OR A AND B", {"C"}, 0},
                    ConditionCase{"7 PM", "A OR B AND C", {"A", "C"}, 1},
                    ConditionCase{"7 PM", "A AND B OR C", {"C"}, 1},
                    ConditionCase{"7 PM", "(A OR B) AND C", {"A", "C"}, 1},
                    ConditionCase{"7 PM", "(A OR B) AND C", {"A"}, 0},
                    ConditionCase{"7 PM", "A & (B | C)", {"A", "C"}, 1},
                    ConditionCase{"7 PM", "A AND NOT B", {"A", "B"}, 0},
                    ConditionCase{"7 PM", "A AND NOT B", {"A"}, 1},
                    ConditionCase{"7 PM", "NOT A OR B", {"A"}, 0},
                    ConditionCase{"7 PM", "A AND OR B", {"B"}, 1},
                    ConditionCase{"7 PM", "DARK DAILY", {}, 1, "DAILY"},
                    ConditionCase{"7 PM", "A B", {"A"}, 1, "B"},
                    // Malformed.
                    ConditionCase{"7 PM", "DARK &", {}, -1}, ConditionCase{"7 PM", "", {}, -1},
                    ConditionCase{"7 PM", "7", {}, -1}, ConditionCase{"7 PM", "(DARK", {}, -1},
                    ConditionCase{"7 PM", "DARK AND NOT", {}, -1},
                    ConditionCase{"7 PM", "DARK AND #", {}, -1},
                    ConditionCase{"7 PM", "(DARK ]", {}, -1}));

// The time after LATERTHAN is read by ParseTimeExpr, whose own diagnostic must come through and
// not turn into an invalid IF expression.
TEST(Conditions, TimeErrorsAfterLaterThanAreTimeErrors) {
  Harness h;
  Parser& p = h.Line("@ 7 PM IF LATERTHAN 25 PM");
  EXPECT_EQ(ExitCodeOf([&] { ParseTimeClause(p); }), 1);
  EXPECT_EQ(LastDiagnostic(h.Output()), "  Error:  time format invalid");
}

// Evaluate starts at depth 0 and goes one deeper for each "(", so the 101st calls it at depth 101,
// over the limit of 100, and it fails before reading on.
TEST(Conditions, DeepNestingIsRefusedNotFollowed) {
  Harness h;
  std::string deep(120, '(');
  Parser& p = h.Line("@ 7 PM IF " + deep + "DARK");
  EXPECT_EQ(ExitCodeOf([&] { ParseTimeClause(p); }), 1);
  EXPECT_EQ(LastDiagnostic(h.Output()), "  Error:  invalid IF expression");
  // Nesting a schedule could use is fine.
  Harness ok;
  Parser& q = ok.Line("@ 7 PM IF " + std::string(20, '(') + "DARK" + std::string(20, ')'));
  EXPECT_EQ(ParseTimeClause(q).Mode, 8);
}

}  // namespace
}  // namespace kestrel
