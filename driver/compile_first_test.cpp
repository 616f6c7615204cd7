#include "driver/compile_first.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/test_support.h"
#include "cp290/fake_link.h"
#include "cp290/upload.h"

namespace kestrel {
namespace {

using testing_support::ExitCodeOf;
using testing_support::FakeCp290Link;
using testing_support::Harness;

// Direct commands between the downloads, a dimmer level, a group and a security event.
const std::vector<std::string> Schedule = {
    "Lamps: pair #A1..2",
    "ON @ 7:30 PM DAILY",
    "OFF @ 11 PM WEEKDAYS",
    "ON",
    "Hall: upstairs #B3",
    "DIM 40% @ 6 AM",
    "OFF",
    "ON ~ 9 PM WEEKENDS",
    "Porch: front #C16",
    "BRIGHT 80 AT 1900 SAT",
};

std::vector<std::vector<std::uint8_t>> Contents(const std::vector<Frame>& frames) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const Frame& f : frames) out.push_back(f.Content);
  return out;
}

// Replayed, the compiled load puts on the line exactly what compiling straight into the
// link does: the same frames, in the same order.
TEST(CompileFirst, TheReplaySendsWhatAStreamingCompileSends) {
  Harness streamed;
  streamed.Source(Schedule);
  ASSERT_EQ(streamed.Compile(), 0) << streamed.Output();

  Harness first;
  first.Source(Schedule);
  FakeCp290Link device;
  const CompiledSchedule load = CompileFirst(first.comp, first.input);
  EXPECT_TRUE(device.sent.empty());
  ASSERT_EQ(load.Frames().size(), 7u);
  EXPECT_EQ(ScreenText(load, ListingTo::None, true), streamed.Output())
      << "the compiler's output is the same";
  platform::RecordingConsole console;
  ReplayFrames(console, device, load.Frames());

  EXPECT_EQ(device.acknowledged, streamed.link.acknowledged);
  EXPECT_EQ(Contents(load.Frames()), streamed.link.acknowledged);
  // The load leaves the events the CP290 now holds, in the same slots.
  for (const auto& [slot, event] : device.Downloads()) {
    EXPECT_EQ(load.Events.Slots[static_cast<std::size_t>(slot)], event) << slot;
  }
  EXPECT_TRUE(load.HoldsEvents());
}

// In a full load a CANCEL acts on the events compiled before it; a schedule whose events
// all cancel leaves a CP290 that holds none.
TEST(CompileFirst, ACancelInAFullLoadFindsTheCompiledEvent) {
  Harness h;
  h.Source({"Porch: light #C3", "ON @ 7 PM DAILY", "ON", "CANCEL ON @ 7 PM DAILY"});
  FakeCp290Link device;
  const CompiledSchedule load = CompileFirst(h.comp, h.input, nullptr);
  ASSERT_EQ(load.Frames().size(), 3u);
  EXPECT_EQ(FrameName(load.Frames()[0]), "a timer event");
  EXPECT_EQ(FrameName(load.Frames()[1]), "a direct command");
  EXPECT_EQ(FrameName(load.Frames()[2]), "the cancelling of an event");
  EXPECT_EQ(load.Frames()[2].Content[1], load.Frames()[0].Content[1]) << "the same slot";
  EXPECT_FALSE(load.HoldsEvents());
  EXPECT_EQ(device.commands.size(), 0u) << "no upload from the real CP290";
  EXPECT_TRUE(std::find(load.Listing.begin(), load.Listing.end(), "          *** cancelled") !=
              load.Listing.end());
}

// A schedule that does not compile sends nothing anywhere, wherever its error is; with a
// CP290 to add to, the upload is all it gets.
TEST(CompileFirst, AScheduleThatDoesNotCompileSendsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> source;
    bool adding;
    int exitCode;
    std::vector<std::uint8_t> queries;
  };
  std::vector<std::string> lastLineWrong = Schedule;
  lastLineWrong.push_back("ON @ 25:00 PM");
  const Case cases[] = {
      {"error on the last line", lastLineWrong, false, 1, {}},
      {"error on the last line, adding", lastLineWrong, true, 1, {UploadCommand}},
      {"empty schedule", {"", "  "}, false, 8, {}},
      {"empty schedule, adding", {}, true, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.comp.Options.AddMode = c.adding;
    h.Source(c.source);
    FakeCp290Link device;
    EXPECT_EQ(CompileFirst(h.comp, h.input, c.adding ? &device : nullptr).End, c.exitCode);
    EXPECT_TRUE(device.sent.empty());
    EXPECT_EQ(device.commands, c.queries);
  }
}

// Adding to a CP290: the load starts from its upload, so the new events take the free
// slots and a CANCEL finds the CP290's own event.
TEST(CompileFirst, AddingStartsFromTheUpload) {
  Harness h;
  h.comp.Options.AddMode = true;
  TimerEvent held;
  held.SetMode(EventMode::Weekly);
  held.SetDays(0x7F);
  held.SetTime(19, 0);
  held.SetCommand(DirectCommand{FunctionOn, HouseCodeTable[2], UnitBit(3)});
  FakeCp290Link device;
  device.SetUploaded({{0, held}, {2, held}});
  h.Source({"Porch: light #C3", "CANCEL ON @ 7 PM DAILY", "OFF @ 11 PM DAILY"});
  const CompiledSchedule load = CompileFirst(h.comp, h.input, &device);
  EXPECT_EQ(device.commands, std::vector<std::uint8_t>{UploadCommand});
  EXPECT_TRUE(device.sent.empty());
  ASSERT_EQ(load.Frames().size(), 2u);
  EXPECT_EQ(FrameName(load.Frames()[0]), "the cancelling of an event");
  EXPECT_EQ(load.Frames()[0].Content[1], 0) << "slot 0, the lowest that holds it";
  EXPECT_EQ(load.Frames()[1].Content[1], 8) << "slot 1, the first free one";
  EXPECT_TRUE(SlotFree(load.Events, 0));
  EXPECT_FALSE(SlotFree(load.Events, 1));
  EXPECT_EQ(load.Events.Slots[2], held);
}

// An upload that is cut off or damaged ends the run with exit code 11 before anything is sent.
TEST(CompileFirst, AnUntrustedUploadEndsTheRunBeforeAnythingIsSent) {
  for (const bool cutOff : {true, false}) {
    SCOPED_TRACE(cutOff ? "cut off" : "bad checksum");
    Harness h;
    h.comp.Options.AddMode = true;
    FakeCp290Link device;
    if (cutOff) {
      device.reply.resize(60);
    } else {
      device.reply.back() ^= 1;
    }
    h.Source({"Fan: fan #B2", "ON", "ON @ 6 AM DAILY"});
    EXPECT_EQ(ExitCodeOf([&] { CompileFirst(h.comp, h.input, &device); }), Exit::UploadFailed);
    EXPECT_TRUE(device.sent.empty()) << "not even the direct command before the event";
  }
}

// A CP290 that watches the status line while each frame comes.
class WatchedLink : public FakeCp290Link {
 public:
  explicit WatchedLink(platform::RecordingConsole& console) : console_(console) {}
  bool SendFrame(const Frame& frame) override {
    statusLines.push_back(console_.Row(6));
    return FakeCp290Link::SendFrame(frame);
  }
  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& out) override {
    statusLines.push_back(console_.Row(6));
    return FakeCp290Link::RequestReply(command, expectedLength, out);
  }
  std::vector<std::string> statusLines;

 private:
  platform::RecordingConsole& console_;
};

TEST(CompileFirst, TheReplayShowsItsProgressOnTheStatusLine) {
  Harness h;
  h.Source(Schedule);
  const CompiledSchedule load = CompileFirst(h.comp, h.input);
  platform::RecordingConsole console;
  console.GotoXY(1, 12);
  WatchedLink device(console);
  ReplayFrames(console, device, load.Frames());
  ASSERT_EQ(device.statusLines.size(), 7u);
  EXPECT_EQ(device.statusLines[0], "    Loading event 1 of 7");
  for (std::size_t i = 1; i < 7; ++i) {
    EXPECT_EQ(
        device.statusLines[i].rfind("    Loading event " + std::to_string(i + 1) + " of 7", 0), 0u)
        << device.statusLines[i];
  }
  EXPECT_EQ(console.Row(6), "") << "cleared at the end";
  EXPECT_EQ(console.WhereX(), 1);
  EXPECT_EQ(console.WhereY(), 12) << "the cursor is where the output left it";
}

TEST(CompileFirst, AFrameNeverAcknowledgedIsNamedWithExitCode9) {
  Harness h;
  h.Source({"Hall: upstairs #B3", "ON", "ON @ 6 AM DAILY"});
  const CompiledSchedule load = CompileFirst(h.comp, h.input);
  FakeCp290Link device;
  device.refuse = FrameAttempts;  // the direct command is refused every time
  platform::RecordingConsole console;
  try {
    ReplayFrames(console, device, load.Frames());
    ADD_FAILURE() << "the replay went on";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 9);
    EXPECT_EQ(end.message, "The CP290 did not acknowledge a direct command after 8 attempts.");
  }
  EXPECT_TRUE(device.acknowledged.empty()) << "nothing after the frame that failed";
}

// The status line says that the CP290's events are read while the upload runs, and is
// cleared afterwards with the cursor where the output left it.
TEST(CompileFirst, TheUploadShowsOnTheStatusLineWhileItRuns) {
  Harness h;
  h.comp.Options.AddMode = true;
  h.Source({"A: x *A1", "ON @ 7 PM DAILY"});
  platform::RecordingConsole console;
  console.GotoXY(1, 8);
  WatchedLink device(console);
  const CompiledSchedule load = CompileFirst(h.comp, h.input, &device, &console);
  ASSERT_TRUE(load.Compiled());
  EXPECT_EQ(device.statusLines, std::vector<std::string>{"    Uploading events from the CP290"});
  EXPECT_EQ(console.Row(6), "");
  EXPECT_EQ(console.WhereX(), 1);
  EXPECT_EQ(console.WhereY(), 8);
}

// What a run shows of a compilation: from the row after the run's own lines, the listing on
// the screen (or a dot for each event when it is not there), the diagnostics on lines of
// their own; a source with nothing to compile below everything, and the run's end.
TEST(ShowCompilation, ListingDotsDiagnosticsAndTheEnd) {
  const std::vector<std::string> source = {"Porch: light #C3", "ON @ 7 PM DAILY extra", "ON",
                                           "OFF @ 8 PM DAILY"};
  const std::string warning =
      "Line #2\nON @ 7 PM DAILY extra\n                    <--\n"
      "  Warning:  extra ignored\n";
  const std::pair<ListingTo, std::string> cases[] = {
      {ListingTo::None, ".\n" + warning + "On ."},
      {ListingTo::File, ".\n" + warning + "On ."},
      {ListingTo::Screen,
       "PORCH: LIGHT (C3)\n    On         at 1900   SUN MON TUE WED THU FRI SAT \n" + warning +
           "On     Off        at 2000   SUN MON TUE WED THU FRI SAT \n"},
  };
  for (const auto& [listing, screen] : cases) {
    SCOPED_TRACE(static_cast<int>(listing));
    Harness h;
    h.Source(source);
    const CompiledSchedule compiled = CompileFirst(h.comp, h.input);
    ASSERT_TRUE(compiled.Compiled());
    EXPECT_EQ(compiled.WarningCount(), 1);
    EXPECT_EQ(compiled.Listing.size(), 3u);
    platform::RecordingConsole console;
    console.WriteLine("banner");
    ShowCompilation(console, listing, compiled, 8);
    EXPECT_EQ(console.Text(), "banner\n" + screen);
    EXPECT_EQ(console.Row(8), screen.substr(0, screen.find('\n')));
  }

  Harness empty;
  empty.Source({"", "  "});
  const CompiledSchedule nothing = CompileFirst(empty.comp, empty.input);
  platform::RecordingConsole console;
  console.WriteLine("banner");
  EXPECT_EQ(ExitCodeOf([&] { ShowCompilation(console, ListingTo::None, nothing, 8); }),
            Exit::EmptySource);
  EXPECT_NE(console.Text().find("\nConfiguration failure: EndofLine\nToken=3 ^C\n"),
            std::string::npos)
      << console.Text();
}

TEST(CompileFirst, ProgressTexts) {
  struct Case {
    int index, total;
    double elapsed;
    const char* text;
  };
  const Case cases[] = {
      {0, 34, 0.0, "Loading event 1 of 34"},
      {11, 34, 22.0, "Loading event 12 of 34, 0:46 left"},
      {1, 3, 0.2, "Loading event 2 of 3, 0:01 left"},  // part of a second counts as one
      {1, 200, 10.0, "Loading event 2 of 200, 33:10 left"},
      {4, 5, 4.0, "Loading event 5 of 5, 0:01 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadProgressText(c.index, c.total, c.elapsed), c.text);
  }
}

}  // namespace
}  // namespace kestrel
