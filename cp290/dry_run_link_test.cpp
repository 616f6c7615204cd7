/*
 * Passes two changing frames and one clock query through a DryRunLink and checks that only the
 * query reaches the device behind it.
 */
#include "cp290/dry_run_link.h"

#include <gtest/gtest.h>

#include "cp290/clock_query.h"
#include "cp290/fake_link.h"

namespace kestrel {
namespace {

TEST(DryRunLink, ReadsGoThroughAndChangesAreKept) {
  testing_support::FakeCp290Link device;
  // Six bytes, the length QueryClock asks for; the third is the hour.
  device.reply = {1, 30, 14, 4, 0x60, 0};
  DryRunLink dry(device);
  SendUntilAcknowledged(dry, BaseHouseFrame(0x60), "the base house code");
  SendUntilAcknowledged(dry, ClockFrame(5, 7, 1), "the clock");
  const auto clock = QueryClock(dry, 1);
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(clock->Hour, 14);
  EXPECT_TRUE(device.sent.empty()) << "a frame reached the CP290";
  EXPECT_EQ(device.commands, std::vector<std::uint8_t>{4});
  // Stops the test on a wrong count, since the next lines index Kept().
  ASSERT_EQ(dry.Kept().size(), 2u);
  EXPECT_EQ(dry.Kept()[0].Content, BaseHouseFrame(0x60).Content);
  EXPECT_EQ(dry.Kept()[1].Content, ClockFrame(5, 7, 1).Content);
}

}  // namespace
}  // namespace kestrel
