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
  ASSERT_EQ(viaLink.Compile(), 0) << viaLink.Output();

  Harness kept;
  kept.comp.ReadEvents = [](EventTable&) { return std::optional<int>(); };
  kept.Source(Schedule);
  const CompiledSchedule compiled = Compile(kept.comp, kept.input);
  ASSERT_TRUE(compiled.Compiled()) << ScreenText(compiled, ListingTo::None, true);
  const std::vector<Send>& sends = compiled.Sends;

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
  Harness direct;
  direct.Immediate("B2 OFF");
  ASSERT_EQ(direct.Compile(), 0);
  ASSERT_EQ(direct.result.Sends.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<DirectCommand>(direct.result.Sends[0]));
  EXPECT_EQ(std::get<DirectCommand>(direct.result.Sends[0]).House, HouseCodeTable[1]);
  EXPECT_EQ(direct.Output(), "B2 Off ");
  EXPECT_EQ(direct.link.uploads, 0) << "a direct command needs no upload";

  Harness timed;
  timed.Immediate("B4 OFF @ 6 AM DAILY");
  ASSERT_EQ(timed.Compile(), 0);
  ASSERT_EQ(timed.result.Sends.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<SlotWrite>(timed.result.Sends[0]));
  EXPECT_EQ(std::get<SlotWrite>(timed.result.Sends[0]).Slot, 0);
  EXPECT_EQ(timed.Output(), "B4  Off        at 0600   SUN MON TUE WED THU FRI SAT \n");
  EXPECT_EQ(timed.link.uploads, 1);
}

TEST(Compile, SourceOfBlankLinesEndsWithExitCode8) {
  for (const std::vector<std::string>& source :
       {std::vector<std::string>{}, std::vector<std::string>{"", "   "}}) {
    Harness h;
    h.Source(source);
    EXPECT_EQ(h.Compile(), 8);
    EXPECT_EQ(h.Output().rfind("Configuration failure: EndofLine\nToken=", 0), 0u) << h.Output();
    EXPECT_EQ(h.link.sent.size(), 0u);
  }
}

// A source that is no schedule never passes for an empty one, which a full load would
// turn into an empty CP290: what holds no whole module section ends with exit code 8, a
// last line that is no declaration is reported as one, and neither sends anything.
TEST(Compile, ASourceWithoutAModuleSectionIsNeverAnEmptySchedule) {
  const struct {
    const char* name;
    std::vector<std::string> source;
    int code;
    const char* diagnostic;  // the last line of the output for exit code 1
  } cases[] = {
      {"words", {"hello world"}, 1, "  Error:  missing \":\""},
      {"binary bytes",
       {std::string("\x7f"
                    "ELF\x02\x01\x01\x00\x10\xfe",
                    10)},
       1,
       "  Error:  missing \":\""},
      {"a name without the rest", {"Porch: front light"}, 1, "  Error:  missing \"#\""},
      {"words after a comment line", {"{ notes }", "hello world"}, 1, "  Error:  missing \":\""},
      {"a bad address on the last line",
       {"A: x *A1", "Porch: light #Q3"},
       1,
       "  Error:  module letter must be \"A\"..\"P\""},
      {"only a comment", {"{ nothing here }"}, 8, nullptr},
      {"comments on lines of their own", {"{ one }", "  { two }", ""}, 8, nullptr},
      {"a comment never closed", {"{ Porch: light #C3", "ON @ 7 PM DAILY"}, 8, nullptr},
  };
  for (const auto& c : cases) {
    Harness h;
    h.Source(c.source);
    EXPECT_EQ(h.Compile(), c.code) << c.name << "\n" << h.Output();
    if (c.diagnostic != nullptr) {
      EXPECT_EQ(testing_support::LastDiagnostic(h.Output()), c.diagnostic) << c.name;
    } else {
      EXPECT_NE(h.Output().find("Configuration failure: EndofLine\n"), std::string::npos)
          << c.name << "\n"
          << h.Output();
    }
    EXPECT_EQ(h.link.sent.size(), 0u) << c.name;
    EXPECT_EQ(h.comp.Events.NextSlot, -1) << c.name;
  }
}

// Sections whose events all fall outside the coming week are a schedule all the same, and
// so is a declaration alone (what retrace writes for a CP290 that holds only today's events).
TEST(Compile, ASectionWithoutEventsThisWeekIsStillASchedule) {
  for (const std::vector<std::string>& source :
       {std::vector<std::string>{"Tree: lights *A1", "ON @ 5 PM DAILY BETWEEN 7/1 AND 7/4"},
        std::vector<std::string>{"Unknown:Unit 35 #C4"}}) {
    Harness h;
    h.Source(source);
    EXPECT_EQ(h.Compile(), 0) << h.Output();
    EXPECT_EQ(h.comp.Events.NextSlot, -1);
  }
}

// A control character in a schedule, a 3 or a 4 among them, ends nothing early: it is a
// symbol that is reported where it stands, with the line shown in caret form, and a run
// that it stops sends nothing. After a complete statement it is extra, as any symbol is.
TEST(Compile, ControlCharactersAreReportedWhereTheyStand) {
  const struct {
    const char* name;
    std::vector<std::string> source;
    int code;
    const char* report;  // the output from the line of the report on
  } cases[] = {
      {"3 after a command",
       {"Porch: light #A1", "ON\x03 @ 7 PM DAILY", "OFF @ 11 PM DAILY"},
       1,
       "Line #2\nON^C @ 7 PM DAILY\n   <--\n  Error:  missing \"@\" or \"~\"\n"},
      {"3 alone on a line between sections",
       {"Porch: light #A1", "ON @ 7 PM DAILY", "\x03", "Hall: lamp #A2", "ON @ 8 PM DAILY"},
       1,
       "Line #3\n^C\n <--\n  Error:  missing \":\"\n"},
      {"4 inside a statement",
       {"Porch: light #A1", "ON @ 7 PM\x04 DAILY"},
       1,
       "Line #2\nON @ 7 PM^D DAILY\n          <--\n  Error:  day specification invalid\n"},
      {"an escape sequence in a name",
       {"Porch\x1b[2J: light #A1", "ON @ 7 PM DAILY"},
       1,
       "Line #1\nPorch^[[2J: light #A1\n      <--\n  Error:  missing \":\"\n"},
      {"a bell in a description",
       {"Porch: light\x07 #A1", "ON @ 7 PM DAILY"},
       1,
       "Line #1\nPorch: light^G #A1\n             <--\n  Error:  missing \"#\"\n"},
      {"a title sequence after a statement",
       {"Porch: light #A1", "ON @ 7 PM DAILY \x1b]0;owned\x07", "OFF @ 11 PM DAILY"},
       0,  // and the statement is loaded
       "Line #2\nON @ 7 PM DAILY ^[]0;owned^G\n                 <--\n  Warning:  extra ignored\n"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.Source(c.source);
    const int code = h.Compile();
    const std::string output = h.Output();
    EXPECT_EQ(code, c.code) << c.name << "\n" << output;
    const std::size_t at = output.find("Line #");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << output;
    EXPECT_EQ(output.substr(at, std::string(c.report).size()), c.report) << c.name;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(h.link.sent.size(), 0u) << c.name;
    }
  }

  // In an immediate statement only the final 3 ends it.
  Harness immediate;
  immediate.Immediate("A1 ON\x03");
  EXPECT_EQ(immediate.Compile(), 1);
  EXPECT_EQ(immediate.Output(), "/S A1 ON^C \n         <--\n  Error:  missing \"@\" or \"~\"\n");
  EXPECT_EQ(immediate.link.sent.size(), 0u);
}

}  // namespace
}  // namespace kestrel
