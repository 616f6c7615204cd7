/*
 * Compiles small schedules through the test harness and checks how a section's declaration turns
 * into a name, a house code, a unit mask and a module record. A test gives the harness source
 * lines or an immediate statement, compiles them, then compares the module table, what reached the
 * link and the console text. Names lie at house index times 16 plus unit minus one, and unit 1 is
 * the highest bit of the mask. The module file tests share a fixture that supplies a temporary
 * file and removes it afterwards.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "compiler/test_support.h"
#include "cp290/module_file.h"

namespace kestrel {
namespace {

using testing_support::Harness;
using testing_support::LastDiagnostic;

// C3 lies at 2 * 16 + 3 - 1 = 34 and A1 at 0. Either "#" or "*" ends the description. The blanks
// around "-" vanish because ReadTextUntil puts a blank only between two tokens that are not
// symbols.
TEST(Sections, DeclarationIsListedNamedAndGivesTheStatementsItsAddress) {
  Harness h;
  h.listing = ListingTo::Screen;
  h.Source({"Porch: front light #C3", "ON @ 7 PM DAILY", "Living Room - Lamp 2: Bob's TV *A1",
            "OFF @ 8 PM DAILY"});
  ASSERT_EQ(h.Compile(), 0) << h.Output();
  EXPECT_EQ(h.comp.Modules.Names[34], "PORCH:FRONT LIGHT");
  EXPECT_EQ(h.comp.Modules.Names[0], "LIVING ROOM-LAMP 2:BOB'S TV");
  const auto downloads = h.link.Downloads();
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].second.House(), 0x20);
  EXPECT_EQ(downloads[0].second.Units(), 0x2000);
  EXPECT_EQ(downloads[1].second.House(), 0x60);
  EXPECT_EQ(downloads[1].second.Units(), 0x8000);
  EXPECT_EQ(
      h.Output(),
      "PORCH: FRONT LIGHT (C3)\n    On         at 1900   SUN MON TUE WED THU FRI SAT \n"
      "LIVING ROOM-LAMP 2: BOB'S TV (A1)\n    Off        at 2000   SUN MON TUE WED THU FRI SAT \n");
}

TEST(Sections, GroupAddresses) {
  // "A1..4&9" sets 0xF000 for units 1 to 4 and 0x0080 for unit 9. "A2..2" is accepted because a
  // range may start and end at the same unit.
  const struct {
    std::string address;
    std::uint16_t mask;
  } cases[] = {{"A1..4&9", 0xF080},
               {"A1&3&5", 0xA800},
               {"C1..4&9..12", 0xF0F0},
               {"B16", 0x0001},
               {"A1..16", 0xFFFF},
               {"A2..2", 0x4000},
               {"A05", 0x0800},
               // A unit is a whole number, however many leading zeros it has.
               {"C014", 0x0004},
               {"N010", 0x0040},
               {"C1&003", 0xA000},
               {"A0016", 0x0001},
               {"A001..04", 0xF000}};
  for (const auto& c : cases) {
    Harness h;
    h.listing = ListingTo::Screen;
    h.Source({"Lights:All #" + c.address, "ON @ 7 PM DAILY"});
    ASSERT_EQ(h.Compile(), 0) << c.address << "\n" << h.Output();
    ASSERT_EQ(h.link.Downloads().size(), 1u);
    EXPECT_EQ(h.link.Downloads()[0].second.Units(), c.mask) << c.address;
    EXPECT_EQ(h.Output().substr(0, h.Output().find('\n')), "LIGHTS: ALL (" + c.address + ")");
    // The separators decide this, not the mask: "A2..2" covers one unit but is a group, and a
    // group is not entered in the name table.
    const bool group = c.address.find_first_of("&.") != std::string::npos;
    int named = 0;
    for (const auto& name : h.comp.Modules.Names) named += !name.empty();
    EXPECT_EQ(named, group ? 0 : 1) << c.address;
  }
}

TEST(Sections, DeclarationErrors) {
  // "A4..2" fails because the range runs backwards, while ":#" gets as far as the address because
  // an empty name and description are accepted. For the long row of digits, UnitNumber gives up
  // once the value passes 16, here at 100, so the int cannot overflow.
  const struct {
    std::string declaration;
    int number;
  } cases[] = {{"X:#A 1", 2},
               {"X:#Q1", 3},
               {"X:#A17", 2},
               {"X:#A0", 2},
               {"X:#A4..2", 2},
               {"X:#A1.2", 2},
               {"X:#A1&", 2},
               {"X:#A1&B", 2},
               {"X:# 1", 2},
               {"X:#\\1", 3},
               {"X:#A1X", 2},
               {"X:#A999", 2},
               {"Lamp #A1", 0},
               {"Lamp: desk A1", 1},
               {":#", 2},
               {"X:#A017", 2},
               {"X:#A000", 2},
               {"X:#A1&017", 2},
               {"X:#A000000000000000000000000001000000000000000000000000000000000001", 2}};
  for (const auto& c : cases) {
    Harness h;
    h.Source({c.declaration, "ON", "ON"});
    EXPECT_EQ(h.Compile(), 1) << c.declaration;
    EXPECT_EQ(LastDiagnostic(h.Output()), "  Error:  " + DiagnosticMessage(c.number))
        << c.declaration;
    EXPECT_TRUE(h.link.sent.empty()) << c.declaration;
  }
}

// The mark stands under the last character of the token in error. An error found at the end of a
// line is shown with the next line that is not blank, or with no line when the source has ended.
TEST(Sections, ErrorMarksInTheMiddleAndAtTheEndOfALine) {
  Harness mid;
  mid.Source({"X:#Q1 extra", "ON"});
  EXPECT_EQ(mid.Compile(), 1);
  EXPECT_EQ(mid.Output(),
            "Line #1\nX:#Q1 extra\n    <--\n  Error:  module letter must be \"A\"..\"P\"\n");

  Harness end;
  end.Source({"Lamp #A1", "", "  on @ 7 PM", "ON"});
  EXPECT_EQ(end.Compile(), 1);
  EXPECT_EQ(end.Output(), "Line #3\non @ 7 PM\n <--\n  Error:  missing \":\"\n");

  Harness last;
  last.Source({"X: y *A1", "ON @ 7:30"});
  EXPECT_EQ(last.Compile(), 1);
  EXPECT_EQ(last.Output(), "\n  Error:  expecting \"am\" or \"pm\"\n");
}

// The third section fails at its declaration, before its "ON" is compiled, so two sends remain and
// A5 keeps its first name.
TEST(Sections, DuplicateSingleModules) {
  Harness h;
  h.Source({"One: x *A5", "ON", "Group: x *A1..8", "ON", "Two: y #A5", "ON", "ON"});
  EXPECT_EQ(h.Compile(), 1);
  EXPECT_EQ(LastDiagnostic(h.Output()), "  Error:  duplicate module");
  EXPECT_EQ(h.result.Sends.size(), 2u);  // the group overlapping A5 was fine
  EXPECT_EQ(h.comp.Modules.Names[4], "ONE:X");
}

// After "&" the next word is taken as unit text, so "more" is an error. "please" is put back by
// ReadAddress and left to IgnoreRestOfLine, so the section still compiles.
TEST(Sections, WordsAfterTheAddressAreWarnedAndSkipped) {
  Harness h;
  h.Source({"Porch: light #C3 & more", "ON"});
  ASSERT_EQ(h.Compile(), 1);  // "&" wants a unit
  Harness w;
  w.Source({"Porch: light #C3 please", "ON"});
  ASSERT_EQ(w.Compile(), 0);
  EXPECT_EQ(w.Output(),
            "Line #1\nPorch: light #C3 please\n                      <--\n  Warning:  extra "
            "ignored\nOn ");
}

// CompileStatement puts back a word that is no command and returns false, which leaves that word
// to be read as the start of the next section's name.
TEST(Sections, ALineThatIsNoStatementStartsTheNextSection) {
  Harness h;
  h.Source({"A: x *A1", "ON", "B: y *B2", "OFF", "Last: never compiled *C3"});
  ASSERT_EQ(h.Compile(), 0);
  ASSERT_EQ(h.link.sent.size(), 2u);
  EXPECT_EQ(h.link.sent[1].Content[2], 0xE0);
  // The declaration on the last line is read to its address, but the section returns before
  // DeclareModule, so C3 stays unnamed.
  EXPECT_EQ(h.comp.Modules.Names[2 * 16 + 2], "");

  // A declaration after statements that begins with a statement word is read as a statement.
  Harness s;
  // "On" is taken as the command. As "deck" is not the end of the line, a time is expected there.
  s.Source({"A: x *A1", "ON", "On deck: lamp #A2", "ON"});
  EXPECT_EQ(s.Compile(), 1);
  EXPECT_EQ(LastDiagnostic(s.Output()), "  Error:  time format invalid");
}

// An immediate run returns false after its one statement. A direct command's frame carries the low
// byte of the mask first, so 0xE000 appears as 0x00, 0xE0.
TEST(Sections, ImmediateSectionIsOneStatementWithoutDeclaration) {
  Harness h;
  h.Immediate("A1..3 ON");
  EXPECT_FALSE(CompileModuleSection(h.comp));
  ASSERT_EQ(h.comp.Out.Sends.size(), 1u);
  EXPECT_EQ(FrameOf(h.comp.Out.Sends[0]).Content,
            (std::vector<std::uint8_t>{1, 0x02, 0x60, 0x00, 0xE0}));
  EXPECT_EQ(h.Output(), "A1..3 On ");
}

TEST(Sections, TabsCompileLikeBlanks) {
  const std::vector<std::string> blanks{"Porch: light #C014", "    ON @ 7:30 PM DAILY",
                                        "    OFF @ 11:30 PM WEEKDAYS", "Hall: lamp #A1",
                                        "  DIM 50 @ 6 AM SUNDAY"};
  Harness withBlanks;
  withBlanks.Source(blanks);
  ASSERT_EQ(withBlanks.Compile(), 0) << withBlanks.Output();
  Harness withTabs;
  withTabs.Source({"Porch:\tlight\t#C014", "\tON\t@ 7:30\tPM DAILY",
                   "\t\tOFF @ 11:30 PM\tWEEKDAYS\t", "Hall: lamp #A1", " \tDIM\t50 @ 6 AM SUNDAY"});
  ASSERT_EQ(withTabs.Compile(), 0) << withTabs.Output();
  // The count is fixed first, so that two empty lists cannot pass as equal.
  ASSERT_EQ(withBlanks.link.Downloads().size(), 3u);
  EXPECT_EQ(withTabs.link.Downloads(), withBlanks.link.Downloads());
}

TEST(Sections, ImmediateUnitWithLeadingZero) {
  Harness h;
  h.Immediate("C013 ON");
  EXPECT_FALSE(CompileModuleSection(h.comp));
  ASSERT_EQ(h.comp.Out.Sends.size(), 1u);
  // Unit 13 is bit 3 of the mask, in the low byte.
  EXPECT_EQ(FrameOf(h.comp.Out.Sends[0]).Content[3], 0x08);
  EXPECT_EQ(FrameOf(h.comp.Out.Sends[0]).Content[4], 0x00);
}

class ModuleFileRun : public testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name over the X's, so this must be a writable array; the path is
    // copied from it afterwards.
    char name[] = "/tmp/kestrel_x10dat_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
  }
  void TearDown() override { std::remove(path.c_str()); }
  std::string Contents() const {
    // Binary mode keeps the line ends and zero bytes as they were written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path;
};

// The group leaves no record, and neither does the declaration on the last line, which is not
// compiled.
TEST_F(ModuleFileRun, SingleModulesAreWrittenInOrderGroupsNot) {
  Harness h;
  h.Source({"Porch: front light #C3", "ON", "All: lamps #A1..3", "ON", "Hall:Upstairs hall *B16",
            "OFF", "end: x *P1"});
  ASSERT_EQ(h.Compile(), 0);
  platform::TextWriter file;
  ASSERT_TRUE(file.Create(path));
  WriteModuleFile(file, h.result.ModuleRecords);
  file.Close();
  // The zero bytes are appended as characters because a string built from a literal would stop at
  // the first one.
  const std::string empty = std::string("\r\n\r\n\r\n") + '\0' + '\0' + '\xFF';
  std::string expected = empty;
  expected += std::string("FRONT LIGHT\r\nPORCH\r\nC  3\r\n") + '\x88' + '\x10' + '\xFF';
  expected += std::string("UPSTAIRS HALL\r\nHALL\r\nB 16\r\n") + '\x7C' + '\x10' + '\xFF';
  // One empty record and two modules come before this, so the file holds 256 records in all.
  for (int i = 3; i < 256; ++i) expected += empty;
  EXPECT_EQ(Contents(), expected);
}

// Add mode suppresses the records alone; the module is still declared, so a duplicate would still
// be found.
TEST_F(ModuleFileRun, AddModeWritesNoRecords) {
  Harness h;
  h.comp.Options.AddMode = true;
  h.Source({"Porch: front light #C3", "ON", "end: x *P1"});
  ASSERT_EQ(h.Compile(), 0);
  EXPECT_TRUE(h.result.ModuleRecords.empty());
  EXPECT_EQ(h.comp.Modules.Names[34], "PORCH:FRONT LIGHT");
}

}  // namespace
}  // namespace kestrel
