#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/test_support.h"
#include "cp290/event_sink.h"

namespace kestrel {
namespace {

using testing_support::Harness;
using Kind = CollectingSink::Kind;

const std::vector<std::string> Schedule = {
    "Lamps: pair *A1..2", "ON @ 7:30 PM DAILY", "OFF @ 11 PM WEEKDAYS",   "ON",
    "Porch: light *C3",   "ON @ 7 PM DAILY",    "CANCEL ON @ 7 PM DAILY",
};

// The whole schedule into a collecting sink: every event and direct command in the order
// compiled, the CANCEL finding the event compiled before it (the sink holds nothing to read
// back); and the same events in the same slots as the CP290 link gets them.
TEST(Compile, CollectingSinkKeepsWhatTheLinkGets) {
  Harness viaLink;
  viaLink.Source(Schedule);
  ASSERT_EQ(viaLink.Compile(), 0) << viaLink.console.Text();

  Harness collected;
  CollectingSink sink;
  collected.comp.Target = &sink;
  collected.Source(Schedule);
  ASSERT_EQ(collected.Compile(), 0) << collected.console.Text();

  ASSERT_EQ(sink.Entries.size(), 5u);
  const std::vector<Kind> kinds = {Kind::Store, Kind::Store, Kind::Direct, Kind::Store,
                                   Kind::Cancel};
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(sink.Entries[i].What, kinds[i]) << i;
  EXPECT_EQ(sink.Entries[2].Event.House, HouseCodeTable[0]);
  EXPECT_EQ(sink.Entries[2].Event.Units(), UnitBit(1) | UnitBit(2));
  EXPECT_EQ(sink.Entries[2].Event.FunctionLevel, FunctionOn);
  EXPECT_EQ(sink.Entries[4].Slot, sink.Entries[3].Slot);
  EXPECT_EQ(sink.Entries[4].Event, sink.Entries[3].Event);
  // The cancelled event's slot is free again.
  EXPECT_EQ(collected.comp.Events.NextSlot, 2);
  EXPECT_TRUE(collected.comp.Events.EventsLoaded);

  // The link gets the stores as download frames; its CP290 holds no events, so there the
  // CANCEL finds nothing to cancel.
  const auto downloads = viaLink.link.Downloads();
  ASSERT_EQ(downloads.size(), 3u);
  std::size_t store = 0;
  for (const auto& entry : sink.Entries) {
    if (entry.What != Kind::Store) continue;
    EXPECT_EQ(downloads[store].first, entry.Slot);
    EXPECT_EQ(downloads[store].second, entry.Event);
    ++store;
  }
  EXPECT_EQ(viaLink.link.uploads, 1);
}

// One immediate statement: the direct command at once, the event into the first free slot
// after the upload.
TEST(Compile, ImmediateStatements) {
  Harness h;
  CollectingSink sink;
  h.comp.Target = &sink;
  h.Immediate("B2 OFF");
  ASSERT_EQ(h.Compile(), 0);
  h.Immediate("B4 OFF @ 6 AM DAILY");
  ASSERT_EQ(h.Compile(), 0);
  ASSERT_EQ(sink.Entries.size(), 2u);
  EXPECT_EQ(sink.Entries[0].What, Kind::Direct);
  EXPECT_EQ(sink.Entries[0].Event.House, HouseCodeTable[1]);
  EXPECT_EQ(sink.Entries[1].What, Kind::Store);
  EXPECT_EQ(sink.Entries[1].Slot, 0);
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
