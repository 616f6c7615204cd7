/*
 * Drives PowerFailRestore and ModuleMap with an in-memory console and a fake CP290 link, then
 * compares the whole report text and the frames that reached the link. A test fills the module
 * tables, mostly through Record; RestoreCommands picks the entries to restore from them, and
 * PowerFailRestore prints and sends those. ModuleMap needs the names alone. The expected strings
 * include trailing blanks and empty lines, so a change of column width in the listing shows up
 * here as well.
 */
#include "driver/restore_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cp290/dry_run_link.h"
#include "cp290/fake_link.h"
#include "platform/run_end.h"

namespace kestrel {
namespace {

// googletest builds a new fixture object for each test, so tables, console text and sent frames
// start fresh and no test depends on another's records.
class Reports : public testing::Test {
 protected:
  // Records a latest command for module `index` the way the compiler does: the direct
  // command for that unit alone.
  void Record(int index, int functionCode, int level, const std::string& name = "",
              double time = 10.0) {
    // The index is house times 16 plus unit minus 1. B3 is 18: 18 / 16 = 1 picks the second house,
    // and 18 % 16 + 1 = 3 is the unit.
    const std::uint8_t house = HouseCodeTable[index / 16];
    const std::uint16_t mask = UnitBit(index % 16 + 1);
    modules_.State[index].LastTime = time;
    // The level goes in the high four bits and the function in the low four: dim at level 8
    // becomes 0x85, as the B3 frame below expects. The cast is needed because the shift yields an
    // int, which braces refuse to narrow.
    modules_.State[index].LastCommand =
        DirectCommand{static_cast<std::uint8_t>(level << 4 | functionCode), house, mask};
    modules_.Names[index] = name;
  }

  platform::RecordingConsole console_;
  ModuleTables modules_;
  testing_support::FakeCp290Link link_;
};

// Table indexes, not unit numbers: A10 is 9 because units count from 1 and indexes from 0.
constexpr int A1 = 0, B3 = 18, A10 = 9, P16 = 255;

// The modules are recorded as P16, B3, A1 but expected as A1, B3, P16: the order comes from the
// table index, not from the order of recording. A1 has no name, so a single blank separates its
// address from the command.
TEST_F(Reports, RestoreListsAndSendsEachRecordedModuleInOrder) {
  Record(P16, FunctionOff, 0, "PORCH:FRONT PORCH");
  Record(B3, FunctionDim, 8, "HALL:UPSTAIRS HALL");
  Record(A1, FunctionOn, 0);
  PowerFailRestore(console_, modules_.Names, RestoreCommands(modules_), &link_);
  EXPECT_EQ(console_.Text(),
            "\n"
            "Power fail restore\n"
            "A1 On         \n"
            "B3 HALL:UPSTAIRS HALL Dim    47% \n"
            "P16 PORCH:FRONT PORCH Off        \n"
            "\n");
  const std::vector<std::vector<std::uint8_t>> frames = {
      {1, 0x02, 0x60, 0x00, 0x80},  // A1: house A, unit 1 in the high byte
      {1, 0x85, 0xE0, 0x00, 0x20},  // B3: DIM level 8
      {1, 0x03, 0xC0, 0x01, 0x00},  // P16: unit 16 in the low byte
  };
  EXPECT_EQ(link_.acknowledged, frames);
  for (const Frame& frame : link_.sent) EXPECT_EQ(frame.ChecksumFrom, 2);
}

TEST_F(Reports, RestoreCommandTexts) {
  struct Case {
    int functionCode, level;
    const char* text;
  };
  // The expected percentages fit (15 - level) / 15, rounded: level 8 gives 7/15, 47%, and level 1
  // gives 14/15, 93%. On, off and fade show no percentage, even with a level set, and the codes 0,
  // 7 and 15 give no text, so the line ends after the address and its blank.
  const Case cases[] = {
      {FunctionOn, 0, "On         "},
      {FunctionOff, 3, "Off        "},
      {FunctionFade, 0, "Fade       "},
      {FunctionDim, 8, "Dim    47% "},
      {FunctionDim, 15, "Dim     0% "},
      {FunctionDim, 0, "Dim    100% "},
      {FunctionBright, 1, "Bright 93% "},
      {FunctionBright, 15, "Bright  0% "},
      {0, 0, ""},
      {7, 4, ""},
      {15, 15, ""},
  };
  for (const Case& c : cases) {
    platform::RecordingConsole console;
    // New tables and a new console for each case keep the text of one case out of the next. A
    // LastTime of 0 counts as recorded.
    ModuleTables modules;
    modules.State[A1].LastTime = 0;
    modules.State[A1].LastCommand =
        DirectCommand{static_cast<std::uint8_t>(c.level << 4 | c.functionCode), 0x60, 0x8000};
    // Without a link the report is still written in full; sending is skipped.
    PowerFailRestore(console, modules.Names, RestoreCommands(modules), nullptr);
    EXPECT_EQ(console.Text(), std::string("\nPower fail restore\nA1 ") + c.text + "\n\n")
        << "function " << c.functionCode << " level " << c.level;
  }
}

// The dry link stands in front of the fake one: both frames are kept in it, and none gets through
// to link_.
TEST_F(Reports, RestoreWithNoTransmitWritesTheWholeReportAndSendsNothing) {
  DryRunLink dry(link_);
  Record(B3, FunctionDim, 8, "HALL:UPSTAIRS HALL");
  Record(P16, FunctionOff, 0, "PORCH:FRONT PORCH");
  PowerFailRestore(console_, modules_.Names, RestoreCommands(modules_), &dry);
  EXPECT_EQ(console_.Text(),
            "\nPower fail restore\nB3 HALL:UPSTAIRS HALL Dim    47% \n"
            "P16 PORCH:FRONT PORCH Off        \n\n");
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_EQ(dry.Kept().size(), 2u);
}

// The limit is -168.0 and belongs to the recorded side: -168.1 is left out, -168.0 and -0.5 are
// restored. Negative times are therefore valid records.
TEST_F(Reports, RestoreTakesOnlyEntriesWithARecordedTime) {
  Record(A1, FunctionOn, 0, "NEVER:SET", -168.1);
  Record(B3, FunctionOn, 0, "WEEK:AGO", -168.0);
  Record(P16, FunctionOn, 0, "", -0.5);
  PowerFailRestore(console_, modules_.Names, RestoreCommands(modules_), &link_);
  EXPECT_EQ(console_.Text(), "\nPower fail restore\nB3 WEEK:AGO On         \nP16 On         \n\n");
  EXPECT_EQ(link_.acknowledged.size(), 2u);
}

// A name does not make a module restorable; its LastTime still has the value of an unrecorded
// entry.
TEST_F(Reports, RestoreWithNothingRecordedIsTheHeadingBetweenEmptyLines) {
  modules_.Names[A1] = "LAMP:DESK";
  PowerFailRestore(console_, modules_.Names, RestoreCommands(modules_), &link_);
  EXPECT_EQ(console_.Text(), "\nPower fail restore\n\n");
  EXPECT_TRUE(link_.sent.empty());
}

// Two refusals and then an acceptance make three sends for each command, so two commands give 6
// sent frames and 2 acknowledged ones.
TEST_F(Reports, RestoreRepeatsAnUnacknowledgedCommand) {
  link_.refuseEach = 2;
  Record(A1, FunctionOn, 0);
  Record(B3, FunctionOff, 0);
  PowerFailRestore(console_, modules_.Names, RestoreCommands(modules_), &link_);
  EXPECT_EQ(link_.sent.size(), 6u);
  EXPECT_EQ(link_.acknowledged.size(), 2u);
}

// With more refusals than attempts, the send gives up after FrameAttempts frames and throws, which
// leaves PowerFailRestore before its closing empty line.
TEST_F(Reports, RestoreEndsTheRunWhenTheCp290NeverAcknowledges) {
  link_.refuseEach = 1000;
  Record(A1, FunctionOn, 0);
  try {
    PowerFailRestore(console_, modules_.Names, RestoreCommands(modules_), &link_);
    FAIL() << "the restore returned";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 9);
    EXPECT_NE(end.message.find("a restore command"), std::string::npos) << end.message;
  }
  // The report line was written before the command was sent.
  EXPECT_NE(console_.Text().find("A1 On         \n"), std::string::npos);
  EXPECT_EQ(static_cast<int>(link_.sent.size()), FrameAttempts);
}

TEST_F(Reports, MapNamesStartInColumnSix) {
  modules_.Names[P16] = "PORCH:FRONT PORCH";
  modules_.Names[A10] = "FAN:ATTIC";
  modules_.Names[A1] = "LAMP:DESK";
  ModuleMap(console_, modules_.Names, nullptr);
  EXPECT_EQ(console_.Text(),
            "Module map\n"
            " A1  LAMP:DESK\n"
            "A10  FAN:ATTIC\n"
            "P16  PORCH:FRONT PORCH\n");
  // Row counts from 1 with the heading as row 1, while find counts from 0, so position 5 is column
  // 6.
  EXPECT_EQ(console_.Row(2).find("LAMP"), 5u);
  EXPECT_EQ(console_.Row(3).find("FAN"), 5u);
}

TEST_F(Reports, MapWithNoModulesIsTheHeadingAlone) {
  Record(A1, FunctionOn, 0);  // recorded state without a name is not a declared module
  ModuleMap(console_, modules_.Names, nullptr);
  EXPECT_EQ(console_.Text(), "Module map\n");
}

TEST_F(Reports, MapGoesToTheMapFileAndClosesIt) {
  // The process id in the directory name keeps test processes that run at the same time from
  // sharing a file.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestrel-map-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "MAP.TXT").string();
  platform::TextWriter file;
  ASSERT_TRUE(file.Create(path));
  modules_.Names[B3] = "HALL:UPSTAIRS HALL";
  ModuleMap(console_, modules_.Names, &file);
  // ModuleMap has to close the file itself: the text is read back through a second stream just
  // below, and must be on disk by then.
  EXPECT_FALSE(file.IsOpen());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "Module map\n B3  HALL:UPSTAIRS HALL\n");
  EXPECT_EQ(console_.Text(), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrel
