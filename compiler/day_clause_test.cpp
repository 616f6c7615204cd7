/*
 * Checks the day clause of a statement: the mode it gives, the days in its mask and the token that
 * is current afterwards. Monday is bit 0 of the mask and Sunday bit 6, so MON WED FRI is 1 + 4 +
 * 16 = 21. Mode 8 repeats on the mask's days, 4 is today, 2 tomorrow and 15 never; a security
 * event adds 1 to the first three. Dates count only within the seven days that begin today, so the
 * date set in the harness decides the expected masks.
 */
#include <gtest/gtest.h>

#include "compiler/test_support.h"

namespace kestrel {
namespace {

using testing_support::ExitCodeOf;
using testing_support::Harness;
using testing_support::LastDiagnostic;

struct DayCase {
  std::string clause;
  int mode;  // expected mode, or 0 for an error
  int days;  // expected mask, or the diagnostic number
  std::string rest = "";
};

// Today is Wednesday 12/21/1994 (weekday index 2), 20:00; the time clause gave mode 8, 19:30.
class DayClauses : public testing::TestWithParam<DayCase> {};

TEST_P(DayClauses, GiveModeAndMask) {
  const DayCase& c = GetParam();
  Harness h;
  Parser& p = h.Line(c.clause);
  DayClause result{};
  const int code = ExitCodeOf([&] { result = ParseDayClause(p, 8, 19.5); });
  // No clause here gives mode 0, so it is free to mark the error rows. The days field then changes
  // its meaning: 21 is a mask for "M,W,F" but a diagnostic number for "PM".
  if (c.mode == 0) {
    EXPECT_EQ(code, 1) << c.clause;
    EXPECT_EQ(LastDiagnostic(h.Output()), "  Error:  " + DiagnosticMessage(c.days)) << c.clause;
    return;
  }
  ASSERT_EQ(code, 0) << c.clause << "\n" << h.Output();
  EXPECT_EQ(result.Mode, c.mode) << c.clause;
  // An event of mode 15 never runs, so its mask is not compared and the days in those rows are
  // only filler.
  if (c.mode != 15) {
    EXPECT_EQ(result.Days, c.days) << c.clause;
  }
  // The token after the clause is current.
  std::string rest = p.AtLineEnd() ? "" : p.Text;
  const std::string more = h.Rest();
  // Rest gives what follows the current token, so that token has to be put in front of it.
  if (!more.empty()) rest += " " + more;
  EXPECT_EQ(rest, c.rest) << c.clause;
}

// A separator before a word that is no day is used up: "MON, PLEASE" ends at PLEASE, not at the
// comma. EVERYDAY counts only as the first word, so after MON it ends the set.
INSTANTIATE_TEST_SUITE_P(
    Sets, DayClauses,
    testing::Values(DayCase{"MON WED FRI", 8, 21}, DayCase{"M,W,F", 8, 21}, DayCase{"SA SU", 8, 96},
                    DayCase{"WEEKENDS", 8, 96}, DayCase{"WEEKE", 8, 96}, DayCase{"MON-FRI", 8, 17},
                    DayCase{"SAT & SUN", 8, 96}, DayCase{"E", 8, 127}, DayCase{"D", 8, 127},
                    DayCase{"MON EVERYDAY", 8, 1, "EVERYDAY"}, DayCase{"WEEKDAYS", 8, 31},
                    DayCase{"TU TH", 8, 10}, DayCase{"MON, PLEASE", 8, 1, "PLEASE"},
                    // Named twice is still one day; the sets never reach bit 7.
                    DayCase{"WEEKDAYS MON", 8, 31}, DayCase{"MON MON", 8, 1},
                    DayCase{"SA SU WEEKENDS", 8, 96}, DayCase{"WEEKDAYS WEEKENDS FRI", 8, 127},
                    DayCase{"T", 0, 21}, DayCase{"PM", 0, 21}, DayCase{"7", 0, 21},
                    DayCase{", MON", 0, 21}));

INSTANTIATE_TEST_SUITE_P(Once, DayClauses,
                         testing::Values(DayCase{"", 2,
                                                 127},  // 19:30 has passed at 20:00: tomorrow
                                         DayCase{"TODAY", 4, 127}, DayCase{"TOMORROW", 2, 127},
                                         DayCase{"TODAY PLEASE", 4, 127, "PLEASE"}));

// Today is Wednesday 12/21, so the window runs to Tuesday 12/27: 12/25 is Sunday, 64, and 12/30
// lies outside. EXCEPT turns 64 into 127 ^ 64 = 63. STARTING and UNTIL narrow one after the other:
// from 12/23 on is 115, up to 12/25 is 124, and both together are 112. 2/29/95 passes the check of
// the day and just matches no coming day, while 2/30 is an error.
INSTANTIATE_TEST_SUITE_P(
    Dates, DayClauses,
    testing::Values(
        DayCase{"ON 12/25", 8, 64}, DayCase{"ON 12/30", 15, 0}, DayCase{"EXCEPT ON 12/25", 8, 63},
        DayCase{"EXCEPT ON 12/30", 8, 127}, DayCase{"ON 12/25/94", 8, 64},
        DayCase{"ON 12/25/1994", 8, 64}, DayCase{"ON 12/21", 8, 4},
        DayCase{"DAILY BETWEEN 12/24 AND 12/26", 8, 97},
        DayCase{"DAILY BETWEEN 12/24 & 12/26", 8, 97},
        DayCase{"WEEKDAYS EXCEPT BETWEEN 12/24 AND 12/26", 8, 127 ^ 1},
        DayCase{"WEEKDAYS EXCEPT BETWEEN 1/5 AND 1/9", 8, 127},
        DayCase{"WEEKDAYS STARTING 12/23", 8, 19}, DayCase{"DAILY STARTING 12/1", 8, 127},
        DayCase{"DAILY STARTING 1/5/95", 15, 0}, DayCase{"DAILY UNTIL 12/23", 8, 28},
        DayCase{"DAILY UNTIL 12/20", 15, 0}, DayCase{"DAILY UNTIL 12/31", 8, 127},
        DayCase{"DAILY BETWEEN 12/1 AND 1/15", 8, 127},
        DayCase{"DAILY BETWEEN 12/26 AND 1/15", 8, 127 ^ (4 | 8 | 16 | 32 | 64)},
        DayCase{"DAILY STARTING 12/23 UNTIL 12/25", 8, 16 | 32 | 64}, DayCase{"ON 2/29/95", 15, 0},
        DayCase{"ON 12/25 DAILY", 8, 64, "DAILY"}, DayCase{"ON 2/30", 0, 13},
        DayCase{"ON 13/1", 0, 14}, DayCase{"ON 0/1", 0, 14}, DayCase{"ON 12-25", 0, 16},
        DayCase{"ON 12/0", 0, 13}, DayCase{"ON 12/32", 0, 13}, DayCase{"ON 12/X", 0, 13},
        DayCase{"ON X", 0, 14}, DayCase{"ON 12/25/", 0, 15}, DayCase{"ON 12/25/99999", 0, 15},
        DayCase{"DAILY BETWEEN 12/24 TO 12/26", 0, 17},
        DayCase{"WEEKDAYS EXCEPT STARTING 1/1", 0, 18}, DayCase{"EXCEPT TODAY", 0, 18}));

// The dash is noted when it is read but reported only once the next word proves to be a day. It
// does not change the mask: MON-FRI gives 1 + 16 = 17, as MON,FRI does.
TEST(DayClause, ADashBetweenDayNamesIsWarnedOfAndNamesTheTwoDays) {
  const struct {
    const char* clause;
    int days;
    bool warned;
  } cases[] = {
      {"MON-FRI", 17, true},  {"SAT-SUN", 96, true},  {"WEEKDAYS-SAT", 63, true},
      {"MON,FRI", 17, false}, {"MON FRI", 17, false}, {"MON & FRI", 17, false},
      {"MON-", 1, false},  // no second name: nothing reads as a range
  };
  for (const auto& c : cases) {
    // Findings are counted below, so each case gets a harness of its own.
    Harness h;
    Parser& p = h.Line(c.clause);
    DayClause result{};
    ASSERT_EQ(ExitCodeOf([&] { result = ParseDayClause(p, 8, 19.5); }), 0) << c.clause;
    EXPECT_EQ(result.Days, c.days) << c.clause;
    EXPECT_EQ(LastDiagnostic(h.Output()),
              c.warned ? "  Warning:  \"-\" between day names is no range: each day named "
                         "counts alone"
                       : "")
        << c.clause;
    // LastDiagnostic shows one finding only; the count makes sure that no second one came before
    // it.
    const std::size_t warnings = h.Findings().size();
    EXPECT_EQ(warnings, c.warned ? 1u : 0u) << c.clause;
  }
}

TEST(DayClause, RunOnceEventsAndTheFalseCondition) {
  Harness h;
  h.SetToday(12, 21, 1994, 18, 0);
  // At 18:00 an event at 19:00 is still to come, so an empty clause means today: 8 becomes 4, and
  // 9 keeps its 1 and becomes 5. Mode 15 stands for a false condition, and even a date inside the
  // window must not revive it.
  const struct {
    int mode;
    std::string clause;
    int expected;
  } cases[] = {{8, "", 4},        {9, "", 5},   {9, "TODAY", 5},     {9, "TOMORROW", 3},
               {15, "TODAY", 15}, {15, "", 15}, {15, "ON 12/25", 15}};
  for (const auto& c : cases) {
    Parser& p = h.Line(c.clause);
    EXPECT_EQ(ParseDayClause(p, c.mode, 19).Mode, c.expected) << c.mode << " " << c.clause;
  }
  // Now 19:00 has passed, so the same empty clause means tomorrow: 2 + 1 = 3.
  h.SetToday(12, 21, 1994, 20, 0);
  Parser& p = h.Line("");
  EXPECT_EQ(ParseDayClause(p, 9, 19).Mode, 3);
}

// When neither date has a year and the first month is the later one, today's month picks the
// years. January is not past the end month, so the start goes back a year; in December the end
// goes forward instead. Only Monday 1/16 falls outside the range.
TEST(DayClause, RangeOverTheTurnOfTheYearInJanuary) {
  Harness h;
  h.SetToday(1, 10, 1995, 12, 0);  // a Tuesday
  Parser& p = h.Line("DAILY BETWEEN 12/1 AND 1/15");
  // 1/10 .. 1/15 lie in the range taken as 12/1/1994 .. 1/15/1995: Tuesday to Sunday.
  EXPECT_EQ(ParseDayClause(p, 8, 19).Days, 127 ^ 1);
}

}  // namespace
}  // namespace kestrel
