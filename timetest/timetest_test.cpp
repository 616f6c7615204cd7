#include "timetest/timetest.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/pacer.h"
#include "platform/program.h"

namespace kestrel::timetest {
namespace {

// A clock reading with the weekday worked out from the date.
platform::LocalTime At(int year, int month, int day, int hour, int minute) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                            std::chrono::day{unsigned(day)}};
  platform::LocalTime t;
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Weekday = static_cast<int>(weekday{sys_days{date}}.c_encoding());
  t.Hour = hour;
  t.Minute = minute;
  t.Second = 42;  // seconds play no part
  return t;
}

struct Case {
  std::vector<std::string> Args;
  platform::LocalTime Now;
  int Expected;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.Args) joined += "[" + a + "]";
    SCOPED_TRACE(joined + " at " + std::to_string(c.Now.Year) + "-" + std::to_string(c.Now.Month) +
                 "-" + std::to_string(c.Now.Day) + " " + std::to_string(c.Now.Hour) + ":" +
                 std::to_string(c.Now.Minute));
    const TimeTestOutcome outcome = EvaluateTimeTest(c.Args, c.Now);
    EXPECT_EQ(outcome.ExitCode, c.Expected);
    EXPECT_EQ(outcome.ErrorLine, "");
  }
}

// 2024-05-13 is a Monday, 2024-05-14 a Tuesday.
const platform::LocalTime Monday803 = At(2024, 5, 13, 8, 3);
const platform::LocalTime Tuesday803 = At(2024, 5, 14, 8, 3);

TEST(TimeTest, TimeWindowIncludesBothEndsAndDoesNotWrapAtMidnight) {
  Check({
      {{}, Monday803, 0},
      {{"8:00"}, At(2024, 5, 13, 7, 44), 0},
      {{"8:00"}, At(2024, 5, 13, 7, 45), 1},
      {{"8:00"}, At(2024, 5, 13, 8, 15), 1},
      {{"8:00"}, At(2024, 5, 13, 8, 16), 0},
      {{"/0:30", "8:00"}, At(2024, 5, 13, 7, 30), 1},
      {{"/0:30", "8:00"}, At(2024, 5, 13, 8, 30), 1},
      {{"/0:30", "8:00"}, At(2024, 5, 13, 8, 31), 0},
      // The option changes the window only for what follows it.
      {{"8:00", "/0:30", "8:00"}, At(2024, 5, 13, 7, 40), 2},
      {{"/1:00", "MONDAY", "9"}, At(2024, 5, 13, 9, 45), 1},
      {{"0:05"}, At(2024, 5, 13, 23, 55), 0},
      {{"23:55"}, At(2024, 5, 13, 0, 5), 0},
      {{"JANUARY", "1", "0:10"}, At(2024, 1, 1, 0, 0), 1},
      {{"JANUARY", "1", "0:10"}, At(2024, 1, 1, 0, 25), 1},
      {{"JANUARY", "1", "0:10"}, At(2023, 12, 31, 23, 55), 0},
  });
}

TEST(TimeTest, FirstMatchingSpecificationNamesTheExitCode) {
  Check({
      {{"MONDAY", "8:00", "TUESDAY", "8:00"}, Tuesday803, 2},
      {{"MONDAY", "8:00", "TUESDAY", "8:00"}, Monday803, 1},
      {{"8:00", "8:00"}, Monday803, 1},
      {{"9:00", "10:00", "8:00"}, Monday803, 3},
      {{"9:00", "10:00"}, Monday803, 0},
      // APRIL is the AM marker of 8:00; 1 is then the time 1:00 and 9:00 a third spec.
      {{"8:00", "APRIL", "1", "9:00"}, At(2024, 4, 1, 8, 0), 1},
      {{"8:00", "APRIL", "1", "9:00"}, At(2024, 6, 1, 1, 0), 2},
      {{"8:00", "APRIL", "1", "9:00"}, At(2024, 4, 1, 9, 0), 3},
  });
}

TEST(TimeTest, WeekdaysMonthsAndAbbreviations) {
  Check({
      {{"monday", "8:00"}, Monday803, 1},
      {{"M", "8:00"}, Monday803, 1},
      {{"TU", "8:00"}, Tuesday803, 1},
      {{"TUESDAY", "8:00"}, Monday803, 0},
      {{"F", "8:00"}, At(2024, 5, 17, 8, 0), 1},  // F is Friday, not February
      {{"FE", "10", "8:00"}, At(2024, 2, 10, 8, 0), 1},
      {{"FE", "10", "8:00"}, At(2024, 3, 10, 8, 0), 0},
      {{"S", "5", "8:00"}, At(2024, 9, 5, 8, 0), 1},  // S is September
      {{"SA", "8:00"}, At(2024, 5, 18, 8, 0), 1},
      {{"MAR", "5", "8:00"}, At(2024, 3, 5, 8, 0), 1},
      {{"MAY", "13", "8:00"}, Monday803, 1},
      {{"MAY", "14", "8:00"}, Monday803, 0},
      {{"DECEMBER", "25", "7PM"}, At(2024, 12, 25, 18, 45), 1},
      {{"DECEMBER", "25", "7PM"}, At(2024, 12, 25, 19, 15), 1},
      {{"DECEMBER", "25", "7PM"}, At(2024, 12, 25, 19, 16), 0},
      {{"DECEMBER", "25", "7PM"}, At(2024, 12, 24, 19, 0), 0},
      {{"MARCH", "0", "8:00"}, At(2024, 3, 17, 8, 0), 1},  // day 0 sets no condition
  });
}

TEST(TimeTest, OrdinalsLastAndIn) {
  Check({
      // Tuesdays of May 2024: 7, 14, 21, 28.
      {{"2ND", "TUESDAY", "IN", "MAY", "10AM"}, At(2024, 5, 14, 10, 0), 1},
      {{"2ND", "TUESDAY", "IN", "MAY", "10AM"}, At(2024, 5, 7, 10, 0), 0},
      {{"2ND", "TUESDAY", "IN", "MAY", "10AM"}, At(2024, 5, 21, 10, 0), 0},
      {{"2ND", "TUESDAY", "IN", "MAY", "10AM"}, At(2024, 6, 11, 10, 0), 0},
      {{"1ST", "MONDAY", "8:00"}, At(2024, 5, 6, 8, 0), 1},
      {{"5TH", "FRIDAY", "8:00"}, At(2024, 5, 31, 8, 0), 1},
      // May 2024 ends on Friday the 31st; its last seven days are 25..31.
      {{"LAST", "FRIDAY", "17:00"}, At(2024, 5, 31, 17, 0), 1},
      {{"LAST", "FRIDAY", "17:00"}, At(2024, 5, 24, 17, 0), 0},
      {{"LAS", "FRIDAY", "IN", "MAY", "17:00"}, At(2024, 5, 31, 17, 0), 1},
      {{"LA", "23:30"}, At(2024, 2, 29, 23, 30), 1},
      {{"LAST", "23:30"}, At(2024, 2, 28, 23, 30), 0},
      {{"LAST", "23:30"}, At(2023, 2, 28, 23, 30), 1},
      {{"LAST", "23:30"}, At(2000, 2, 29, 23, 30), 1},
      {{"LAST", "23:30"}, At(2100, 2, 28, 23, 30), 1},
      {{"LAST", "23:30"}, At(2024, 4, 30, 23, 30), 1},
      {{"15TH", "8:00"}, At(2024, 7, 15, 8, 0), 1},
      {{"15TH", "8:00"}, At(2024, 7, 16, 8, 0), 0},
      {{"2TH", "8:00"}, At(2024, 7, 2, 8, 0), 1},  // any number goes with any suffix
      {{"0TH", "8:00"}, At(2024, 7, 9, 8, 0), 1},  // ordinal 0 sets no condition
      {{"99999999999999999999ST", "8:00"}, At(2024, 7, 9, 8, 0), 0},
      // LAST does not carry into the next spec: on Monday 27 May the second one is tested
      // by the week of the month (4), not by "among the last seven days".
      {{"LAST", "FRIDAY", "17:00", "2ND", "MONDAY", "8:00"}, At(2024, 5, 27, 8, 0), 0},
      {{"LAST", "FRIDAY", "17:00", "2ND", "MONDAY", "8:00"}, At(2024, 5, 13, 8, 0), 2},
  });
}

// With a window of 0 a spec matches only at exactly the time it was read as.
TEST(TimeTest, TimeNotation) {
  struct TimeCase {
    std::vector<std::string> Time;
    int Hour, Minute;
  };
  const std::vector<TimeCase> cases = {
      {{"8"}, 8, 0},
      {{"8PM"}, 20, 0},
      {{"12"}, 12, 0},
      {{"830"}, 8, 30},
      {{"8:30"}, 8, 30},
      {{"0830"}, 8, 30},
      {{"8:75"}, 9, 15},
      {{"8:30:00"}, 8, 30},
      {{"8:30", "pm"}, 20, 30},
      {{"8", "P"}, 20, 0},
      {{"8", "AM"}, 8, 0},
      {{"8XP"}, 20, 0},
      {{"12PM"}, 0, 0},
      {{"12AM"}, 12, 0},
      {{"12:30P"}, 0, 30},
      {{"12:30", "PM"}, 0, 30},
      {{"12:30A"}, 12, 30},
      {{"15PM"}, 0, 0},
      {{"11:59PM"}, 23, 59},
      {{"23:59"}, 23, 59},
      {{"0:00"}, 0, 0},
      {{"08305"}, 13, 5},  // minutes are every digit after the hours: 305
  };
  for (const TimeCase& c : cases) {
    std::vector<std::string> args = {"/0"};
    args.insert(args.end(), c.Time.begin(), c.Time.end());
    SCOPED_TRACE(c.Time[0]);
    EXPECT_EQ(EvaluateTimeTest(args, At(2024, 5, 13, c.Hour, c.Minute)).ExitCode, 1);
    const int later = c.Hour * 60 + c.Minute + 1;
    EXPECT_EQ(EvaluateTimeTest(args, At(2024, 5, 13, later / 60 % 24, later % 60)).ExitCode, 0);
  }
}

TEST(TimeTest, WrongArgumentsWriteTheArgumentAsTypedAndEndWithZero) {
  struct ErrorCase {
    std::vector<std::string> Args;
    std::string Line;
  };
  const std::vector<ErrorCase> cases = {
      {{"25:00"}, "25:00: Time invalid"},
      {{"24:00"}, "24:00: Time invalid"},
      {{"8:5"}, "8:5: Time invalid"},  // two minute digits are needed after the colon
      {{"123456789012345678:00"}, "123456789012345678:00: Time invalid"},
      {{"11:75", "PM"}, "PM: Time invalid"},
      {{"noon"}, "noon: Time expected"},
      {{"-5:00"}, "-5:00: Time expected"},
      {{""}, ": Time expected"},
      {{"/"}, "/: Time expected"},
      {{"/x", "8:00"}, "/x: Time expected"},
      {{"T", "8:00"}, "T: Time expected"},
      {{"MONDAYS", "8:00"}, "MONDAYS: Time expected"},
      {{"mOnday", "mAy", "8:00"}, "mAy: Time expected"},
      {{"MONDAY", "IN", "MAY", "8:00"}, "IN: Time expected"},
      {{"2ND", "MONDAY", "IN", "8:00"}, "8:00: Month name required"},
      {{"2ND", "MONDAY", "IN"}, "IN: Month name required"},
      {{"MARCH", "X", "8:00"}, "X: Date expected"},
      {{"MARCH", "5TH", "8:00"}, "5TH: Date expected"},
      {{"MARCH"}, "MARCH: Date expected"},
      // Running out of arguments before the time: the line names the last one typed.
      {{"MONDAY"}, "MONDAY: Time expected"},
      {{"LAST"}, "LAST: Time expected"},
      {{"1ST"}, "1ST: Time expected"},
      {{"MARCH", "5"}, "5: Time expected"},
      // An error after a match still ends with 0.
      {{"8:00", "25:00"}, "25:00: Time invalid"},
      {{"8:00", "8:30", "QUIT"}, "QUIT: Time expected"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.Line);
    const TimeTestOutcome outcome = EvaluateTimeTest(c.Args, At(2024, 5, 13, 8, 0));
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(outcome.ErrorLine, c.Line);
  }
}

// The program answers these words with its usage or version wherever they stand; that is
// only safe because none of them is an argument that could be taken: in every place where
// an argument is read, each of them ends the test with an error line.
TEST(TimeTest, HelpAndVersionWordsAreNoArgumentAnywhere) {
  const std::vector<std::string> words = {"-h", "-H", "-?", "/?", "/h",
                                          "/H", "-v", "-V", "/v", "/V"};
  const std::vector<std::vector<std::string>> places = {
      {},
      {"MONDAY"},
      {"MAY"},
      {"LAST"},
      {"2ND"},
      {"2ND", "MONDAY", "IN"},
      {"/0:30"},
      {"8:00"},
      {"/1:00"},
      {"8"},
      {"8:00", "MONDAY", "9:00"},
  };
  for (const std::string& word : words) {
    ASSERT_NE(platform::InfoRequestOf(word), platform::InfoRequest::None) << word;
    for (std::vector<std::string> args : places) {
      args.push_back(word);
      args.push_back("8:00");
      std::string joined;
      for (const auto& a : args) joined += "[" + a + "]";
      SCOPED_TRACE(joined);
      const TimeTestOutcome outcome = EvaluateTimeTest(args, At(2024, 5, 13, 8, 0));
      EXPECT_EQ(outcome.ExitCode, 0);
      EXPECT_EQ(outcome.ErrorLine.rfind(word + ": ", 0), 0u) << outcome.ErrorLine;
    }
  }
}

TEST(TimeTest, ErrorLineIsWrittenWithTheTone) {
  platform::RecordingConsole console;
  platform::SilentPacer pacer;
  EXPECT_EQ(RunTimeTest({"8:00", "25:00"}, At(2024, 5, 13, 8, 0), console, pacer), 0);
  EXPECT_EQ(console.Text(), "25:00: Time invalid\n");
  EXPECT_EQ(pacer.Tones, 1);
  EXPECT_EQ(pacer.LastHertz, 440);
  EXPECT_EQ(pacer.Delayed, 400);
}

TEST(TimeTest, MatchWritesNothingAndSoundsNothing) {
  platform::RecordingConsole console;
  platform::SilentPacer pacer;
  EXPECT_EQ(RunTimeTest({"9:00", "8:00"}, At(2024, 5, 13, 8, 0), console, pacer), 2);
  EXPECT_EQ(console.Text(), "");
  EXPECT_EQ(pacer.Tones, 0);
}

}  // namespace
}  // namespace kestrel::timetest
