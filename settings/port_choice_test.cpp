/*
 * Checks how settings and COM numbers resolve to devices, using a temporary folder in place of
 * real serial ports. The fixture points the KESTREL_COMn variables at one file that exists and at
 * two paths that do not, so the results do not depend on the machine's hardware. The tests then
 * compare the fields of the PortChoice that comes back.
 */
#include "settings/port_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// COM1 and COM3 are devices that exist, COM2 and COM4 are named but absent; every
// KESTREL_COMn is set here, whatever the environment held.
class PortChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrel-port-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    present_ = dir_ + "/tty0";
    // An empty ordinary file is enough: the tests need a path that exists, not a working serial
    // port.
    std::FILE* file = std::fopen(present_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    setenv("KESTREL_COM1", present_.c_str(), 1);
    setenv("KESTREL_COM2", (dir_ + "/absent1").c_str(), 1);
    setenv("KESTREL_COM3", present_.c_str(), 1);
    setenv("KESTREL_COM4", (dir_ + "/absent3").c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so variables left set would point later tests
    // at a removed folder.
    for (const char* name : {"KESTREL_COM1", "KESTREL_COM2", "KESTREL_COM3", "KESTREL_COM4"}) {
      unsetenv(name);
    }
    fs::remove_all(dir_);
  }

  std::string dir_, present_;
};

TEST_F(PortChoiceTest, ASettingChoosesOneOfTheFourComPortsOrNone) {
  const std::string absent = "No such file or directory";
  struct Case {
    std::uint16_t Address;
    int Index;
    std::string Device;  // below dir_; empty for none
    std::string Problem;
  };
  // Each COM port appears twice, by index and by base address, and both must give the same result.
  // 4 is the first value past the indexes, 0x3F9 lies next to a valid address, and 0xFFFF is the
  // largest the type holds.
  const Case cases[] = {
      {0, 0, "/tty0", ""},
      {0x3F8, 0, "/tty0", ""},
      {1, 1, "/absent1", "COM2 is {dir}/absent1: " + absent},
      {0x2F8, 1, "/absent1", "COM2 is {dir}/absent1: " + absent},
      {2, 2, "/tty0", ""},
      {0x3E8, 2, "/tty0", ""},
      {3, 3, "/absent3", "COM4 is {dir}/absent3: " + absent},
      {0x2E8, 3, "/absent3", "COM4 is {dir}/absent3: " + absent},
      {4, -1, "", "the port address 0004 is not one of COM1..COM4 (nor 03F8, 02F8, 03E8, 02E8)"},
      {0x3F9, -1, "",
       "the port address 03F9 is not one of COM1..COM4 (nor 03F8, 02F8, 03E8, 02E8)"},
      {0xFFFF, -1, "",
       "the port address FFFF is not one of COM1..COM4 (nor 03F8, 02F8, 03E8, 02E8)"},
  };
  for (const Case& c : cases) {
    const PortChoice choice = ChoosePort(c.Address);
    std::string problem = c.Problem;
    // The folder's name is known only at run time, so the table holds "{dir}", five characters, as
    // its placeholder.
    if (const auto at = problem.find("{dir}"); at != std::string::npos) {
      problem.replace(at, 5, dir_);
    }
    EXPECT_EQ(choice.Index, c.Index) << c.Address;
    EXPECT_EQ(choice.Device, c.Device.empty() ? "" : dir_ + c.Device) << c.Address;
    EXPECT_EQ(choice.Problem, problem) << c.Address;
    EXPECT_EQ(choice.Ready(), c.Problem.empty()) << c.Address;
    // DeviceError is set only for a named port whose device is absent; an address that names no
    // port has a Problem but no DeviceError.
    EXPECT_EQ(choice.DeviceError, c.Index >= 0 && !c.Problem.empty() ? absent : "") << c.Address;
  }
}

TEST_F(PortChoiceTest, AComNumberOutsideOneToFourNamesNoPort) {
  for (const int index : {-1, 4, 255}) {
    const PortChoice choice = ChooseComPort(index);
    EXPECT_FALSE(choice.Named()) << index;
    EXPECT_FALSE(choice.Ready()) << index;
    EXPECT_EQ(choice.Device, "") << index;
    EXPECT_EQ(choice.ComName(), "") << index;
  }
  EXPECT_EQ(ChooseComPort(2).ComName(), "COM3");
  EXPECT_EQ(ChooseComPort(2).Device, present_);
}

TEST_F(PortChoiceTest, AnUnsetVariableMeansTheSystemsSerialPort) {
  unsetenv("KESTREL_COM2");
  // Only the name is compared, since whether /dev/ttyS1 exists depends on the machine.
  EXPECT_EQ(ChoosePort(1).Device, "/dev/ttyS1");
}

}  // namespace
}  // namespace kestrel
