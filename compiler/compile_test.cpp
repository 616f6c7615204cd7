#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/test_support.h"
#include "cp290/sends.h"

namespace kestrel {
namespace {

using testing_support::ExitCodeOf;
using testing_support::Harness;

const std::vector<std::string> Schedule = {
    "Lamps: pair *A1..2", "ON @ 7:30 PM DAILY", "OFF @ 11 PM WEEKDAYS",   "ON",
    "Porch: light *C3",   "ON @ 7 PM DAILY",    "CANCEL ON @ 7 PM DAILY",
};

// The whole schedule's sends: every event and direct command in the order compiled, the
// CANCEL finding the event compiled before it when nothing is read back; and the same
// events in the same slots as the CP290 link gets them.
TEST(Compile, TheSendsAreWhatTheLinkGets) {
  Harness viaLink;
  viaLink.Source(Schedule);
  ASSERT_EQ(viaLink.Compile(), 0) << viaLink.console.Text();

  Harness kept;
  kept.comp.ReadEvents = [](EventTable&) { return std::optional<int>(); };
  kept.Source(Schedule);
  ASSERT_EQ(ExitCodeOf([&] { Compile(kept.comp, kept.input); }), 0) << kept.console.Text();
  const std::vector<Send>& sends = kept.comp.Sends;

  ASSERT_EQ(sends.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<SlotWrite>(sends[0]));
  EXPECT_TRUE(std::holds_alternative<SlotWrite>(sends[1]));
  ASSERT_TRUE(std::holds_alternative<DirectCommand>(sends[2]));
  EXPECT_TRUE(std::holds_alternative<SlotWrite>(sends[3]));
  ASSERT_TRUE(std::holds_alternative<SlotCancel>(sends[4]));
  const auto& direct = std::get<DirectCommand>(sends[2]);
  EXPECT_EQ(direct.House, HouseCodeTable[0]);
  EXPECT_EQ(direct.Units, UnitBit(1) | UnitBit(2));
  EXPECT_EQ(direct.FunctionLevel, FunctionOn);
  EXPECT_EQ(std::get<SlotCancel>(sends[4]).Slot, std::get<SlotWrite>(sends[3]).Slot);
  EXPECT_EQ(std::get<SlotCancel>(sends[4]).Event, std::get<SlotWrite>(sends[3]).Event);
  // The cancelled event's slot is free again.
  EXPECT_EQ(kept.comp.Events.NextSlot, 2);
  EXPECT_TRUE(kept.comp.Events.EventsLoaded);

  // The link gets the writes as download frames; its CP290 holds no events, so there the
  // CANCEL finds nothing to cancel.
  const auto downloads = viaLink.link.Downloads();
  ASSERT_EQ(downloads.size(), 3u);
  std::size_t write = 0;
  for (const Send& send : sends) {
    const auto* slotWrite = std::get_if<SlotWrite>(&send);
    if (slotWrite == nullptr) continue;
    EXPECT_EQ(downloads[write].first, slotWrite->Slot);
    EXPECT_EQ(downloads[write].second, slotWrite->Event);
    ++write;
  }
  EXPECT_EQ(viaLink.link.uploads, 1);
}

// One immediate statement: the direct command at once, the event into the first free slot
// after the upload.
TEST(Compile, ImmediateStatements) {
  Harness h;
  h.Immediate("B2 OFF");
  ASSERT_EQ(ExitCodeOf([&] { Compile(h.comp, h.input); }), 0);
  h.Immediate("B4 OFF @ 6 AM DAILY");
  ASSERT_EQ(ExitCodeOf([&] { Compile(h.comp, h.input); }), 0);
  const std::vector<Send>& sends = h.comp.Sends;
  ASSERT_EQ(sends.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<DirectCommand>(sends[0]));
  EXPECT_EQ(std::get<DirectCommand>(sends[0]).House, HouseCodeTable[1]);
  ASSERT_TRUE(std::holds_alternative<SlotWrite>(sends[1]));
  EXPECT_EQ(std::get<SlotWrite>(sends[1]).Slot, 0);
  EXPECT_EQ(h.Output(), "B2 Off B4  Off        at 0600   SUN MON TUE WED THU FRI SAT \n");
}

TEST(Compile, SourceOfBlankLinesEndsWithExitCode8) {
  for (const std::vector<std::string>& source :
       {std::vector<std::string>{}, std::vector<std::string>{"", "   "}}) {
    Harness h;
    h.Source(source);
    EXPECT_EQ(h.Compile(), 8);
    EXPECT_EQ(h.console.Text().rfind("Configuration failure: EndofLine\nToken=", 0), 0u)
        << h.console.Text();
    EXPECT_EQ(h.link.sent.size(), 0u);
  }
}

}  // namespace
}  // namespace kestrel
