/*
 * Checks the level, text, timer event, slot and module helpers against fixed values, so that a
 * change to an encoding shows up as a concrete wrong byte or string. The plain tests call the
 * helpers directly, several of them from a table of cases, while the slot tests share a fixture
 * that starts each test with a cleared EventTable. There AllocateSlot picks a slot and moves
 * NextSlot, StoreEvent fills the slot and FreeSlot releases it, so the order of calls decides
 * which slot comes next.
 */
#include "cp290/tables.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// The cases fit 15 * (1 - percent / 100): 50 gives 7.5 and rounds to 8, 150 gives -7.5 and rounds
// to -8. A result outside 0..15 is returned as it is, so a caller that needs 4 bits has to mask
// it.
TEST(Percent, LevelsRoundHalfAwayFromZeroAndAreNotReduced) {
  const struct {
    double percent;
    int level;
  } cases[] = {{50, 8}, {33, 10}, {0, 15}, {100, 0}, {150, -8}, {40, 9}, {93.4, 1}};
  for (const auto& c : cases) EXPECT_EQ(LevelFromPercent(c.percent), c.level) << c.percent;
  // In two's complement -8 ends in the bits 1000, so the mask leaves 8.
  EXPECT_EQ(LevelFromPercent(150) & 15, 8);
  // Far outside an int: the low four bits are still those of the exact level,
  // -149999999985 for 1e12 percent.
  EXPECT_EQ(LevelFromPercent(1e12) & 15, 15);
}

// Numbers are padded to two characters and widen for a third digit. Level 1 is 93.33 percent and
// level 8 is 46.67, hence 93 and 47; -0.2 must come out as 0 without a minus sign.
TEST(Percent, FormatsAsTheListingShowsIt) {
  const struct {
    double percent;
    const char* text;
  } cases[] = {{PercentFromLevel(0), "100"},
               {PercentFromLevel(15), " 0"},
               {PercentFromLevel(1), "93"},
               {PercentFromLevel(8), "47"},
               {2.5, " 3"},
               {40, "40"},
               {-0.2, " 0"},
               {150, "150"},
               {7, " 7"}};
  for (const auto& c : cases) EXPECT_EQ(FormatPercent(c.percent), c.text) << c.percent;
}

// On, Off and Fade leave the percent out. The listed form fills 11 characters, trailing space
// included, but Dim at 100 percent takes 12 because the number is not cut. Functions 0 and 15 give
// an empty string, without padding.
TEST(CommandText, EchoAndColumnForms) {
  const struct {
    int function;
    double percent;
    const char* shortText;
    const char* listedText;
  } cases[] = {{FunctionOn, 0, "On ", "On         "},
               {FunctionOff, 50, "Off ", "Off        "},
               {FunctionFade, 0, "Fade ", "Fade       "},
               {FunctionDim, 40, "Dim 40% ", "Dim    40% "},
               {FunctionBright, PercentFromLevel(15), "Bright  0% ", "Bright  0% "},
               {FunctionDim, 100, "Dim 100% ", "Dim    100% "},
               {0, 40, "", ""},
               {15, 40, "", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(ShortCommandText(c.function, c.percent), c.shortText) << c.function;
    EXPECT_EQ(ListedCommandText(c.function, c.percent), c.listedText) << c.function;
  }
}

// The named fields and the 8 bytes the CP290 holds: mode in both nibbles, days, hour,
// minute, units 1..8, units 9..16, house byte, level and function.
TEST(TimerEvent, FieldsAreTheBytesOfTheRecord) {
  TimerEvent e;
  e.SetMode(EventMode::WeeklySecurity);
  e.SetDays(0x41);
  e.SetTime(21, 47);
  // The two bits are 0x4000 and 0x0010; the mask 0x4010 is stored high byte first, as 0x40 and
  // 0x10.
  e.SetUnits(UnitBit(2) | UnitBit(12));
  e.SetHouse(HouseCodeTable[1]);
  e.SetFunction(FunctionDim);
  // The level takes the high nibble and the function the low one, so level 9 with function 5 makes
  // 0x95.
  e.SetLevel(9);
  EXPECT_EQ(e.Bytes(), (TimerEventBytes{0x99, 0x41, 21, 47, 0x40, 0x10, 0xE0, 0x95}));
  EXPECT_EQ(e.Mode(), EventMode::WeeklySecurity);
  EXPECT_TRUE(e.Security());
  EXPECT_FALSE(e.Cancelled());
  EXPECT_EQ(e.Command(), (DirectCommand{0x95, 0xE0, 0x4010}));
  EXPECT_EQ(TimerEvent::FromBytes(e.Bytes()), e);

  // SetCommand has to fill the same bytes as the separate setters, so function and level are read
  // back from the one byte 0x95.
  TimerEvent same;
  same.SetCommand(DirectCommand{0x95, 0xE0, 0x4010});
  EXPECT_EQ(same.Function(), FunctionDim);
  EXPECT_EQ(same.Level(), 9);
  EXPECT_EQ(same.Bytes()[7], 0x95);
  // A level beyond 4 bits keeps its low four, as the byte would.
  same.SetLevel(LevelFromPercent(150));
  EXPECT_EQ(same.Level(), 8);
  same.SetMode(0);
  EXPECT_TRUE(same.Cancelled());
  EXPECT_EQ(same.Bytes()[0], 0x00);
}

// Bytes read from a CP290 go back exactly as they came, whatever they hold: nibbles of
// the mode byte that differ, days with bit 7, times out of range.
TEST(TimerEvent, EveryByteSurvivesTheRoundTrip) {
  // The second record has 0x10 as its mode byte: Mode() reads 0, yet the event is not cancelled.
  // Hour 31 and minute 77 in the first must not be clamped.
  for (const TimerEventBytes& bytes : {TimerEventBytes{0x08, 0xFF, 31, 77, 0xFF, 0xFF, 0x0F, 0xFF},
                                       TimerEventBytes{0x10, 0x80, 0, 0, 0, 0, 0, 0},
                                       TimerEventBytes{0x84, 1, 2, 3, 4, 5, 6, 7}}) {
    const TimerEvent e = TimerEvent::FromBytes(bytes);
    EXPECT_EQ(e.Bytes(), bytes);
    EXPECT_EQ(e.Mode(), bytes[0] & 0x0F);
    EXPECT_EQ(e.Cancelled(), bytes[0] == 0);  // the whole byte, not its mode nibble
    EXPECT_EQ(e.Days(), bytes[1]);
    EXPECT_EQ(e.Hour(), bytes[2]);
    EXPECT_EQ(e.Minute(), bytes[3]);
    EXPECT_EQ(e.Units(), bytes[4] << 8 | bytes[5]);
    EXPECT_EQ(e.House(), bytes[6]);
    EXPECT_EQ(e.Function(), bytes[7] & 0x0F);
    EXPECT_EQ(e.Level(), bytes[7] >> 4);
  }
  // Events differ when any byte does; the order is that of the bytes.
  const TimerEvent low = TimerEvent::FromBytes({0x88, 1, 2, 3, 4, 5, 6, 0x12});
  const TimerEvent high = TimerEvent::FromBytes({0x88, 1, 2, 3, 4, 5, 6, 0x21});
  EXPECT_NE(low, high);
  // Only the last byte differs, 0x12 against 0x21. Comparing the function nibble before the level
  // would turn this order round.
  EXPECT_LT(low, high);
}

// Clears the table before each test, so all slots start free and NextSlot starts at -1.
class EventTableTest : public testing::Test {
 protected:
  void SetUp() override { ClearEvents(table); }
  // Stores the same event whatever the slot, since these tests depend only on which slots are in
  // use.
  void Fill(int slot) {
    StoreEvent(table, slot, TimerEvent::FromBytes({0x88, 0x7F, 7, 30, 0x80, 0, 0x60, 2}));
  }
  EventTable table;
};

TEST_F(EventTableTest, ConsecutiveAllocationsHandOutConsecutiveSlots) {
  EXPECT_EQ(table.NextSlot, -1);
  for (int expected = 0; expected < 3; ++expected) {
    const int slot = AllocateSlot(table);
    EXPECT_EQ(slot, expected);
    EXPECT_EQ(table.NextSlot, expected);
    // The slot is filled before the next allocation, as a caller would do; NextSlot alone records
    // where the last one was handed out.
    Fill(slot);
  }
}

TEST_F(EventTableTest, WrapsToTheLowestFreeSlotAndReportsFull) {
  for (int s = 0; s < 128; ++s) Fill(s);
  FreeSlot(table, 3);
  // The search goes on after slot 5, finds 6 to 127 in use and wraps round to slot 3.
  table.NextSlot = 5;
  EXPECT_EQ(AllocateSlot(table), 3);
  Fill(3);
  // With all 128 slots in use the result is -1, and NextSlot must stay at 3.
  EXPECT_EQ(AllocateSlot(table), -1);
  EXPECT_EQ(table.NextSlot, 3);
}

TEST_F(EventTableTest, FindEventMatchesAllEightBytesAndReturnsTheLowerSlot) {
  const TimerEvent e = TimerEvent::FromBytes({0x88, 0x7F, 7, 30, 0x80, 0, 0x60, 2});
  // The higher slot is stored first, so the answer 4 shows that slot number decides, not the order
  // of storing.
  StoreEvent(table, 9, e);
  StoreEvent(table, 4, e);
  EXPECT_EQ(FindEvent(table, e), 4);
  TimerEvent other = e;
  other.SetTime(7, 31);
  EXPECT_EQ(FindEvent(table, other), -1);
  FreeSlot(table, 4);
  EXPECT_EQ(FindEvent(table, e), 9);
  // A freed slot never matches, even though it held this event.
  FreeSlot(table, 9);
  EXPECT_EQ(FindEvent(table, e), -1);
}

TEST_F(EventTableTest, OutOfRangeSlotsAreIgnored) {
  const TimerEvent e = TimerEvent::FromBytes({0x88, 1, 1, 1, 1, 1, 1, 1});
  StoreEvent(table, 128, e);
  StoreEvent(table, -1, e);
  FreeSlot(table, 500);
  EXPECT_EQ(FindEvent(table, e), -1);
  // A NextSlot beyond the table must not be used as an index; allocation starts again from slot 0.
  table.NextSlot = 900;
  EXPECT_EQ(AllocateSlot(table), 0);
}

TEST_F(EventTableTest, ClearingAUsedTableFreesEverySlotAndForgetsTheUpload) {
  for (int s = 0; s < 128; s += 3) Fill(s);
  // Left at 77, NextSlot would make the next allocation start beyond that slot instead of at 0.
  table.NextSlot = 77;
  table.EventsLoaded = true;
  ClearEvents(table);
  for (int s = 0; s < 128; ++s) EXPECT_TRUE(SlotFree(table, s)) << s;
  EXPECT_EQ(table.NextSlot, -1);
  EXPECT_FALSE(table.EventsLoaded);
  EXPECT_EQ(AllocateSlot(table), 0);
  // The CP290 address of a slot: 8 bytes a slot, the last at 0x03F8.
  EXPECT_EQ(SlotAddress(1), 8);
  EXPECT_EQ(SlotAddress(127), 0x03F8);
}

TEST(ModuleTables, DeclareRefusesADuplicateAndCutsTo80Characters) {
  ModuleTables modules;
  ClearModules(modules);
  EXPECT_TRUE(DeclareModule(modules, 34, "PORCH:FRONT LIGHT"));
  EXPECT_EQ(modules.Names[34], "PORCH:FRONT LIGHT");
  // A refused declaration must leave the first name in place, which the next check confirms.
  EXPECT_FALSE(DeclareModule(modules, 34, "OTHER:X"));
  EXPECT_EQ(modules.Names[34], "PORCH:FRONT LIGHT");
  EXPECT_TRUE(DeclareModule(modules, 0, std::string(100, 'X')));
  EXPECT_EQ(modules.Names[0], std::string(80, 'X'));
  // 79 letters and a two-byte character: the character is kept whole.
  EXPECT_TRUE(DeclareModule(modules, 1, std::string(79, 'X') + "\xc3\x89\xc3\x89"));
  EXPECT_EQ(modules.Names[1], std::string(79, 'X') + "\xc3\x89");
  // Modules are numbered 0 to 255, so 256 is refused.
  EXPECT_FALSE(DeclareModule(modules, 256, "X:Y"));
  ClearModules(modules);
  EXPECT_TRUE(modules.Names[34].empty());
}

TEST(ModuleTables, RecordLastCommandKeepsTheLaterTime) {
  ModuleTables modules;
  ClearModules(modules);
  // The initial time is earlier than the -1.0 recorded below, so that first command replaces the
  // empty one.
  EXPECT_DOUBLE_EQ(modules.State[7].LastTime, -168.1);
  const DirectCommand on{2, 0x60, 0x8000};
  const DirectCommand off{3, 0x60, 0x8000};
  RecordLastCommand(modules, 7, -1.0, on);
  RecordLastCommand(modules, 7, -1.0, off);  // equal time: unchanged
  EXPECT_EQ(modules.State[7].LastCommand, on);
  RecordLastCommand(modules, 7, -5.0, off);  // earlier: unchanged
  EXPECT_EQ(modules.State[7].LastCommand, on);
  RecordLastCommand(modules, 7, 19.0, off);
  EXPECT_EQ(modules.State[7].LastCommand, off);
  EXPECT_DOUBLE_EQ(modules.State[7].LastTime, 19.0);
  // Clearing gives every entry back its initial state.
  ClearModules(modules);
  EXPECT_DOUBLE_EQ(modules.State[7].LastTime, -168.1);
  EXPECT_EQ(modules.State[7].LastCommand, DirectCommand{});
}

TEST(ModuleTables, AddressesAndEncodings) {
  // An index is 16 times the house plus the unit less one: 17 is house B, unit 2, and 255 is house
  // P, unit 16.
  EXPECT_EQ(ModuleAddress(0), "A1");
  EXPECT_EQ(ModuleAddress(17), "B2");
  EXPECT_EQ(ModuleAddress(255), "P16");
  EXPECT_EQ(HouseCodeTable[0], 0x60);
  EXPECT_EQ(HouseCodeTable['M' - 'A'], 0x00);
  // The house code sits in the high nibble, and the two tables must be inverses: A is 0x60, so
  // entry 6 leads back to 0.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(HouseLetterTable[HouseCodeTable[i] >> 4], i);
  // Unit 1 is the top bit: 0x8000, 0x4000, 0x2000 and 0x0800 add up to 0xE800.
  EXPECT_EQ(UnitBit(1) | UnitBit(2) | UnitBit(3) | UnitBit(5), 0xE800);
  EXPECT_EQ(UnitBit(16), 1);
}

}  // namespace
}  // namespace kestrel
