/*
 * Checks the event log from the outside: how a time becomes text, how an event becomes a line, and
 * how lines go into a size-limited file and come back filtered by time. Each test has its own
 * temporary directory and runs in UTC, so the expected strings hold on any machine. The reading
 * tests gather what ReadEventLog hands to the callback into one string, which shows content and
 * order at once. Failures are matched by a part of their message, not by the full text.
 */
#include "hubwire/event_log.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cp290/tables.h"

namespace kestrel::hubwire {
namespace {

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts are in UTC, so the zone is set before any time is formatted; tzset makes
    // the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    // mkdtemp replaces the six X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char pattern[] = "/tmp/kestrel-log-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name)) << text;
  }
  std::string dir_;
};

// Every event has the same moment, so the expected lines differ only after the time.
HouseEvent Event(int house, std::uint16_t units, int function, int level, const char* source) {
  HouseEvent e;
  e.Time = 1797783724;  // 2026-12-20 16:22:04 UTC
  e.House = house;
  e.Units = units;
  e.Function = function;
  e.Level = level;
  e.Source = source;
  return e;
}

TEST_F(LogFiles, TheTimeTextIsTheSameOfALocalTimeAndOfAMoment) {
  // --since builds its text from a local time, the log from a moment: they compare as text.
  struct Case {
    platform::LocalTime At;
    std::int64_t Moment;
    const char* Text;
  } cases[] = {
      {{2026, 12, 20, 0, 16, 22, 4, 0}, 1797783724, "2026-12-20 16:22:04"},
      {{2027, 1, 5, 0, 3, 4, 5, 0}, 1799118245, "2027-01-05 03:04:05"},
      {{2026, 1, 1, 0, 0, 0, 0, 0}, 1767225600, "2026-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogTime(c.At), c.Text);
    EXPECT_EQ(LogTime(c.Moment), c.Text);
  }
}

TEST_F(LogFiles, TheReaderPassesOverWhatIsMissingOrUnreadableAndSaysSo) {
  std::string read;
  const auto collect = [&](const std::string& s) { read += s; };
  EXPECT_TRUE(ReadEventLog(Path("kestreld.log"), "", collect));  // nothing logged yet
  EXPECT_EQ(read, "");
  // An older file that is no regular file: the newer one is still read, and the failure told.
  ASSERT_EQ(::mkfifo(Path("kestreld.log.1").c_str(), 0600), 0);
  Write("kestreld.log", "2026-12-20 16:00:00 A1 On timer\n2026-12-21 08:00:00 A1 Off timer\n");
  // The bound is a date alone and compares as text: "2026-12-20 16:00:00" sorts before
  // "2026-12-21", "2026-12-21 08:00:00" after it, so only the second line comes back.
  const Result<> result = ReadEventLog(Path("kestreld.log"), "2026-12-21", collect);
  ASSERT_FALSE(result);
  EXPECT_NE(result.Failure().Message.find("kestreld.log.1"), std::string::npos);
  EXPECT_EQ(read, "2026-12-21 08:00:00 A1 Off timer\n");
}

TEST_F(LogFiles, EventLinesNameTheModulesAndTheSource) {
  std::array<std::string, 256> names;
  // The index is house * 16 + unit, both counted from 0: 2 * 16 + 2 = 34 is C3.
  names[2 * 16 + 2] = "Porch";
  names[2 * 16 + 4] = "FRONT DOOR";
  names[1 * 16 + 0] = "HALL\rLAMP\x1b[2J";  // control characters that X10.DAT may keep
  // In the expected lines the space, the carriage return and the escape character each become one
  // underscore, so a name stays one word on one line. A16 has no name, and its column is left out.
  // Level 6 is written as 60%, while level -1 leaves the percentage out.
  struct Case {
    HouseEvent Event;
    const char* Line;
  } cases[] = {
      {Event(2, UnitBit(3), FunctionOn, 0, "timer"), "2026-12-20 16:22:04 C3 Porch On timer"},
      {Event(2, UnitBit(3) | UnitBit(5), FunctionDim, 6, "kestrel"),
       "2026-12-20 16:22:04 C3,5 Porch,FRONT_DOOR Dim 60% kestrel"},
      {Event(0, UnitBit(16), FunctionOff, 0, "buttons"), "2026-12-20 16:22:04 A16 Off buttons"},
      {Event(15, UnitBit(1), FunctionBright, -1, "buttons"),
       "2026-12-20 16:22:04 P1 Bright buttons"},
      {Event(1, UnitBit(1), FunctionOn, 0, "timer"),
       "2026-12-20 16:22:04 B1 HALL_LAMP_[2J On timer"},
  };
  for (const Case& c : cases) EXPECT_EQ(EventLine(c.Event, names), c.Line);
}

TEST_F(LogFiles, TheLogRotatesToOneOlderFileAndReadsBackInOrderFromATime) {
  // A line here is 31 characters and a newline: three make 96 bytes, a fourth would make 128 and
  // pass the limit of 100. Two files thus hold six lines at most, and nine force the oldest out.
  EventLog log(Path("kestreld.log"), 100);
  std::string all;
  for (int i = 0; i < 9; ++i) {
    const std::string line = "2026-12-20 16:2" + std::to_string(i) + ":00 A1 On timer";
    ASSERT_TRUE(log.Append(line));
    all += line + "\n";
  }
  // Each file holds at most 100 bytes; only one older file is kept.
  EXPECT_LE(std::filesystem::file_size(Path("kestreld.log")), 100u);
  EXPECT_LE(std::filesystem::file_size(Path("kestreld.log.1")), 100u);
  EXPECT_FALSE(std::filesystem::exists(Path("kestreld.log.2")));
  std::string read;
  EXPECT_TRUE(ReadEventLog(Path("kestreld.log"), "", [&](const std::string& s) { read += s; }));
  EXPECT_EQ(all.substr(all.size() - read.size()), read);  // the newest lines, in order
  std::string since;
  // The bound stops at the minute: "16:28" is the beginning of "16:28:00" and so sorts before it,
  // while "16:27:00" sorts before the bound and is left out.
  EXPECT_TRUE(ReadEventLog(Path("kestreld.log"), "2026-12-20 16:28",
                           [&](const std::string& s) { since += s; }));
  EXPECT_EQ(since, "2026-12-20 16:28:00 A1 On timer\n");
}

TEST_F(LogFiles, ALogThatCannotBeWrittenSaysWhy) {
  // A directory in the log's place makes opening it for writing fail even for root, which a
  // permission bit would not.
  std::filesystem::create_directory(Path("kestreld.log"));
  EventLog log(Path("kestreld.log"), 1000);
  const Result<> appended = log.Append("2026-12-20 16:22:04 A1 On timer");
  ASSERT_FALSE(appended);
  // rfind from position 0 can match only at the very start, so the message must begin with the
  // path.
  EXPECT_EQ(appended.Failure().Message.rfind(Path("kestreld.log") + ": ", 0), 0u);
}

}  // namespace
}  // namespace kestrel::hubwire
