/*
 * Checks that a DeviceMemory survives being written as text and read back, that bad text is
 * refused, and that the file functions replace, load and report failure. Sample and
 * ExpectSameMemory serve both levels: strings in memory first, then a real file in a directory
 * made and removed around each file test.
 */
#include "cp290sim/state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace kestrel::sim {
namespace {

// Fills slots 0 and 127, the two ends, and puts the clock at a day's last minute, 23 * 60 + 59 =
// 1439. The negative CheckedMinute shows that a sign survives too.
DeviceMemory Sample() {
  DeviceMemory m;
  m.Clear(1797740000.5);
  m.ClockSet = true;
  m.BaseHouse = 0xC0;
  m.ClockDayBits = 0x40;
  m.ClockMinuteOfDay = 23 * 60 + 59;
  m.ClockReference = 1797740123.25;
  m.CheckedMinute = -5;
  m.Slots[0] = {0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02};
  m.Slots[127] = {0x08, 0xFF, 0x17, 0x3B, 0xFF, 0xFF, 0xC0, 0xF5};
  return m;
}

// ClockReference is compared within a thousandth because the text keeps three decimals. Graphics
// is left to GraphicsMemoryRoundTrips.
void ExpectSameMemory(const DeviceMemory& a, const DeviceMemory& b) {
  EXPECT_EQ(a.Slots, b.Slots);
  EXPECT_EQ(a.BaseHouse, b.BaseHouse);
  EXPECT_EQ(a.ClockSet, b.ClockSet);
  EXPECT_EQ(a.ClockDayBits, b.ClockDayBits);
  EXPECT_EQ(a.ClockMinuteOfDay, b.ClockMinuteOfDay);
  EXPECT_NEAR(a.ClockReference, b.ClockReference, 0.001);
  EXPECT_EQ(a.CheckedMinute, b.CheckedMinute);
}

TEST(StateText, RoundTrip) {
  const DeviceMemory m = Sample();
  const std::string text = StateText(m);
  EXPECT_NE(text.find("slot 127 08 FF 17 3B FF FF C0 F5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("clock 40 23:59 1797740123.250\n"), std::string::npos) << text;
  DeviceMemory back;
  std::string error;
  ASSERT_TRUE(ParseState(text, back, error, 0)) << error;
  ExpectSameMemory(back, m);
}

// From the third case on, one bad line follows a complete text with base house C0. Had ParseState
// stored values as it read them, m would hold C0 instead of 10 when that line fails.
TEST(StateText, RejectsBrokenFilesAndKeepsTheMemory) {
  const std::string good = StateText(Sample());
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "empty state file"},
      {"hello\n", "line 1: not a cp290sim state file"},
      {good + "slot 128 88 7F 07 1E 80 00 60 02\n", "slot is N and 8 bytes"},
      {good + "slot 3 88 7F 07 1E 80 00 60\n", "slot is N and 8 bytes"},
      {good + "slot 3 88 7F 07 1E 80 00 60 G2\n", "2 hex digits"},
      {good + "clock 40 24:00 0\n", "clock is DAYBITS HH:MM REFERENCE"},
      {good + "clock 40 07:05 nan\n", "bad clock reference"},
      {good + "clockset 2\n", "clockset is 0 or 1"},
      {good + "volume 11\n", "unknown key"},
  };
  for (const auto& c : cases) {
    DeviceMemory m;
    m.BaseHouse = 0x10;
    std::string error;
    EXPECT_FALSE(ParseState(c.text, m, error, 0)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(m.BaseHouse, 0x10);  // untouched on failure
  }
}

TEST(StateText, CommentsBlankLinesAndCrLf) {
  std::string text =
      "# kept by hand\r\n\r\ncp290sim-state 1\r\nbasehouse E0\r\nslot 4 44 7F 01 02 80 00 E0 "
      "03\r\n";
  DeviceMemory m;
  std::string error;
  ASSERT_TRUE(ParseState(text, m, error, 0)) << error;
  EXPECT_EQ(m.BaseHouse, 0xE0);
  EXPECT_EQ(m.Slots[4][0], 0x44);
  // Slot 4 is the one slot named in the text; a slot left out has FF as its first byte.
  EXPECT_EQ(m.Slots[3][0], 0xFF);
  EXPECT_FALSE(m.ClockSet);
}

TEST(StateText, GraphicsMemoryRoundTrips) {
  DeviceMemory m = Sample();
  m.Graphics[0] = 0x12;
  // Addresses in the text start at 1024, so this byte is at 2047, the eighth of the block at 2040.
  m.Graphics[GraphicsSize - 1] = 0xFE;
  const std::string text = StateText(m);
  EXPECT_NE(text.find("graphics 1024 12 00 00 00 00 00 00 00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("graphics 2040 00 00 00 00 00 00 00 FE\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("graphics 1032"), std::string::npos) << "blocks of 0 are left out";
  DeviceMemory back;
  std::string error;
  ASSERT_TRUE(ParseState(text, back, error, 0)) << error;
  EXPECT_EQ(back.Graphics, m.Graphics);
  // The bytes are valid, so the address is what fails: 8 bytes from 2041 would reach 2048, one
  // past the end.
  EXPECT_FALSE(ParseState(text + "graphics 2041 00 00 00 00 00 00 00 00\n", back, error, 0));
  EXPECT_NE(error.find("graphics is ADDRESS"), std::string::npos) << error;
}

TEST(StateText, WithoutAClockTheClockStartsAtTheHostsLocalTime) {
  // Whatever the time zone, the clock reads the host's local time and day.
  const double now = 1797740000.0;
  const auto t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  DeviceMemory m;
  std::string error;
  ASSERT_TRUE(ParseState("cp290sim-state 1\nclockset 1\n", m, error, now)) << error;
  const DeviceTime read = ClockAt(m, now);
  EXPECT_EQ(read.Hour, local.tm_hour);
  EXPECT_EQ(read.Minute, local.tm_min);
  // tm_wday counts from Sunday as 0, while bit 0 of DayBits is Monday: Sunday gives (0 + 6) % 7 =
  // 6, Monday gives 0.
  EXPECT_EQ(read.DayBits, 1u << ((local.tm_wday + 6) % 7));
  // Events of earlier minutes today are not run on the first tick.
  EXPECT_EQ(m.CheckedMinute, read.MinuteCount);
  // An hour later it reads an hour later.
  EXPECT_EQ(ClockAt(m, now + 3600).Hour, (local.tm_hour + 1) % 24);
}

class StateFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running at the same time out of each other's
    // directory.
    dir = std::filesystem::temp_directory_path() /
          ("cp290sim_state_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(StateFileTest, SaveReplacesWholeAndLoads) {
  const std::string path = (dir / "cp290.state").string();
  // The unnamed stream closes at the end of this statement, so the old content is in the file
  // before the save.
  std::ofstream(path) << "stale content\n";
  std::string error;
  ASSERT_TRUE(SaveStateFile(path, Sample(), error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  DeviceMemory m;
  // Starts at the opposite value, so the check below proves that LoadStateFile sets it.
  bool missing = true;
  ASSERT_TRUE(LoadStateFile(path, m, missing, error, 0)) << error;
  EXPECT_FALSE(missing);
  ExpectSameMemory(m, Sample());
}

TEST_F(StateFileTest, MissingAndUnwritable) {
  DeviceMemory m;
  bool missing = false;
  std::string error;
  EXPECT_FALSE(LoadStateFile((dir / "none").string(), m, missing, error, 0));
  EXPECT_TRUE(missing);
  EXPECT_FALSE(SaveStateFile((dir / "no" / "such" / "dir").string(), m, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrel::sim
