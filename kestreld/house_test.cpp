#include "kestreld/house.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace kestrel::hub {
namespace {

class HouseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // LogTime writes local time, so the expected lines hold only with a fixed zone; tzset makes
    // the change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    // mkdtemp writes the chosen name over the X's, so the pattern must be an array that can be
    // changed.
    char pattern[] = "/tmp/kestreld-house-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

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

TEST_F(HouseFiles, AReportIsATimerEventWhenTheCP290HoldsSuchAnEventElseTheButtons) {
  House house;
  TimerEvent e;
  e.SetMode(EventMode::Weekly);
  e.SetDays(0x7F);
  e.SetTime(19, 30);
  e.SetCommand(DirectCommand{0x65, HouseCodeTable[2], UnitBit(3)});  // C3 DIM level 6
  StoreEvent(house.Events(), 4, e);
  PowerLineReport r;
  r.House = HouseCodeTable[2];
  r.Units = UnitBit(3);
  r.Function = FunctionDim;
  HouseEvent timer = house.FromReport(r, 100);
  EXPECT_EQ(timer.Source, "timer");
  EXPECT_EQ(timer.House, 2);
  EXPECT_EQ(timer.Level, 6);
  r.Function = FunctionOn;
  const HouseEvent buttons = house.FromReport(r, 100);
  EXPECT_EQ(buttons.Source, "buttons");
  EXPECT_EQ(buttons.Level, -1);

  // States follow the events, and survive in the state file.
  house.Apply(timer);
  EXPECT_TRUE(house.State(2 * 16 + 2).On);
  EXPECT_EQ(house.State(2 * 16 + 2).Level, 6);
  house.Apply(buttons);
  EXPECT_EQ(house.State(2 * 16 + 2).Level, -1);
  ASSERT_TRUE(house.Save(Path("kestreld.state")));
  House again;
  ASSERT_TRUE(again.Load(Path("kestreld.state")));
  EXPECT_TRUE(again.State(2 * 16 + 2).Known);
  EXPECT_TRUE(again.State(2 * 16 + 2).On);
  EXPECT_EQ(again.State(2 * 16 + 2).Source, "buttons");
  EXPECT_FALSE(again.State(0).Known);
}

// A module is dimmable once the CP290's events or anyone's command dims it, and stays so
// across a restart without the CP290: the state file keeps it.
TEST_F(HouseFiles, DimmableModulesAreLearnedAndKeptInTheStateFile) {
  House house;
  const auto dimmable = [](const House& h, int index) {
    for (const ModuleInfo& m : h.Modules()) {
      if (m.Index == index) return m.Dimmable;
    }
    return false;
  };
  TimerEvent e;
  e.SetMode(EventMode::Weekly);
  e.SetDays(0x7F);
  e.SetTime(19, 30);
  e.SetCommand(DirectCommand{0x65, HouseCodeTable[2], UnitBit(3)});  // C3 DIM level 6
  StoreEvent(house.Events(), 0, e);
  EXPECT_TRUE(dimmable(house, 2 * 16 + 2));
  // B2 brightened by another program, A1 switched on: only B2 is learned.
  EXPECT_TRUE(house.LearnDimmable(Event(1, UnitBit(2), FunctionBright, 3, "kestrel")));
  EXPECT_FALSE(house.LearnDimmable(Event(1, UnitBit(2), FunctionDim, 5, "buttons")));  // known
  EXPECT_FALSE(house.LearnDimmable(Event(0, UnitBit(1), FunctionOn, -1, "mqtt")));
  house.Apply(Event(0, UnitBit(1), FunctionOn, -1, "mqtt"));
  ASSERT_TRUE(house.Save(Path("kestreld.state")));
  const std::string saved = Read(Path("kestreld.state"));
  EXPECT_NE(saved.find("\ndimmable B2\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\ndimmable C3\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("dimmable A1"), std::string::npos) << saved;

  // Started again, the CP290's events not read: B2 and C3 as they were; A1's state line is
  // still read beside the new lines.
  House again;
  ASSERT_TRUE(again.Load(Path("kestreld.state")));
  EXPECT_TRUE(again.LearnDimmable(Event(2, UnitBit(5), FunctionDim, 1, "buttons")));
  for (int index : {1 * 16 + 1, 2 * 16 + 2}) {
    EXPECT_FALSE(
        again.LearnDimmable(Event(index / 16, UnitBit(index % 16 + 1), FunctionDim, 1, "buttons")))
        << index;
  }
  EXPECT_TRUE(again.State(0).On);
}

}  // namespace
}  // namespace kestrel::hub
