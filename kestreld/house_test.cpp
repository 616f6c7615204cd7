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
    setenv("TZ", "UTC", 1);
    tzset();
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
  ASSERT_EQ(house.Save(Path("kestreld.state")), "");
  House again;
  again.Load(Path("kestreld.state"));
  EXPECT_TRUE(again.State(2 * 16 + 2).Known);
  EXPECT_TRUE(again.State(2 * 16 + 2).On);
  EXPECT_EQ(again.State(2 * 16 + 2).Source, "buttons");
  EXPECT_FALSE(again.State(0).Known);
}

}  // namespace
}  // namespace kestrel::hub
