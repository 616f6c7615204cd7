/*
 * Checks when the CP290's own events may serve as the base of an update, and which frames the
 * update then sends. ReadHeldEvents runs against a fake link: a FallbackCase supplies the clock
 * reply and, where needed, a spoilt upload, and the test looks at the number of uploads and the
 * reason given. The later tests fill an EventTable directly, without a link, to check the frames
 * from UpdateFrames and the order from EventsInSlotOrder.
 */
#include "driver/update.h"

#include <gtest/gtest.h>

#include "cp290/fake_link.h"
#include "cp290/test_events.h"

namespace kestrel {
namespace {

using testing_support::FakeCp290Link;

// Events made here differ only in their time, so nothing else can make two of them unequal.
TimerEvent On(int hour, int minute) {
  return testing_support::DailyEvent(hour, minute,
                                     DirectCommand{FunctionOn, HouseCodeTable[0], UnitBit(1)});
}

// Only the status and the base house byte decide a case; the other fields are the same in all of
// them.
ClockReply Reply(std::uint8_t status, std::uint8_t baseHouse) {
  return ClockReply{status, 0, 20, 4, baseHouse};
}

struct FallbackCase {
  const char* name;
  ClockReply clock;
  std::vector<std::uint8_t> upload;  // empty: a whole, sound upload of slots 0 and 1
  std::string reason;                // empty: the events are read
  bool uploads;
};
void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldEvents : public ::testing::TestWithParam<FallbackCase> {};

// The clock reply decides before the upload, and the upload must be whole and sound.
TEST_P(HeldEvents, ReadOnlyFromADeviceWithTheSettingsBaseHouseAndWholeWhenRead) {
  const FallbackCase& c = GetParam();
  FakeCp290Link link;
  link.SetUploaded({{0, On(6, 0)}, {1, On(7, 0)}});
  if (!c.upload.empty()) link.reply = c.upload;
  const HeldForUpdate held = ReadHeldEvents(c.clock, 0x60, link);
  // A clock reply that already rules out an update must leave the count at 0: the upload is not
  // even asked for.
  EXPECT_EQ(link.uploads, c.uploads ? 1 : 0);
  EXPECT_TRUE(link.sent.empty()) << "reading sends no frame";
  if (c.reason.empty()) {
    ASSERT_TRUE(held.Events);
    EXPECT_EQ(EventsInSlotOrder(*held.Events), (std::vector<TimerEvent>{On(6, 0), On(7, 0)}));
    // The device holds 6:00 and 7:00 and the schedule wants 6:00 and 8:00, so 6:00 is kept, 8:00
    // is loaded and 7:00 is removed.
    const UpdatePlan plan = PlanUpdate(*held.Events, {On(6, 0), On(8, 0)});
    EXPECT_EQ(PlanSummary(plan), "1 events kept, 1 loaded, 1 removed");
  } else {
    EXPECT_FALSE(held.Events);
    EXPECT_EQ(held.FullLoadReason, "Full load instead of an update: " + c.reason);
  }
}

std::vector<std::uint8_t> BadChecksum() {
  std::vector<std::uint8_t> reply = FakeCp290Link::UploadReply({{0, On(6, 0)}});
  // Flipping one bit of the last byte leaves the length right, so the reply is not taken as cut
  // off and fails on its checksum.
  reply.back() ^= 0x01;
  return reply;
}
std::vector<std::uint8_t> CutOff() {
  std::vector<std::uint8_t> reply = FakeCp290Link::UploadReply({{0, On(6, 0)}});
  // Keeping 40 bytes makes the reply end early, which must be reported as a cut-off and not as a
  // wrong checksum.
  reply.resize(40);
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldEvents,
    ::testing::Values(
        FallbackCase{"SameBaseHouse", Reply(1, 0x60), {}, "", true},
        FallbackCase{"OtherBaseHouse",
                     Reply(1, 0xE0),
                     {},
                     "the CP290's base house code is B, the setting's is A",
                     false},
        FallbackCase{"NoHouseByte",
                     Reply(1, 0x07),
                     {},
                     "the CP290 reports no base house code (its byte is 07)",
                     false},
        FallbackCase{"ClockNotSet",
                     Reply(0, 0x60),
                     {},
                     "the CP290's clock was not set (it may have lost its memory)",
                     false},
        FallbackCase{"UploadCutOff", Reply(1, 0x60), CutOff(),
                     "the CP290's events could not be read back (the reply was cut off)", true},
        FallbackCase{"UploadChecksum", Reply(1, 0x60), BadChecksum(),
                     "the CP290's events could not be read back (the reply was damaged: its "
                     "checksum does not match)",
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// The direct commands keep their order; the downloads replaced, added and cancelled come
// after them in the plan's order, and nothing else of the compiled load is sent.
TEST(UpdateFrames, DirectCommandsThenThePlansDownloads) {
  EventTable device;
  ClearEvents(device);
  StoreEvent(device, 0, On(6, 0));
  StoreEvent(device, 1, On(7, 0));
  StoreEvent(device, 2, On(9, 0));
  // Slot 0 already holds 6:00 and needs no download, slot 1 goes from 7:00 to 8:00, and slot 2 has
  // no counterpart in the schedule and is cancelled.
  const UpdatePlan plan = PlanUpdate(device, {On(6, 0), On(8, 0)});
  const Frame direct1 = DirectFrame(FunctionOn, 0x60, UnitBit(1));
  const Frame direct2 = DirectFrame(FunctionOff, 0xE0, UnitBit(2));
  // Slot writes stand between the direct commands here to show that UpdateFrames passes over them:
  // the download for slot 1 comes from the plan.
  const std::vector<Send> load = {
      SlotWrite{0, On(6, 0)}, DirectCommand{FunctionOn, 0x60, UnitBit(1)}, SlotWrite{1, On(8, 0)},
      DirectCommand{FunctionOff, 0xE0, UnitBit(2)}};
  // Cancelling is expected to rewrite the slot with its old 9:00 event in mode 0.
  TimerEvent cancelled = On(9, 0);
  cancelled.SetMode(0);
  std::vector<std::vector<std::uint8_t>> expected = {direct1.Content, direct2.Content,
                                                     DownloadFrame(1, On(8, 0)).Content,
                                                     DownloadFrame(2, cancelled).Content};
  std::vector<std::vector<std::uint8_t>> got;
  for (const Frame& f : UpdateFrames(load, plan)) got.push_back(f.Content);
  EXPECT_EQ(got, expected);
}

TEST(EventsInSlotOrder, PassesOverFreeAndCancelledSlots) {
  EventTable table;
  ClearEvents(table);
  // Slot 5 is filled before slot 2, so the result shows slot order and not the order of storing.
  StoreEvent(table, 5, On(7, 0));
  StoreEvent(table, 2, On(6, 0));
  TimerEvent cancelled = On(9, 0);
  cancelled.SetMode(0);
  StoreEvent(table, 3, cancelled);
  EXPECT_EQ(EventsInSlotOrder(table), (std::vector<TimerEvent>{On(6, 0), On(7, 0)}));
}

}  // namespace
}  // namespace kestrel
