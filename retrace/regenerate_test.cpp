/*
 * Checks how event slots become schedule source text, comparing whole output strings so that
 * spacing, line order and block headers are all pinned. Most tests build raw CP290 event bytes,
 * put them into chosen slots of a small table and regenerate the source with default or altered
 * names. The address, default-name and declaration helpers are also tested directly, without a
 * table. Slot numbers matter throughout: they decide the order of events with equal house and
 * units, and free slots shift the numbers in "Multiple:Module" headers.
 */
#include "retrace/regenerate.h"

#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kestrel::retrace {
namespace {

// Unit 1 is the highest bit and unit 16 the lowest, so {1, 3} gives 0xA000. Naming a unit twice
// changes nothing, since the bits are ORed.
std::uint16_t Mask(std::initializer_list<int> units) {
  std::uint16_t mask = 0;
  for (int unit : units) mask |= UnitBit(unit);
  return mask;
}

// The house must be a letter from 'A' to 'P', as it indexes the house code table. The high mask
// byte, with units 1 to 8, goes before the low one. Hour and minute are passed on unchecked so
// that tests can store impossible times. The function sits in the low four bits of the last byte
// and the level in the high four. The default mode 0x88 is weekly without security; 0x99 is weekly
// with it.
TimerEvent Event(char house, std::uint16_t units, int hour, int minute,
                 std::uint8_t functionLevel = FunctionOn, std::uint8_t mode = 0x88,
                 std::uint8_t days = 127) {
  // The bytes as the CP290 holds them, the mode byte and the function-and-level byte as given.
  return TimerEvent::FromBytes(
      {mode, days, static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
       static_cast<std::uint8_t>(units >> 8), static_cast<std::uint8_t>(units & 0xFF),
       HouseCodeTable[static_cast<std::size_t>(house - 'A')], functionLevel});
}

// A table as retrace's upload leaves it.
struct Table {
  EventTable events;
  // Stays -1 until the first Put, and RegenerateSchedule answers a negative value with the "no
  // events" comment.
  int lastUsed = -1;
  // Raises the last used slot but never lowers it, so slots can be filled in any order.
  void Put(int slot, const TimerEvent& e) {
    events.Slots[static_cast<std::size_t>(slot)] = e;
    if (slot > lastUsed) lastUsed = slot;
  }
  // Leaves lastUsed alone: a slot freed below it is still sorted and still counts in the block
  // numbers.
  void Free(int slot) { events.Slots[static_cast<std::size_t>(slot)].reset(); }
  std::string Source(const NameTable& names = DefaultNames()) const {
    return RegenerateSchedule(events, lastUsed, names);
  }
};

TEST(ScheduleAddressText, RunsAndSingleUnits) {
  struct Case {
    char house;
    std::initializer_list<int> units;
    const char* text;
    bool multiple;
  };
  // A run needs two neighbours: units 1 and 3 stay "1&3", while 1, 15 and 16 give "1&15..16". One
  // run anywhere makes the whole address multiple, so the last column is false only where no two
  // units adjoin.
  const Case cases[] = {
      {'A', {1, 2, 3, 5}, "A1..3&5", true},
      {'A', {1, 3}, "A1&3", false},
      {'B', {14, 15, 16}, "B14..16", true},
      {'A', {7}, "A7", false},
      {'P', {16}, "P16", false},
      {'C', {1, 2}, "C1..2", true},
      {'D', {1, 15, 16}, "D1&15..16", true},
      {'E', {1, 3, 5, 7, 9, 11, 13, 15}, "E1&3&5&7&9&11&13&15", false},
      {'F', {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "F1..16", true},
      {'G', {8, 9}, "G8..9", true},  // a run across the two mask bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The function takes a house index counted from 0, hence the subtraction of 'A'.
    EXPECT_EQ(ScheduleAddressText(c.house - 'A', Mask(c.units)), c.text);
    EXPECT_EQ(IsMultipleAddress(Mask(c.units)), c.multiple);
  }
}

TEST(DefaultNames, EachEntryCarriesItsOwnIndex) {
  const NameTable names = DefaultNames();
  EXPECT_EQ(names[0], "Unknown:Unit 0");
  EXPECT_EQ(names[16], "Unknown:Unit 16");
  EXPECT_EQ(names[255], "Unknown:Unit 255");
}

TEST(Regenerate, DefaultNameOfAUnit) {
  Table t;
  // House A is index 0, so unit 6 reads entry 0 * 16 + 6 - 1 = 5 of the names.
  t.Put(0, Event('A', Mask({6}), 7, 30));
  EXPECT_EQ(t.Source(), "Unknown:Unit 5 #A6\n    On @ 0730   Daily\n");
}

TEST(Regenerate, EventsOfOneAddressShareABlockInSlotOrder) {
  Table t;
  for (int slot = 0; slot < 5; ++slot) t.Free(slot);
  // Slot 5 is filled before slot 2 to show that the slot number, not the order of the calls,
  // decides which line comes first. The free slots sort as house M, behind both events.
  t.Put(5, Event('A', Mask({1}), 21, 0, FunctionOff));
  t.Put(2, Event('A', Mask({1}), 6, 15));
  EXPECT_EQ(t.Source(),
            "Unknown:Unit 0 #A1\n"
            "    On @ 0615   Daily\n"
            "    Off @ 2100   Daily\n");
}

// Units 1 and 3 are not neighbours, so A1&3 takes a unit's name instead of a "Multiple:Module"
// number. Both blocks read entry 0, since unit 1 is the lowest in each mask.
TEST(Regenerate, SingleAndGroupAddressesGetBlocksNamedAfterTheLowestUnit) {
  NameTable names = DefaultNames();
  names[0] = "HALL:UPSTAIRS HALL";
  Table t;
  t.Put(0, Event('A', Mask({1}), 7, 0));
  t.Put(1, Event('A', Mask({1, 3}), 8, 0));
  // A1&3 (mask 0xA000) sorts before A1 (0x8000): the higher mask first.
  EXPECT_EQ(t.Source(names),
            "HALL:UPSTAIRS HALL #A1&3\n"
            "    On @ 0800   Daily\n"
            "HALL:UPSTAIRS HALL #A1\n"
            "    On @ 0700   Daily\n");
}

TEST(Regenerate, HousesInLetterOrderThenUnitsAscending) {
  Table t;
  // Sorting by the raw house byte would put this event first. Its letter index is 12, so it comes
  // after B and its name is entry 12 * 16 + 1 - 1 = 192.
  t.Put(0, Event('M', Mask({1}), 1, 0));  // house code 0: the lowest byte, but letter M
  t.Put(1, Event('B', Mask({2}), 2, 0));
  t.Put(2, Event('B', Mask({1}), 3, 0));
  t.Put(3, Event('A', Mask({16}), 4, 0));
  t.Put(4, Event('P', Mask({9}), 5, 0));
  EXPECT_EQ(t.Source(),
            "Unknown:Unit 15 #A16\n    On @ 0400   Daily\n"
            "Unknown:Unit 16 #B1\n    On @ 0300   Daily\n"
            "Unknown:Unit 17 #B2\n    On @ 0200   Daily\n"
            "Unknown:Unit 192 #M1\n    On @ 0100   Daily\n"
            "Unknown:Unit 248 #P9\n    On @ 0500   Daily\n");
}

// The sort gives A1 (slot 2), A2 (slot 1), then the B events from slots 0 and 3. The B block opens
// at position 2, counted from 0, and takes that number; its second event, at position 3, joins the
// block without a new header.
TEST(Regenerate, MultipleAddressIsHeadedWithItsSortedPosition) {
  Table t;
  t.Put(0, Event('B', Mask({14, 15, 16}), 18, 0));
  t.Put(1, Event('A', Mask({2}), 7, 0));
  t.Put(2, Event('A', Mask({1}), 7, 0));
  t.Put(3, Event('B', Mask({14, 15, 16}), 23, 0, FunctionOff));
  EXPECT_EQ(t.Source(),
            "Unknown:Unit 0 #A1\n    On @ 0700   Daily\n"
            "Unknown:Unit 1 #A2\n    On @ 0700   Daily\n"
            "Multiple:Module 2 #B14..16\n    On @ 1800   Daily\n    Off @ 2300   Daily\n");
}

TEST(Regenerate, FreeSlotsCountInTheSortedPositionsButWriteNothing) {
  // Free slots hold 0xFF and then zeros: house byte 0 is M, so they sort at the end of M.
  Table t;
  t.Free(0);
  t.Free(1);
  // Sorted, A1..2 is at position 0, the two free slots are at 1 and 2, and P1..2 is at 3. Dropping
  // free slots before numbering would turn the 3 into a 1.
  t.Put(2, Event('P', Mask({1, 2}), 9, 0));
  t.Put(3, Event('A', Mask({1, 2}), 9, 0));
  EXPECT_EQ(t.Source(),
            "Multiple:Module 0 #A1..2\n    On @ 0900   Daily\n"
            "Multiple:Module 3 #P1..2\n    On @ 0900   Daily\n");
}

TEST(Regenerate, EventLines) {
  struct Case {
    TimerEvent event;
    const char* line;
  };
  // Bit 0 is Monday and bit 6 Sunday, so 0x11 sets Monday and Friday.
  const std::uint8_t monFri = 0x11;
  // Level 0 is 100% and level 15 is 0%, so level 8 gives 7/15, written 47%. A percentage below 10
  // is padded to two characters. Listed days each end in a space, unlike "Daily", "Weekdays" and
  // "Weekends"; bit 7 of the day byte is ignored, so 0xFF is still "Daily". Hours above 23 and
  // minutes above 59 turn the line into a comment that keeps the stored numbers, even three-digit
  // ones.
  const Case cases[] = {
      {Event('A', Mask({1}), 18, 5, FunctionOn, 0x99, monFri), "    On ~1805   Mon Fri \n"},
      {Event('A', Mask({1}), 0, 0, FunctionOff, 0x88, 96), "    Off @ 0000   Weekends\n"},
      {Event('A', Mask({1}), 9, 9, 8 << 4 | FunctionDim, 0x88, 31),
       "    Dim 47% @ 0909   Weekdays\n"},
      {Event('A', Mask({1}), 9, 9, 15 << 4 | FunctionDim), "    Dim  0% @ 0909   Daily\n"},
      {Event('A', Mask({1}), 9, 9, FunctionDim), "    Dim 100% @ 0909   Daily\n"},
      {Event('A', Mask({1}), 9, 9, 1 << 4 | FunctionBright), "    Bright 93% @ 0909   Daily\n"},
      {Event('A', Mask({1}), 23, 59, FunctionFade, 0x99), "    Fade ~2359   Daily\n"},
      {Event('A', Mask({1}), 12, 0, FunctionOn, 0x88, 0x41), "    On @ 1200   Sun Mon \n"},
      {Event('A', Mask({1}), 12, 0, FunctionOn, 0x88, 0x7E),
       "    On @ 1200   Sun Tue Wed Thu Fri Sat \n"},
      {Event('A', Mask({1}), 12, 0, FunctionOn, 0x88, 0xFF), "    On @ 1200   Daily\n"},
      // Nothing a statement could say: kept as a comment so that the file still compiles.
      {Event('A', Mask({1}), 12, 0, 7), "    { Function 7 @ 1200   Daily }\n"},
      {Event('A', Mask({1}), 12, 0, FunctionOn, 0x88, 0), "    { On @ 1200   (no days) }\n"},
      // A time no clock shows, as a CP290's memory may hold it.
      {Event('A', Mask({1}), 7, 75, FunctionOn), "    { On @ 0775   Daily }\n"},
      {Event('A', Mask({1}), 25, 60, FunctionOff, 0x99, 31), "    { Off ~2560   Weekdays }\n"},
      {Event('A', Mask({1}), 24, 0, FunctionOn), "    { On @ 2400   Daily }\n"},
      {Event('A', Mask({1}), 255, 255, FunctionOn), "    { On @ 255255   Daily }\n"},
      {Event('A', Mask({1}), 23, 60, FunctionOn), "    { On @ 2360   Daily }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new table for each case keeps the event alone in slot 0, so the header is the same every
    // time.
    Table t;
    t.Put(0, c.event);
    EXPECT_EQ(t.Source(), std::string("Unknown:Unit 0 #A1\n") + c.line);
  }
}

// A block header is written before the mode is looked at. Slot 0 therefore opens the C4 block
// without adding a line, slot 3 adds its line there, and D4 ends up as a header with nothing below
// it.
TEST(Regenerate, OnlyWeeklyEventsWriteLines) {
  Table t;
  t.Put(0, Event('C', Mask({4}), 22, 0, FunctionOff, 0x44));  // today
  t.Put(1, Event('C', Mask({4}), 22, 0, FunctionOff, 0x33));  // tomorrow, security
  t.Put(2, Event('D', Mask({4}), 22, 0, FunctionOff, 0x22));  // tomorrow, its own block
  t.Put(3, Event('C', Mask({4}), 6, 0, FunctionOn, 0x99));
  EXPECT_EQ(t.Source(),
            "Unknown:Unit 35 #C4\n    On ~0600   Daily\n"
            "Unknown:Unit 51 #D4\n");
}

TEST(Regenerate, EventsWithoutUnitsWriteNothingAndKeepTheBlock) {
  Table t;
  t.Put(0, Event('A', Mask({1}), 7, 0));
  // A mask of 0 is the lowest value and sorts behind A1, so the two real events stay adjacent. The
  // slot is skipped before the block state is touched.
  t.Put(1, Event('A', 0, 8, 0));
  t.Put(2, Event('A', Mask({1}), 9, 0));
  EXPECT_EQ(t.Source(), "Unknown:Unit 0 #A1\n    On @ 0700   Daily\n    On @ 0900   Daily\n");
}

TEST(Regenerate, EmptyAndFullCp290) {
  Table empty;
  // Free does not move lastUsed, so it is still -1 here.
  for (int slot = 0; slot < 128; ++slot) empty.Free(slot);
  EXPECT_EQ(empty.Source(), "{ The CP290 holds no events. }\n");

  Table full;
  // The remainder keeps each hour within 0 to 23, so every slot yields a plain statement line.
  for (int slot = 0; slot < 128; ++slot) full.Put(slot, Event('A', Mask({1}), slot % 24, 0));
  const std::string source = full.Source();
  EXPECT_EQ(source.rfind("Unknown:Unit 0 #A1\n", 0), 0u);
  // The header is 19 characters long, so a search from 20 finds only a second header.
  EXPECT_EQ(source.find(" #", 20), std::string::npos);  // one block for all 128
  std::size_t lines = 0;
  for (char c : source) lines += c == '\n';
  // One header and 128 statement lines.
  EXPECT_EQ(lines, 129u);
}

TEST(Regenerate, ArbitraryBytesStayInsideTheTables) {
  // Whatever a CP290 returns, every byte value indexes only what exists.
  Table t;
  for (int slot = 0; slot < 128; ++slot) {
    TimerEventBytes bytes;
    for (int i = 0; i < 8; ++i)
      bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(slot * 37 + i * 101);
    // A first byte of 0xFF is how the CP290 marks a free slot.
    if (bytes[0] != 0xFF)
      t.events.Slots[static_cast<std::size_t>(slot)] = TimerEvent::FromBytes(bytes);
  }
  // The slots were filled without Put, so the last used slot has to be set by hand.
  t.lastUsed = 127;
  EXPECT_FALSE(t.Source().empty());
  EXPECT_EQ(RegenerateSchedule(t.events, 500, DefaultNames()), t.Source());  // clamped
}

TEST(Regenerate, EventsOfOneBlockFollowTheSlotsNotTheTimes) {
  // Slot 2 holds the later time: the lines must still come in slot order.
  Table t;
  // Five free slots around the events check that the gaps do not disturb the slot order of the
  // lines.
  for (int slot = 0; slot < 5; ++slot) t.Free(slot);
  t.Put(5, Event('A', Mask({1}), 6, 0));
  t.Put(2, Event('A', Mask({1}), 21, 0, FunctionOff));
  EXPECT_EQ(t.Source(),
            "Unknown:Unit 0 #A1\n"
            "    Off @ 2100   Daily\n"
            "    On @ 0600   Daily\n");
}

TEST(Regenerate, EveryDimAndBrightLevelReadsBackAsTheSameLevel) {
  // The percentage written is what the compiler turns back into a level; every one of the
  // 16 levels must survive the rounding both ways.
  for (const auto& [function, word] : {std::pair{FunctionDim, std::string("Dim ")},
                                       std::pair{FunctionBright, std::string("Bright ")}}) {
    for (int level = 0; level < 16; ++level) {
      SCOPED_TRACE(word + std::to_string(level));
      Table t;
      // The level goes into the high four bits, the function into the low four.
      t.Put(0, Event('A', Mask({1}), 9, 9, static_cast<std::uint8_t>(level << 4 | function)));
      const std::string source = t.Source();
      const std::string prefix = "Unknown:Unit 0 #A1\n    " + word;
      ASSERT_EQ(source.rfind(prefix, 0), 0u) << source;
      const std::size_t percentEnd = source.find("% @ 0909   Daily\n", prefix.size());
      ASSERT_NE(percentEnd, std::string::npos) << source;
      // std::stod skips leading spaces, so the padded " 0" of level 15 parses too.
      const double percent = std::stod(source.substr(prefix.size(), percentEnd - prefix.size()));
      // Level 8, for instance, is written as 47, and 47 must come back as 8 although the exact
      // value is 46.67.
      EXPECT_EQ(LevelFromPercent(percent), level) << source;
    }
  }
}

// Every declaration retrace writes reads back as one: the name-table entries that would not.
TEST(DeclarationText, EveryEntryBecomesADeclarationTheCompilerReadsBack) {
  const std::string name80(80, 'N');
  // The entry splits at its first ":"; later ones belong to the description. The statement check
  // takes the whole first word regardless of case, so "off" gets a "_" after its leading spaces
  // while "ONE" and "FADE2" do not. A name starting with another character, such as "-" or a byte
  // above 127, is left alone. The control character literals are split because a hex escape would
  // otherwise swallow the "B" or "C" after it.
  const struct {
    std::string entry;
    std::string declaration;
  } cases[] = {
      {"PORCH:FRONT LIGHT", "PORCH:FRONT LIGHT"},
      {"Unknown:Unit 5", "Unknown:Unit 5"},
      {":", ":"},
      {"A:B:C", "A:B:C"},  // a ":" may stand in the description
      // A name of 80 characters fills the entry: its ":" was cut off.
      {name80, name80 + ":"},
      {std::string(79, 'N') + ":", std::string(79, 'N') + ":"},
      {"NO COLON", "NO COLON:"},
      // "#" or "*" would end the description, "{" would open a comment.
      {"LAMP:NO. #2 *", "LAMP:NO.  2  "},
      {"LAMP {OLD}:DESK {TABLE}", "LAMP (OLD):DESK (TABLE)"},
      {"TAB\tNAME:A\x03"
       "B\x04"
       "C\rD",
       "TAB NAME:A B C D"},
      // A first word that begins a statement would be read as one.
      {"ON DECK:LIGHT", "_ON DECK:LIGHT"},
      {"  off:", "  _off:"},
      {"DIM:X", "_DIM:X"},
      {"CANCEL:X", "_CANCEL:X"},
      {"BRIGHT LIGHTS:", "_BRIGHT LIGHTS:"},
      {"FADE2:X", "FADE2:X"},
      {"ONE:X", "ONE:X"},
      {"DIMMER:X", "DIMMER:X"},
      {"-ON:X", "-ON:X"},
      {"\xC3\x89"
       "TAGE:ON",
       "\xC3\x89"
       "TAGE:ON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(DeclarationText(c.entry), c.declaration);
  }
}

TEST(Regenerate, HeadersOfLongAndStatementLikeNamesReadBack) {
  Table t;
  t.Put(0, Event('A', Mask({1}), 7, 30));
  t.Put(1, Event('A', Mask({2}), 8, 0));
  NameTable names = DefaultNames();
  // Cut to 80 characters, the name leaves no room for a ":", so the header has to supply one.
  names[0] = std::string(85, 'L').substr(0, 80);
  // Needs both repairs: a "_" before "ON", and a space for the "#", which would otherwise end the
  // description ahead of the real address.
  names[1] = "ON DECK:LAMP #1";
  EXPECT_EQ(t.Source(names),
            std::string(80, 'L') +
                ": #A1\n    On @ 0730   Daily\n_ON DECK:LAMP  1 #A2\n    On @ 0800 "
                "  Daily\n");
}

}  // namespace
}  // namespace kestrel::retrace
