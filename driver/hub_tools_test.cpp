/*
 * Checks ParseSendWords alone, with no hub, port or module file: a table of good commands is
 * compared field by field, then a list of bad ones must each fail with a message. Both loops share
 * the same two named modules.
 */
#include "driver/hub_tools.h"

#include <gtest/gtest.h>

#include "cp290/tables.h"

namespace kestrel {
namespace {

TEST(SendWords, NamesAddressesCommandsAndLevels) {
  std::array<std::string, 256> names;
  // Index 34 is C3 and index 17 is B2; the second name has a space, to test names of more than one
  // word.
  names[2 * 16 + 2] = "PORCH:FRONT PORCH";
  names[1 * 16 + 1] = "FRONT DOOR:THE DOOR";
  struct Case {
    std::vector<std::string> Words;
    int House;
    std::uint16_t Units;
    int Function;
    int Level;
    const char* Shown;
  } cases[] = {
      {{"A1", "ON"}, 0, UnitBit(1), FunctionOn, 0, "A1 On"},
      {{"porch", "dim", "40%"}, 2, UnitBit(3), FunctionDim, 9, "C3 PORCH Dim 40%"},
      {{"Front", "Door", "OFF"}, 1, UnitBit(2), FunctionOff, 0, "B2 FRONT DOOR Off"},
      {{"P16", "BRIGHT", "100"}, 15, UnitBit(16), FunctionBright, 0, "P16 Bright 100%"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto command = ParseSendWords(c.Words, names, error);
    ASSERT_TRUE(command) << error;
    EXPECT_EQ(command->House, c.House);
    EXPECT_EQ(command->Units, c.Units);
    EXPECT_EQ(command->Function, c.Function);
    EXPECT_EQ(command->Level, c.Level);
    EXPECT_EQ(command->Shown, c.Shown);
  }
  // These cover no words, a missing command, units outside 1..16, an unknown module, a missing or
  // too high level, an unknown command and a word left over.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{},
                                             {"A1"},
                                             {"A0", "ON"},
                                             {"A17", "ON"},
                                             {"GARAGE", "ON"},
                                             {"A1", "DIM"},
                                             {"A1", "DIM", "101%"},
                                             {"A1", "FLY"},
                                             {"A1", "ON", "NOW"}}) {
    std::string error;
    EXPECT_FALSE(ParseSendWords(bad, names, error));
    // The option's name must appear in every error text, the usage line included.
    EXPECT_NE(error.find("--send"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kestrel
