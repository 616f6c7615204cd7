#include "cp290/update_plan.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using Kind = PlannedDownload::Kind;

// A1 ON, weekly, every day, at hour:minute.
TimerEvent On(int hour, int minute) {
  TimerEvent event;
  event.SetMode(EventMode::Weekly);
  event.SetDays(0x7F);
  event.SetTime(hour, minute);
  event.SetUnits(UnitBit(1));
  event.SetHouse(HouseCodeTable[0]);
  event.SetFunction(FunctionOn);
  return event;
}
TimerEvent Cancelled(TimerEvent event) {
  event.SetMode(0);
  return event;
}

const TimerEvent A = On(6, 0), B = On(7, 0), C = On(8, 0), D = On(9, 0), X = On(22, 0),
                 Y = On(23, 0);

EventTable Holding(const std::vector<std::pair<int, TimerEvent>>& slots) {
  EventTable table;
  ClearEvents(table);
  for (const auto& [slot, event] : slots) StoreEvent(table, slot, event);
  return table;
}

// What the device holds, or a schedule compiled to, as a count of each event.
std::map<TimerEvent, int> HeldEvents(const EventTable& table) {
  std::map<TimerEvent, int> held;
  for (int slot = 0; slot < 128; ++slot) {
    if (SlotHoldsEvent(table, slot)) ++held[*table.Slots[static_cast<std::size_t>(slot)]];
  }
  return held;
}
std::map<TimerEvent, int> Counted(const std::vector<TimerEvent>& events) {
  std::map<TimerEvent, int> counted;
  for (const TimerEvent& e : events) {
    if (!e.Cancelled()) ++counted[e];
  }
  return counted;
}

// The device taking the first `count` downloads. A cancelled slot reads back as free, or,
// on a device that keeps the bytes, as the event with mode 0.
EventTable Apply(EventTable device, const std::vector<PlannedDownload>& downloads,
                 std::size_t count, bool keepsCancelled) {
  for (std::size_t i = 0; i < count; ++i) {
    const PlannedDownload& d = downloads[i];
    if (d.Event.Cancelled() && !keepsCancelled) {
      FreeSlot(device, d.Slot);
    } else {
      StoreEvent(device, d.Slot, d.Event);
    }
  }
  return device;
}

struct PlanCase {
  const char* name;
  std::vector<std::pair<int, TimerEvent>> device;
  std::vector<TimerEvent> compiled;
  std::vector<PlannedDownload> downloads;
  int kept, loaded, removed;
};
void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name;
}

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, SendsTheFewestDownloads) {
  const PlanCase& c = GetParam();
  const EventTable device = Holding(c.device);
  const UpdatePlan plan = PlanUpdate(device, c.compiled);
  ASSERT_TRUE(plan.Fits);
  ASSERT_EQ(plan.Downloads.size(), c.downloads.size());
  for (std::size_t i = 0; i < c.downloads.size(); ++i) {
    EXPECT_EQ(plan.Downloads[i].What, c.downloads[i].What) << i;
    EXPECT_EQ(plan.Downloads[i].Slot, c.downloads[i].Slot) << i;
    EXPECT_EQ(plan.Downloads[i].Event, c.downloads[i].Event) << i;
  }
  EXPECT_EQ(plan.Kept, c.kept);
  EXPECT_EQ(plan.Loaded, c.loaded);
  EXPECT_EQ(plan.Removed, c.removed);
  EXPECT_EQ(HeldEvents(plan.After), Counted(c.compiled));
  EXPECT_EQ(HeldEvents(Apply(device, plan.Downloads, plan.Downloads.size(), false)),
            Counted(c.compiled));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    ::testing::Values(
        PlanCase{"EmptyDeviceLoadsFromTheLowestSlot",
                 {},
                 {A, B, C},
                 {{Kind::Add, 0, A}, {Kind::Add, 1, B}, {Kind::Add, 2, C}},
                 0,
                 3,
                 0},
        PlanCase{"UnchangedSendsNothing", {{0, A}, {1, B}, {5, C}}, {C, A, B}, {}, 3, 0, 0},
        PlanCase{"ChangedEventTakesTheOldOnesSlot",
                 {{0, A}, {1, B}, {2, C}},
                 {A, D, C},
                 {{Kind::Replace, 1, D}},
                 2,
                 1,
                 1},
        PlanCase{"StrayEventIsCancelled",
                 {{0, A}, {3, X}},
                 {A},
                 {{Kind::Cancel, 3, Cancelled(X)}},
                 1,
                 0,
                 1},
        PlanCase{"NewEventGoesIntoTheLowestFreeSlot",
                 {{0, A}, {2, B}},
                 {A, B, C},
                 {{Kind::Add, 1, C}},
                 2,
                 1,
                 0},
        // Slot 1 holds a cancelled event, as a device that keeps the bytes returns it.
        PlanCase{"CancelledSlotIsFreeAndNotCancelledAgain",
                 {{0, A}, {1, Cancelled(X)}},
                 {A, C},
                 {{Kind::Add, 1, C}},
                 1,
                 1,
                 0},
        PlanCase{"MoreNewEventsThanRemovedOnes",
                 {{0, A}, {1, B}},
                 {A, C, D},
                 {{Kind::Replace, 1, C}, {Kind::Add, 2, D}},
                 1,
                 2,
                 1},
        PlanCase{"MoreRemovedEventsThanNewOnes",
                 {{0, A}, {1, B}, {2, X}, {3, Y}},
                 {A, C},
                 {{Kind::Replace, 1, C},
                  {Kind::Cancel, 2, Cancelled(X)},
                  {Kind::Cancel, 3, Cancelled(Y)}},
                 1,
                 1,
                 3},
        // A full load stores a repeated event once for each time it is compiled.
        PlanCase{"RepeatedEventGetsASlotEachTime", {{0, A}}, {A, A}, {{Kind::Add, 1, A}}, 1, 1, 0},
        PlanCase{"EventHeldTwiceAndCompiledOnceKeepsTheLowestSlot",
                 {{2, A}, {5, A}},
                 {A},
                 {{Kind::Cancel, 5, Cancelled(A)}},
                 1,
                 0,
                 1},
        PlanCase{"EventHeldTwiceAndCompiledTwice", {{2, A}, {5, A}}, {A, A}, {}, 2, 0, 0},
        PlanCase{"CompiledModeZeroIsNoEvent", {{0, A}}, {A, Cancelled(B)}, {}, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Any byte of the record differing makes another event: mode (security, today, tomorrow),
// days, time, units, house and function or level all change what the device does.
TEST(PlanUpdate, EveryByteOfTheRecordTellsEventsApart) {
  for (std::size_t i = 0; i < 8; ++i) {
    TimerEventBytes bytes = A.Bytes();
    bytes[i] = static_cast<std::uint8_t>(i == 0 ? 0x99 : bytes[i] ^ 0x01);
    const TimerEvent changed = TimerEvent::FromBytes(bytes.data());
    const UpdatePlan plan = PlanUpdate(Holding({{4, A}}), {changed});
    ASSERT_EQ(plan.Downloads.size(), 1u) << i;
    EXPECT_EQ(plan.Downloads[0].What, Kind::Replace) << i;
    EXPECT_EQ(plan.Downloads[0].Slot, 4) << i;
  }
}

TEST(PlanUpdate, CancelIsTheHeldEventWithModeZeroAtItsSlot) {
  const UpdatePlan plan = PlanUpdate(Holding({{127, X}}), {});
  ASSERT_EQ(plan.Downloads.size(), 1u);
  TimerEvent cancelled = X;
  cancelled.SetMode(0);
  EXPECT_EQ(plan.Downloads[0].ToFrame().Content, DownloadFrame(127, cancelled).Content);
  EXPECT_EQ(plan.Downloads[0].ToFrame().Content[3], 0x00);
}

TEST(PlanUpdate, MoreThan128EventsDoNotFit) {
  std::vector<TimerEvent> compiled(129, A);
  const EventTable device = Holding({{0, X}});
  const UpdatePlan plan = PlanUpdate(device, compiled);
  EXPECT_FALSE(plan.Fits);
  EXPECT_TRUE(plan.Downloads.empty());
  EXPECT_EQ(plan.After.Slots, device.Slots);

  compiled.pop_back();  // 128 fit, over a device full of other events: no cancel at all
  EventTable full;
  for (int slot = 0; slot < 128; ++slot) StoreEvent(full, slot, On(slot % 24, slot / 24 + 30));
  const UpdatePlan fits = PlanUpdate(full, compiled);
  ASSERT_TRUE(fits.Fits);
  EXPECT_EQ(fits.Downloads.size(), 128u);
  EXPECT_TRUE(std::all_of(fits.Downloads.begin(), fits.Downloads.end(),
                          [](const PlannedDownload& d) { return d.What == Kind::Replace; }));
  EXPECT_EQ(HeldEvents(fits.After), Counted(compiled));
}

// Devices and schedules drawn at random from a small pool of events, so that repeats,
// cancelled slots and full devices all come up. For every plan: as few downloads as any
// plan can have, in the safe order, and wherever the device stops taking them, a plan
// made from what it then holds finishes with exactly the downloads that were left.
TEST(PlanUpdate, StoppedAnywhereAPlanFromTheDeviceFinishesTheJob) {
  std::mt19937 random(12);
  std::vector<TimerEvent> pool;
  for (int i = 0; i < 40; ++i) pool.push_back(On(i % 24, i));
  const auto draw = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 300; ++round) {
    const bool keepsCancelled = round % 2 == 1;
    EventTable device;
    ClearEvents(device);
    const int fill = draw(0, 100);
    for (int slot = 0; slot < 128; ++slot) {
      const int roll = draw(0, 99);
      if (roll >= fill) continue;
      const TimerEvent e = pool[static_cast<std::size_t>(draw(0, 39))];
      StoreEvent(device, slot, roll % 7 == 0 ? Cancelled(e) : e);
    }
    std::vector<TimerEvent> compiled(static_cast<std::size_t>(draw(0, 128)));
    for (TimerEvent& e : compiled) e = pool[static_cast<std::size_t>(draw(0, 39))];

    const UpdatePlan plan = PlanUpdate(device, compiled);
    ASSERT_TRUE(plan.Fits);
    const int heldCount =
        static_cast<int>(std::count_if(device.Slots.begin(), device.Slots.end(),
                                       [&](const auto& s) { return s && !s->Cancelled(); }));
    ASSERT_EQ(plan.Kept + plan.Loaded, static_cast<int>(compiled.size()));
    ASSERT_EQ(plan.Kept + plan.Removed, heldCount);
    // Each load needs a download and each removed event a write to its slot; one
    // download can be both, and only both.
    ASSERT_EQ(plan.Downloads.size(), static_cast<std::size_t>(std::max(plan.Loaded, plan.Removed)));
    ASSERT_TRUE(std::is_sorted(
        plan.Downloads.begin(), plan.Downloads.end(),
        [](const PlannedDownload& a, const PlannedDownload& b) { return a.What < b.What; }));
    ASSERT_EQ(HeldEvents(plan.After), Counted(compiled));
    // One download at most for each slot, so each slot is its old event or its new one.
    std::vector<int> written;
    for (const PlannedDownload& d : plan.Downloads) written.push_back(d.Slot);
    std::sort(written.begin(), written.end());
    ASSERT_EQ(std::adjacent_find(written.begin(), written.end()), written.end());

    for (std::size_t done = 0; done <= plan.Downloads.size(); ++done) {
      const EventTable stopped = Apply(device, plan.Downloads, done, keepsCancelled);
      const UpdatePlan rest = PlanUpdate(stopped, compiled);
      ASSERT_EQ(rest.Downloads.size(), plan.Downloads.size() - done)
          << "round " << round << ", stopped after " << done;
      ASSERT_EQ(HeldEvents(Apply(stopped, rest.Downloads, rest.Downloads.size(), keepsCancelled)),
                Counted(compiled))
          << "round " << round << ", stopped after " << done;
    }
  }
}

}  // namespace
}  // namespace kestrel
