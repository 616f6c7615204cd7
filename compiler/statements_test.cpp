/*
 * Compiles short schedule sources and single statements through the test harness and compares what
 * comes out: the frames that reach a fake CP290 link, the event table, the module states and the
 * console or listing text. Clock, options, listing and uploaded events are set on a Harness before
 * Compile, which compiles the whole source first and only then sends, so a source with an error
 * leaves the link empty. Compile returns the exit code, 0 for success, and the later checks read
 * what it left behind. Loops build a new Harness per case, because slots, sent frames and output
 * build up in it.
 */
#include <unistd.h>

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "compiler/test_support.h"
#include "cp290/dry_run_link.h"
#include "cp290/upload.h"

namespace kestrel {
namespace {

using testing_support::Harness;
using testing_support::LastDiagnostic;

using Bytes = std::array<std::uint8_t, 8>;

TEST(Statements, TimedEventsGoToConsecutiveSlotsWithTheirBytes) {
  Harness h;
  h.Source({"Lamps: pair *A1..2", "ON @ 7:30 PM DAILY", "off @ 2300 weekdays"});
  ASSERT_EQ(h.Compile(), 0) << h.Output();
  const auto downloads = h.link.Downloads();
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].first, 0);
  // Day bits run from Monday as 1 to Sunday as 64, so daily is 0x7F and the weekdays below are
  // 1+2+4+8+16 = 0x1F. Units 1 and 2 are the two top bits of the unit map, 0x80 + 0x40 = 0xC0.
  EXPECT_EQ(downloads[0].second.Bytes(), (Bytes{0x88, 0x7F, 19, 30, 0xC0, 0x00, 0x60, 0x02}));
  EXPECT_EQ(downloads[1].first, 1);
  EXPECT_EQ(downloads[1].second.Bytes(), (Bytes{0x88, 0x1F, 23, 0, 0xC0, 0x00, 0x60, 0x03}));
  // The frame on the line: command 3, address 0, the event and the sum of its bytes.
  EXPECT_EQ(FrameBytes(h.link.sent[0]).back(), (0x88 + 0x7F + 19 + 30 + 0xC0 + 0x60 + 0x02) & 0xFF);
  EXPECT_EQ(h.comp.Events.Slots[1], downloads[1].second);
  // NextSlot is the index of the last slot filled, not of the next free one: two events leave 1,
  // and a run that stores no event leaves -1.
  EXPECT_EQ(h.comp.Events.NextSlot, 1);
  EXPECT_EQ(h.link.uploads, 0);  // a full load starts from an empty CP290
  EXPECT_EQ(h.Output(), "..");
}

// The high four bits of the function byte count down from full brightness: 100% gives 0, 50% gives
// 8 and 0% gives 15; for 33%, 67% of 15 is 10.05, so 0xA. The low four bits hold the command, 5
// for DIM and 6 for BRIGHT.
TEST(Statements, DirectCommandsAndTheirLevels) {
  const struct {
    std::string statement;
    std::uint8_t functionLevel;
    std::string shown;
  } cases[] = {
      {"ON", 0x02, "On "},
      {"OFF", 0x03, "Off "},
      {"FADE", 0x04, "Fade "},
      {"DIM 50", 0x85, "Dim 50% "},
      {"DIM 50%", 0x85, "Dim 50% "},
      {"DIM 50 %", 0x85, "Dim 50% "},
      {"DIM 33", 0xA5, "Dim 33% "},
      {"DIM 0", 0xF5, "Dim  0% "},
      {"BRIGHT 100", 0x06, "Bright 100% "},
      {"BRIGHT 6.5", 0xE6, "Bright  7% "},
  };
  for (const auto& c : cases) {
    Harness h;
    h.Source({"Lamps: pair *A1..2", c.statement});
    ASSERT_EQ(h.Compile(), 0) << c.statement << "\n" << h.Output();
    ASSERT_EQ(h.link.sent.size(), 1u) << c.statement;
    // A direct command carries the unit map low byte first, 0x00 then 0xC0, the reverse of its
    // order in a timed event.
    EXPECT_EQ(h.link.sent[0].Content,
              (std::vector<std::uint8_t>{1, c.functionLevel, 0x60, 0x00, 0xC0}))
        << c.statement;
    EXPECT_EQ(h.Output(), c.shown) << c.statement;
    // A command without a time takes no slot in the event table.
    EXPECT_EQ(h.comp.Events.NextSlot, -1);
  }
}

TEST(Statements, DimWithoutANumberIsError19) {
  Harness h;
  h.Source({"Lamps: pair *A1..2", "DIM HALF"});
  EXPECT_EQ(h.Compile(), 1);
  EXPECT_EQ(LastDiagnostic(h.Output()), "  Error:  dimmer value invalid");
  EXPECT_TRUE(h.link.sent.empty());
}

// A level above 100 % would reach the CP290 as its low four bits (150 % as 47 %): an error,
// marked under the number, whether the statement is timed or not.
TEST(Statements, ALevelAbove100PercentIsError20) {
  // 4294967296 is 2 to the 32nd: cut to 32 bits before the range check it would become 0 and pass
  // as a valid level.
  const struct {
    std::string statement;
    std::size_t blanks;  // before the "<--" under the number's last character
  } cases[] = {
      {"DIM 150%", 6},
      {"DIM 100000 %", 9},
      {"BRIGHT 4294967296 %", 16},
      {"DIM 100.5 @ 7 PM DAILY", 8},
      {"BRIGHT 101 @ 0630 WEEKDAYS", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    Harness h;
    h.Source({"Lamps: pair *A1..2", c.statement});
    EXPECT_EQ(h.Compile(), 1);
    EXPECT_EQ(LastDiagnostic(h.Output()), "  Error:  dimmer value above 100%");
    const std::string shown =
        "Line #2\n" + c.statement + "\n" + std::string(c.blanks, ' ') + "<--\n";
    EXPECT_NE(h.Output().find(shown), std::string::npos) << h.Output();
    EXPECT_TRUE(h.link.sent.empty());
  }
  // 100 % itself is the brightest level.
  Harness h;
  h.Source({"Lamps: pair *A1..2", "BRIGHT 100.0 %"});
  EXPECT_EQ(h.Compile(), 0) << h.Output();
}

struct ListingCase {
  std::string statement;
  int hour, minute;  // the clock when compiling
  std::string line;
};

// NOW adds 0.017 hour, just over a minute, and the listed minute is rounded up: 20:00 becomes
// 20:01.02 and shows 2002. At 23:45, NOW + 30 reaches 24:16.02, which folds to 0:16.02 and shows
// 0017 tomorrow. OFF @ 11 PM has no day clause, so it is today at 22:00 but tomorrow at 23:30,
// when 23:00 has passed.
TEST(Statements, ListingLines) {
  const ListingCase cases[] = {
      {"ON @ 7:30 PM DAILY", 20, 0, "    On         at 1930   SUN MON TUE WED THU FRI SAT "},
      {"DIM 40 @ 6:30 AM WEEKDAYS", 20, 0, "    Dim    40% at 0630       MON TUE WED THU FRI     "},
      {"BRIGHT 100 @ 0600 SA SU", 20, 0, "    Bright 100% at 0600   SUN                     SAT "},
      {"OFF @ 11 PM", 22, 0, "    Off        at 2300   Today"},
      {"OFF @ 11 PM", 23, 30, "    Off        at 2300   Tomorrow"},
      {"FADE @ 1 AM TOMORROW", 20, 0, "    Fade       at 0100   Tomorrow"},
      // A time from NOW that runs past midnight comes tomorrow, TODAY or not.
      {"ON @ NOW TODAY", 20, 0, "    On         at 2002   Today"},
      {"ON @ NOW TODAY", 23, 59, "    On         at 0001   Tomorrow"},
      {"ON @ NOW + 30 TODAY", 23, 45, "    On         at 0017   Tomorrow"},
      {"ON @ NOW", 23, 59, "    On         at 0001   Tomorrow"},
  };
  for (const auto& c : cases) {
    Harness h;
    // Replaces the 20:00 set by the constructor. NOW, Today and Tomorrow are worked out from this
    // clock during Compile, so it has to be set first.
    h.SetToday(12, 21, 1994, c.hour, c.minute);
    h.listing = ListingTo::Screen;
    h.Source({"Porch: front light *C3", c.statement});
    ASSERT_EQ(h.Compile(), 0) << c.statement << "\n" << h.Output();
    EXPECT_EQ(h.Output(), "PORCH: FRONT LIGHT (C3)\n" + c.line + "\n") << c.statement;
  }
}

TEST(Statements, ListingToAFileLeavesDotsOnTheConsole) {
  Harness h;
  h.listing = ListingTo::File;
  h.Source({"Porch: front light *C3", "ON @ 7 PM DAILY", "OFF @ 8 PM DAILY"});
  ASSERT_EQ(h.Compile(), 0);
  // The console gets one dot per event and no heading; the text lines are in result.Listing
  // instead.
  EXPECT_EQ(h.Output(), "..");
  EXPECT_EQ(h.result.Listing,
            (std::vector<std::string>{"PORCH: FRONT LIGHT (C3)",
                                      "    On         at 1900   SUN MON TUE WED THU FRI SAT ",
                                      "    Off        at 2000   SUN MON TUE WED THU FRI SAT "}));
}

TEST(Statements, SecurityMinuteWandersWithinTheHour) {
  std::set<int> minutes;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    Harness h;
    // The largest product, 60 * 35791394 = 2147483640, stays just below 2 to the 31st, so the
    // seeds do not wrap and remain distinct.
    h.comp.Random.seed(seed * 35791394u);  // spread over the generator's range
    h.listing = ListingTo::Screen;
    h.Source({"X: y *B3", "ON ~ 7:50 PM DAILY"});
    ASSERT_EQ(h.Compile(), 0);
    const auto downloads = h.link.Downloads();
    ASSERT_EQ(downloads.size(), 1u);
    const TimerEvent& e = downloads[0].second;
    EXPECT_EQ(e.Bytes()[0], 0x99);
    EXPECT_EQ(e.Hour(), 19);
    // The minute may fall up to five before the stated 50, but must not carry into the next hour,
    // which is why the hour is checked to be 19.
    EXPECT_TRUE((e.Minute() >= 50 && e.Minute() <= 59) || (e.Minute() >= 45 && e.Minute() <= 49))
        << e.Minute();
    minutes.insert(e.Minute());
    // The listing shows the minute that was sent.
    char expected[64];
    // Stops at SUN because the output is searched for this piece, not compared as a whole.
    std::snprintf(expected, sizeof expected, "    On           ~19%02d   SUN", e.Minute());
    EXPECT_NE(h.Output().find(expected), std::string::npos) << h.Output();
  }
  // The range 45 to 49 holds only five values, so a sixth also shows that minutes from 50 on are
  // drawn.
  EXPECT_GT(minutes.size(), 5u);  // the minute is really drawn
}

TEST(Statements, SecurityEventTodayListing) {
  Harness h;
  h.SetToday(12, 21, 1994, 22, 0);
  h.listing = ListingTo::Screen;
  h.Source({"X: y *A1", "OFF ~ 10:40 PM"});
  ASSERT_EQ(h.Compile(), 0);
  const TimerEvent e = h.link.Downloads().at(0).second;
  EXPECT_EQ(e.Bytes()[0], 0x55);
  // An event without a day clause still carries all seven day bits; the mode byte, 0x55 here
  // against 0x99 for the daily security event, tells the two apart.
  EXPECT_EQ(e.Days(), 127);
  EXPECT_EQ(h.Output(),
            "X: Y (A1)\n    Off          ~22" + std::to_string(e.Minute()) + "   Today\n");
}

// The harness date is 12/21 with sunset at 17.2, or 17:12. So 7 PM is not light, 12/20 is already
// over and 12/30 is nine days off. A false condition turns the event's mode to None, and the
// statement still compiles without an error.
TEST(Statements, NoEventForAFalseConditionOrNoDays) {
  for (const char* statement : {"ON @ 7 PM IF LIGHT DAILY", "ON @ 7 PM DAILY UNTIL 12/20",
                                "ON @ 7 PM ON 12/30", "ON @ 7 PM IF VACATION TODAY"}) {
    for (bool listing : {false, true}) {
      Harness h;
      h.listing = listing ? ListingTo::Screen : ListingTo::None;
      h.Source({"X: y *A1", statement});
      ASSERT_EQ(h.Compile(), 0) << statement;
      EXPECT_TRUE(h.link.sent.empty()) << statement;
      EXPECT_EQ(h.comp.Events.NextSlot, -1) << statement;
      // With a listing only the section heading appears; without one there is not even a dot.
      EXPECT_EQ(h.Output(), listing ? "X: Y (A1)\n" : "") << statement;
    }
  }
}

// A condition is read only directly after the time, so IF DARK behind DAILY counts as extra words.
// The warning does not change the exit code, and the statements after it still compile.
TEST(Statements, ExtraWordsAreSentThenWarned) {
  Harness h;
  h.Source(
      {"X: y *A1", "ON @ 7 PM DAILY PLEASE NOW", "OFF @ 8 PM DAILY IF DARK", "ON @ 9 PM DAILY"});
  ASSERT_EQ(h.Compile(), 0);
  EXPECT_EQ(h.link.Downloads().size(), 3u);
  // Stops the test when the slot is empty, since the next check reads through it.
  ASSERT_TRUE(h.comp.Events.Slots[1]);
  EXPECT_EQ(h.comp.Events.Slots[1]->Days(), 127);  // the condition after the days is not one
  // The mark stands under the end of the first extra word, and one warning covers the rest of the
  // line. The event's dot comes before it, so a line break is needed ahead of the "Line #" text.
  EXPECT_EQ(
      h.Output(),
      ".\nLine #2\nON @ 7 PM DAILY PLEASE NOW\n                     <--\n  Warning:  extra "
      "ignored\n"
      ".\nLine #3\nOFF @ 8 PM DAILY IF DARK\n                  <--\n  Warning:  extra ignored\n.");
}

TEST(Statements, CancelFindsTheSameEightBytes) {
  Harness h;
  const TimerEvent stored = TimerEvent::FromBytes({0x88, 0x7F, 19, 30, 0x80, 0x00, 0x60, 0x02});
  // The same event sits in two slots, so that the two equal CANCEL statements can show that each
  // takes one copy, the lowest slot first. 7:31 differs in the minute byte alone and matches
  // neither.
  h.link.SetUploaded({{2, stored}, {5, stored}});
  h.listing = ListingTo::Screen;
  h.Source({"X: y *A1", "CANCEL ON @ 7:30 PM DAILY", "CANCEL ON @ 7:31 PM DAILY",
            "CANCEL ON @ 7:30 PM DAILY"});
  ASSERT_EQ(h.Compile(), 0) << h.Output();
  // The three CANCEL statements share a single reading of the CP290.
  EXPECT_EQ(h.link.uploads, 1);
  TimerEvent cancelled = stored;
  // Cancelling sends the stored event back to its own slot with mode 0 and its other fields
  // unchanged.
  cancelled.SetMode(0);
  const auto downloads = h.link.Downloads();
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].first, 2);
  EXPECT_EQ(downloads[0].second, cancelled);
  EXPECT_EQ(downloads[1].first, 5);
  EXPECT_TRUE(SlotFree(h.comp.Events, 2));
  EXPECT_TRUE(SlotFree(h.comp.Events, 5));
  const std::string on = "    On         at 1930   SUN MON TUE WED THU FRI SAT \n";
  EXPECT_EQ(h.Output(), "X: Y (A1)\n" + on + "          *** cancelled\n" +
                            "    On         at 1931   SUN MON TUE WED THU FRI SAT \n" +
                            "          *** Not found, not canceled\n" + on +
                            "          *** cancelled\n");
}

// Four digits are taken as a 24-hour time, 0730 as 7 + 30/60 = 7.5, and the time parser returns
// without looking for AM or PM. PM is then read as a day word and refused.
TEST(Statements, FourDigitTimeLeavesPmToTheDayClause) {
  Harness h;
  h.Source({"X: y *A1", "ON @ 0730 PM", "ON"});
  EXPECT_EQ(h.Compile(), 1);
  EXPECT_EQ(h.Output(),
            "Line #2\nON @ 0730 PM\n           <--\n  Error:  day specification invalid\n");
  EXPECT_TRUE(h.link.sent.empty());
}

TEST(Statements, CancelWithoutTimeIsError7) {
  Harness h;
  h.Source({"X: y *A1", "CANCEL ON", "ON"});
  EXPECT_EQ(h.Compile(), 1);
  EXPECT_EQ(h.Output(), "Line #3\nON\n <--\n  Error:  time format invalid\n");
}

TEST(Statements, The129thEventIsError25) {
  Harness h;
  std::vector<std::string> source{"X: y *A1"};
  for (int i = 0; i < 129; ++i) source.push_back("ON @ 7 PM DAILY");
  source.push_back("Next: module *A2");
  h.Source(source);
  EXPECT_EQ(h.Compile(), 1);
  EXPECT_EQ(h.result.Sends.size(), 128u);  // compiled; a load that does not compile sends none
  EXPECT_TRUE(h.link.sent.empty());
  EXPECT_EQ(LastDiagnostic(h.Output()), "  Error:  You have defined more than 128 events");
  // Found at the end of line 130, so shown with the line after it.
  EXPECT_NE(h.Output().find("Line #131\nNext: module *A2\n <--\n"), std::string::npos);
}

TEST(Statements, AddModeFillsTheHolesFromTheLowest) {
  Harness h;
  h.comp.Options.AddMode = true;
  const TimerEvent other = TimerEvent::FromBytes({0x88, 0x01, 6, 0, 0x00, 0x01, 0xE0, 0x03});
  h.link.SetUploaded({{0, other}, {1, other}, {3, other}});
  h.Source({"X: y *A1", "ON @ 7 PM DAILY", "ON @ 8 PM DAILY", "ON @ 9 PM DAILY"});
  ASSERT_EQ(h.Compile(), 0);
  // Add mode has to read the CP290 before it can tell which slots are free; a full load leaves
  // this count at 0.
  EXPECT_EQ(h.link.uploads, 1);
  const auto downloads = h.link.Downloads();
  ASSERT_EQ(downloads.size(), 3u);
  EXPECT_EQ(downloads[0].first, 2);
  EXPECT_EQ(downloads[1].first, 4);
  EXPECT_EQ(downloads[2].first, 5);
  EXPECT_EQ(h.comp.Events.Slots[3], other);
  // Slots 0, 1 and 3 were taken, so the new events went to 2, 4 and 5, and the last slot filled is
  // 5.
  EXPECT_EQ(h.comp.Events.NextSlot + 1, 6);
}

// With /T the CP290 is reached through a DryRunLink: it is read, and nothing is sent.
TEST(Statements, DryRunLinkIsReadAndSentNothing) {
  Harness h;
  DryRunLink dry(h.link);
  // The harness reads through h.link by default. Reading goes through the dry link here and
  // sending is redirected by h.to below; both are needed for the whole run to use it.
  h.comp.ReadEvents = [&](EventTable& table) -> std::optional<int> {
    return ReadCP290Events(dry, table);
  };
  h.to = &dry;
  h.comp.Options.AddMode = true;
  h.Source({"X: y *A1", "ON @ 7 PM DAILY", "ON", "OFF @ 8 PM DAILY"});
  ASSERT_EQ(h.Compile(), 0);
  EXPECT_TRUE(h.link.sent.empty());
  EXPECT_EQ(h.link.uploads, 1);  // the CP290 is still read back
  // Kept holds all three commands, but the direct ON takes no slot, so the two timed events end at
  // slot 1.
  EXPECT_EQ(dry.Kept().size(), 3u);
  EXPECT_EQ(h.comp.Events.NextSlot, 1);
  EXPECT_EQ(h.Output(), ".On .");
}

TEST(Statements, UnacknowledgedFramesAreRepeatedThenGiveUp) {
  Harness h;
  // Two refusals cost two extra sends: the third copy of the same frame is the one accepted.
  h.link.refuse = 2;
  h.Source({"X: y *A1", "ON @ 7 PM DAILY"});
  ASSERT_EQ(h.Compile(), 0);
  ASSERT_EQ(h.link.sent.size(), 3u);
  EXPECT_EQ(h.link.sent[0].Content, h.link.sent[2].Content);
  Harness never;
  never.link.refuse = 1000;
  never.Source({"X: y *A1", "ON @ 7 PM DAILY"});
  // The frame was sent, so the source had compiled; the 9 is the exit code of the RunEnd that
  // sending threw once the attempts were used up.
  EXPECT_EQ(never.Compile(), 9);
  EXPECT_EQ(static_cast<int>(never.link.sent.size()), FrameAttempts);
  EXPECT_TRUE(never.link.acknowledged.empty());
}

TEST(Statements, ImmediateRun) {
  Harness h;
  h.Immediate("A1..2 ON");
  EXPECT_EQ(h.Compile(), 0);
  ASSERT_EQ(h.link.sent.size(), 1u);
  EXPECT_EQ(h.link.sent[0].Content, (std::vector<std::uint8_t>{1, 0x02, 0x60, 0x00, 0xC0}));
  EXPECT_EQ(h.Output(), "A1..2 On ");
  EXPECT_EQ(h.comp.Modules.Names[0], "");  // a group gets no name

  Harness timed;
  // Slot 0 is taken beforehand. An immediate timed statement reads the table without add mode
  // being set, and so lands in slot 1.
  timed.link.SetUploaded({{0, TimerEvent::FromBytes({0x88, 1, 1, 1, 0x80, 0, 0x60, 2})}});
  timed.Immediate("B3 DIM 40 @ 6:30 AM WEEKDAYS");
  EXPECT_EQ(timed.Compile(), 0) << timed.Output();
  EXPECT_EQ(timed.link.uploads, 1);
  const auto downloads = timed.link.Downloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].first, 1);
  EXPECT_EQ(timed.Output(), "B3  Dim    40% at 0630       MON TUE WED THU FRI     \n");
  // Modules are numbered by house, 16 to each, then by unit: B3 is 16 + 2 = 18.
  EXPECT_EQ(timed.comp.Modules.Names[18], ":");
}

TEST(Statements, ImmediateDiagnosticShowsTheStatementText) {
  Harness h;
  h.Immediate("A1 DIM X");
  EXPECT_EQ(h.Compile(), 1);
  // The text shown keeps the "/S " in front, so the mark under X stands after ten blanks, and
  // there is no line number.
  EXPECT_EQ(h.Output(), "/S A1 DIM X \n          <--\n  Error:  dimmer value invalid\n");
}

// Results are hours counted from today's midnight, so a run on an earlier day is its time less 24
// for each day back: yesterday at 23:00 is 23 - 24 = -1.
TEST(LatestPastRun, StepsBackToTheLastDayThatRuns) {
  Harness h;
  const int weekdays = 31;
  EXPECT_DOUBLE_EQ(LatestPastRun(h.comp.Today, 19, weekdays), 19);  // Wednesday 20:00
  EXPECT_DOUBLE_EQ(LatestPastRun(h.comp.Today, 23, weekdays), -1);
  h.SetToday(12, 19, 1994, 8, 0);  // Monday
  // On Monday at 08:00 the 19:00 run is still to come and the weekend has none, so it is Friday's:
  // 19 - 3 * 24 = -53.
  EXPECT_DOUBLE_EQ(LatestPastRun(h.comp.Today, 19, weekdays), -53);
  EXPECT_DOUBLE_EQ(LatestPastRun(h.comp.Today, 7, 64), -17);  // yesterday, Sunday 07:00
  EXPECT_DOUBLE_EQ(LatestPastRun(h.comp.Today, 9, 1), -159);  // Monday 09:00 a week ago
}

// A section marked "#" is restored and one marked "*" is not. For each unit of a restored section
// the latest run up to now is kept, with a command for that unit alone: A1..2 becomes 0x8000 for
// A1 and 0x4000 for A2.
TEST(Statements, PowerFailBookkeepingRecordsEachUnitOfARestoredSection) {
  Harness h;
  h.Source({"Hall: lamps #A1..2", "ON @ 7 PM WEEKDAYS", "OFF @ 11 PM WEEKDAYS",
            "DIM 50 @ 1 PM TODAY", "Porch: light *C3", "ON @ 6 PM DAILY", "Den: lamp #B4",
            "OFF @ 5 PM IF DARK DAILY", "Attic: fan #D1", "CANCEL OFF @ 8 PM DAILY", "end: x #A9"});
  ASSERT_EQ(h.Compile(), 0) << h.Output();
  const ModuleStateEntry& a1 = h.comp.Modules.State[0];
  // It is Wednesday 20:00: ON last ran at 19 today, while OFF at 23:00 last ran yesterday, at -1,
  // and so loses.
  EXPECT_DOUBLE_EQ(a1.LastTime, 19);
  EXPECT_EQ(a1.LastCommand, (DirectCommand{0x02, 0x60, 0x8000}));
  const ModuleStateEntry& a2 = h.comp.Modules.State[1];
  EXPECT_DOUBLE_EQ(a2.LastTime, 19);
  EXPECT_EQ(a2.LastCommand, (DirectCommand{0x02, 0x60, 0x4000}));
  EXPECT_DOUBLE_EQ(h.comp.Modules.State[34].LastTime, -168.1);      // "*": not restored
  EXPECT_DOUBLE_EQ(h.comp.Modules.State[16 + 3].LastTime, -168.1);  // no event
  // A cancelling statement counts too.
  EXPECT_DOUBLE_EQ(h.comp.Modules.State[48].LastTime, 20);
  EXPECT_EQ(h.comp.Modules.State[48].LastCommand, (DirectCommand{0x03, 0xA0, 0x8000}));
  // What the compilation gives back: the recorded commands, by module.
  EXPECT_EQ(
      h.result.Restores,
      (std::vector<RestoreCommand>{
          {0, a1.LastCommand}, {1, a2.LastCommand}, {48, h.comp.Modules.State[48].LastCommand}}));
}

TEST(Statements, LaterEqualRunsReplaceTheSectionsCommand) {
  Harness h;
  // Both run at 19:00 today; the later statement wins the tie.
  h.Source({"Hall: lamp #A1", "ON @ 7 PM DAILY", "DIM 50 @ 1900 DAILY", "OFF @ 6 AM DAILY",
            "end: x #A9"});
  ASSERT_EQ(h.Compile(), 0);
  // OFF comes last in the source but ran at 6, before 19, so its place alone does not let it win.
  EXPECT_EQ(h.comp.Modules.State[0].LastCommand.FunctionLevel, 0x85);
}

}  // namespace
}  // namespace kestrel
