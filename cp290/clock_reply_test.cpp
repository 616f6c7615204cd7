/*
 * Checks which byte of a clock reply lands in which field, that other lengths are refused, and
 * that BaseHouseValid agrees with HouseCodeTable.
 */
#include "cp290/clock_reply.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "cp290/tables.h"

namespace kestrel {
namespace {

TEST(ClockReply, FieldsInTheirPlaces) {
  const auto clock = ParseClockReply({0x01, 0x05, 0x07, 0x04, 0xE0, 0xF0});
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->Status, 0x01);
  EXPECT_EQ(clock->Minute, 5);
  EXPECT_EQ(clock->Hour, 7);
  EXPECT_EQ(clock->DayBits, 4);
  EXPECT_EQ(clock->BaseHouse, 0xE0);  // house B
  EXPECT_TRUE(clock->BaseHouseValid());
}

// Tries an empty reply and the lengths on either side of six.
TEST(ClockReply, OnlyASixByteReplyIsOne) {
  EXPECT_FALSE(ParseClockReply({}));
  EXPECT_FALSE(ParseClockReply({0x01, 0x05, 0x07, 0x04, 0x60}));
  EXPECT_FALSE(ParseClockReply({0x01, 0x05, 0x07, 0x04, 0x60, 0x70, 0x00}));
}

TEST(ClockReply, BaseHouseIsValidOnlyForTheSixteenHouseBytes) {
  int valid = 0;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    ClockReply clock;
    clock.BaseHouse = static_cast<std::uint8_t>(b);
    const bool isHouse =
        std::find(HouseCodeTable.begin(), HouseCodeTable.end(), b) != HouseCodeTable.end();
    EXPECT_EQ(clock.BaseHouseValid(), isHouse) << b;
    // Adds 1 for each byte with a zero low nibble: 0x00, 0x10 and so on to 0xF0.
    valid += clock.BaseHouseValid();
  }
  EXPECT_EQ(valid, 16);
}

}  // namespace
}  // namespace kestrel
