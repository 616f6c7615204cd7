#include "cp290/sends.h"

#include <gtest/gtest.h>

#include "cp290/test_events.h"

namespace kestrel {
namespace {

// Each send is the frame the CP290 takes for it; a cancel writes the slot's event with mode 0.
TEST(Sends, EachIsEncodedAsItsFrame) {
  TimerEvent on;
  on.SetMode(EventMode::Weekly);
  on.SetDays(0x7F);
  on.SetTime(19, 30);
  on.SetUnits(UnitBit(1));
  on.SetHouse(HouseCodeTable[0]);
  on.SetFunction(FunctionOn);
  EXPECT_EQ(on.Bytes()[0], 0x88);
  const std::vector<Frame> frames =
      FramesOf({DirectCommand{0x85, 0xE0, 0x4000}, SlotWrite{3, on}, SlotCancel{3, on}});
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Content, (std::vector<std::uint8_t>{1, 0x85, 0xE0, 0x00, 0x40}));
  EXPECT_EQ(frames[1].Content,
            (std::vector<std::uint8_t>{3, 24, 0, 0x88, 0x7F, 19, 30, 0x80, 0, 0x60, FunctionOn}));
  EXPECT_EQ(frames[2].Content,
            (std::vector<std::uint8_t>{3, 24, 0, 0x00, 0x7F, 19, 30, 0x80, 0, 0x60, FunctionOn}));
  EXPECT_EQ(FrameName(frames[2]), "the cancelling of an event");
  // The checksum starts after the command byte of a direct command and after the address of
  // a download; the base house frame has none.
  EXPECT_EQ(FrameBytes(frames[0]).back(), static_cast<std::uint8_t>(0x85 + 0xE0 + 0x40));
  EXPECT_EQ(FrameBytes(BaseHouseFrame(0x60)).size(), 18u);
}

// What the hub and the tests read back out of the frames a program sent: the slot and the
// event of a download (none for a free slot's mode byte), the command of a direct command.
TEST(Sends, FramesReadBackAsWhatTheySend) {
  const TimerEvent event = testing_support::TestEvent(EventMode::Today, 0, 6, 15, 7);
  const std::optional<SlotDownload> download = DownloadOf(FrameOf(SlotWrite{127, event}));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->Slot, 127);
  EXPECT_EQ(download->Event, event);
  Frame freeing = DownloadFrame(5, event);
  freeing.Content[3] = FreeSlotByte;
  ASSERT_TRUE(DownloadOf(freeing));
  EXPECT_EQ(DownloadOf(freeing)->Slot, 5);
  EXPECT_FALSE(DownloadOf(freeing)->Event);
  EXPECT_EQ(FrameName(freeing), "a timer event");

  const DirectCommand command{0x85, 0xE0, 0x4001};
  EXPECT_EQ(DirectCommandOf(FrameOf(command)), command);
  for (const Frame& other : {BaseHouseFrame(0x60), ClockFrame(5, 7, 4), DownloadFrame(0, event)}) {
    EXPECT_FALSE(DirectCommandOf(other)) << FrameName(other);
  }
  EXPECT_FALSE(DownloadOf(FrameOf(command)));
  EXPECT_FALSE(DownloadOf(Frame{{DownloadCommandByte, 0, 0, 0x88}, 4}));  // cut short
}

}  // namespace
}  // namespace kestrel
