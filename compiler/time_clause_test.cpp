/*
 * Runs ParseTimeClause on single lines loaded into a Harness and checks the mode, the event time
 * in hours and the tokens left for the next parser. A table drives most cases, good and bad;
 * separate tests cover the fold at midnight, huge offsets and the place of the error mark.
 * Failures arrive as exceptions, which ExitCodeOf turns into an exit code, and their message is
 * read from the harness's output.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "compiler/test_support.h"

namespace kestrel {
namespace {

using testing_support::ExitCodeOf;
using testing_support::Harness;
using testing_support::LastDiagnostic;

struct TimeCase {
  std::string line;
  int mode;          // 0: an error is expected
  double time;       // or the diagnostic number
  std::string rest;  // tokens the clause leaves
};

class TimeClauses : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeClauses, ReadModeAndTime) {
  const TimeCase& c = GetParam();
  Harness h;
  // Replaces the harness's 6.8, so that "SUNRISE - 0:45" comes to 6.5 - 0.75 = 5.75.
  h.comp.Today.Sunrise = 6.5;
  Parser& p = h.Line(c.line);
  TimeClause result{};
  const int code = ExitCodeOf([&] { result = ParseTimeClause(p); });
  if (c.mode == 0) {
    EXPECT_EQ(code, 1);
    EXPECT_EQ(LastDiagnostic(h.Output()),
              "  Error:  " + DiagnosticMessage(static_cast<int>(c.time)));
    return;
  }
  ASSERT_EQ(code, 0) << c.line << "\n" << h.Output();
  EXPECT_EQ(result.Mode, c.mode) << c.line;
  EXPECT_NEAR(result.EventTime, c.time, 1e-9) << c.line;
  EXPECT_EQ(h.Rest(), c.rest);
}

// Must equal the sunset that Harness::SetToday sets, or the SUNSET cases fail.
constexpr double Sunset = 17.2;

// Mode 8 is weekly, 9 adds the security bit of "~", and 15 is a failed condition, which "~" leaves
// alone. "0790" is 7 + 90 / 60 = 8.5, while "2360" reaches 24 and is refused. "SUNSET - 2000"
// gives 17.2 - 33.33 = -16.13, folded to 7.87; the + 48 keeps the expected fmod positive.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeClauses,
    testing::Values(
        TimeCase{"@ 7:30 PM", 8, 19.5, ""}, TimeCase{"~ 7:30 PM", 9, 19.5, ""},
        TimeCase{"AT 1930", 8, 19.5, ""}, TimeCase{"1930 DAILY", 8, 19.5, "DAILY"},
        TimeCase{"@ 0790", 8, 8.5, ""}, TimeCase{"@ 2359", 8, 23 + 59.0 / 60, ""},
        TimeCase{"@ 12 AM", 8, 0, ""}, TimeCase{"@ 12:30 AM", 8, 0.5, ""},
        TimeCase{"@ 12 PM", 8, 12, ""}, TimeCase{"@ 0 PM", 8, 12, ""},
        TimeCase{"@ 6.5 pm", 8, 18.5, ""}, TimeCase{"@ 7 am daily", 8, 7, "DAILY"},
        // Four characters with a point are an hour, not HHMM.
        TimeCase{"@ 10.5 PM", 8, 22.5, ""}, TimeCase{"@ 0730 PM", 8, 7.5, "PM"},
        TimeCase{"@ SUNSET + 30", 8, Sunset + 0.5, ""},
        TimeCase{"@ SUNSET - 1:30", 8, Sunset - 1.5, ""},
        TimeCase{"@ SUNSET + 8:00", 8, Sunset + 8 - 24, ""},
        TimeCase{"@ SUNRISE - 0:45", 8, 5.75, ""}, TimeCase{"@ SUNSET 30", 8, Sunset, "30"},
        TimeCase{"@ SUNSET - 2000", 8, std::fmod(Sunset - 2000.0 / 60 + 48, 24), ""},
        TimeCase{"@ NOW", 8, 20 + 0.0167 + 0.017, ""}, TimeCase{"@ 7 PM IF DARK", 8, 19, ""},
        TimeCase{"@ 7 PM IF LIGHT", 15, 19, ""}, TimeCase{"~ 7 PM IF LIGHT DAILY", 15, 19, "DAILY"},
        // Errors: the number is the diagnostic.
        TimeCase{"# 7 PM", 0, 8, ""}, TimeCase{"@ 7:30", 0, 9, ""},
        TimeCase{"@ 13:00 PM", 0, 7, ""}, TimeCase{"@ 7:75 PM", 0, 7, ""},
        TimeCase{"@ 2400", 0, 7, ""}, TimeCase{"@ 2360", 0, 7, ""}, TimeCase{"@ XYZ PM", 0, 7, ""},
        TimeCase{"@", 0, 7, ""}, TimeCase{"@ 7 - 30 PM", 0, 7, ""}, TimeCase{"@ 7: PM", 0, 7, ""},
        TimeCase{"@ 7 XM", 0, 9, ""}, TimeCase{"@ 12.5", 0, 7, ""},
        TimeCase{"@ SUNSET ~ 5", 0, 10, ""}, TimeCase{"@ SUNSET +", 0, 10, ""},
        TimeCase{"@ SUNSET + 1:", 0, 10, ""},
        // A tab is a blank.
        TimeCase{"@\t7\tPM", 8, 19, ""}));

// 23:59 with the two small additions comes to about 24.017, which folds to 0.017.
TEST(TimeClause, NowJustBeforeMidnightIsATimeOfDay) {
  Harness h;
  h.SetToday(12, 21, 1994, 23, 59);
  Parser& p = h.Line("@ NOW");
  const TimeClause t = ParseTimeClause(p);
  EXPECT_GE(t.EventTime, 0);
  EXPECT_LT(t.EventTime, 24);
  EXPECT_NEAR(t.EventTime, 23 + 59 / 60.0 + 0.0167 + 0.017 - 24, 1e-9);
}

// 1e29 minutes are about 1.7e27 hours, where neighbouring doubles lie more than 24 apart, so
// taking off a day at a time would change nothing; std::fmod gets into range in one step.
TEST(TimeClause, HugeOffsetsFoldIntoOneDayAtOnce) {
  for (const char* line :
       {"~ SUNSET + 99999999999999999999999999999", "@ SUNRISE - 9999999999999999999999:59",
        "@ NOW - 999999999999999999999:999999999999999999"}) {
    Harness h;
    Parser& p = h.Line(line);
    TimeClause t{};
    ASSERT_EQ(ExitCodeOf([&] { t = ParseTimeClause(p); }), 0) << line;
    EXPECT_GE(t.EventTime, 0) << line;
    EXPECT_LT(t.EventTime, 24) << line;
  }
}

TEST(TimeClause, ErrorIsMarkedAfterTheOffendingToken) {
  Harness h;
  Parser& p = h.Line("on @ XYZ PM");
  // Steps onto "on" only, because ParseTimeClause reads the "@" itself.
  p.Next();
  EXPECT_EQ(ExitCodeOf([&] { ParseTimeClause(p); }), 1);
  EXPECT_EQ(h.Output(), "Line #1\non @ XYZ PM\n       <--\n  Error:  time format invalid\n");
}

}  // namespace
}  // namespace kestrel
