/*
 * Checks how a run makes contact with the CP290 and sends it the base house code and the time,
 * with a pseudo-terminal peer answering in place of the device. The ContactTest fixture points
 * COM1 at that peer and holds the recorded screen, scripted keys and pacer that ContactCP290 works
 * on. A test that needs an answer scripts the peer and the keys before contact, and looks at the
 * received frames last, because that stops the peer. SendTest adds a link opened directly on the
 * peer, so no clock request mixes with the frames under test. Parameterized suites run one body
 * over tables of clocks, keys and times.
 */
#include "driver/contact.h"

#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cp290/dry_run_link.h"
#include "cp290/pty_peer.h"
#include "platform/run_end.h"

namespace kestrel {
namespace {

using namespace kestrel::testing_support;  // the pseudo-terminal peer and its byte helpers

// A clock that reads as a given series of times; the last one stays.
class SteppingClock : public platform::Clock {
 public:
  // Needs at least one reading, since Now() indexes without a check. The default holds a single
  // value-initialized time, enough for tests that do not look at the time sent.
  explicit SteppingClock(std::vector<platform::LocalTime> readings = {{}})
      : readings_(std::move(readings)) {}
  platform::LocalTime Now() override {
    const platform::LocalTime t = readings_[next_];
    // Stops at the last index, so a one-element series is a clock that stands still, and code that
    // polls longer than the series keeps getting its final time.
    if (next_ + 1 < readings_.size()) ++next_;
    return t;
  }
  bool SetTimeOfDay(int, int, int, int) override { return false; }

 private:
  std::vector<platform::LocalTime> readings_;
  std::size_t next_ = 0;
};

// The date is fixed and the weekday is taken as given, without being matched to it. The tests vary
// only the weekday, counted from Sunday as 0, and the time of day.
platform::LocalTime At(int weekday, int hour, int minute, int second) {
  return platform::LocalTime{2024, 5, 15, weekday, hour, minute, second, 0};
}

constexpr int Wednesday = 4;  // the CP290's day bit

// The members are public because RefusedOverride, a free function, reaches into the fixture as
// well as the test bodies.
class ContactTest : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("KESTREL_DELAY_SCALE", "0.1", 1);
    setenv("KESTREL_COM1", peer_.Device().c_str(), 1);
    // Port address 0 selects COM1, and so the peer's device named in KESTREL_COM1 above.
    config_.PortAddress = 0;
    config_.HouseCode = 'A';
    today_.WeekdayBit = Wednesday;
    // PC time is kept in decimal hours: 14:07 is 14 + 7/60, about 14.1167. ContactCP290 turns it
    // back into minutes, 847, to print it.
    today_.Now = 14.0 + 7.0 / 60.0;
    // Where the main sequence leaves the cursor before contact.
    screen_.GotoXY(5, 6);
    // The line end leaves the cursor in column 1 of row 7. ContactCP290 therefore writes no line
    // end of its own first, and the tests find its output from row 7 on.
    screen_.WriteLine("Establishing contact with the CP290");
  }
  // Also removes the nonexistent devices that some tests put into this variable, so that they do
  // not carry over into the next test.
  void TearDown() override { unsetenv("KESTREL_COM1"); }

  // The CP290 answers each clock request with this status, time and day.
  void ClockReplies(std::uint8_t status, int hour, int minute, std::uint8_t dayBits,
                    int silentRequests = 0) {
    // After the sync bytes the reply carries the status, then the minute before the hour, the day
    // bits and the base house byte 0xE0, which the comparison tests look for in the result.
    const Bytes reply = Concat({SyncRun(6),
                                {status, static_cast<std::uint8_t>(minute),
                                 static_cast<std::uint8_t>(hour), dayBits, 0xE0, 0x00}});
    // The values are captured by copy because the peer calls this after ClockReplies has returned.
    // Byte 16 holds the command: 0x04 is the clock request, and other frames get a plain
    // acknowledgement. The index counts from 0, so 5 silent requests leave 0 to 4 unanswered and
    // the sixth gets the reply.
    peer_.Start([reply, silentRequests](const Bytes& frame, int index) {
      if (frame[16] != 0x04) return std::vector<PeerAction>{{0, Ack(1)}};
      if (index < silentRequests) return std::vector<PeerAction>{};
      return std::vector<PeerAction>{{0, reply}};
    });
  }
  // Stops the peer before reading what it recorded, so nothing is answered afterwards and a test
  // calls this once contact is over. Only frames that match the clock request byte for byte are
  // counted.
  int Requests() {
    peer_.Stop();
    int n = 0;
    for (const Bytes& f : peer_.Frames()) n += f == Concat({SyncRun(), {0x04}}) ? 1 : 0;
    return n;
  }

  PtyPeer peer_;
  platform::SerialPort port_;
  platform::RecordingConsole screen_;
  platform::ScriptedKeyboard keys_;
  platform::SilentPacer pacer_;
  SteppingClock clock_;
  Settings config_;
  TodayRecord today_;

  // Runs the whole contact with the fixture's settings. Throws RunEnd when the run would stop, so
  // a test that expects a stop has to catch it.
  std::unique_ptr<Device> Contact(ClockReply* reply = nullptr, bool noTransmit = false) {
    return ContactCP290(screen_, keys_, pacer_, config_, today_, noTransmit, reply);
  }
};

// One CP290 reply set against one PC time. The day of the PC is Wednesday throughout, `now` is in
// decimal hours, and `asks` tells whether the override question is expected.
struct CompareCase {
  const char* name;
  std::uint8_t status;
  int hour, minute;
  std::uint8_t dayBits;
  double now;
  bool overRide;
  bool asks;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.name;
}

class ClockComparison : public ContactTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(ClockComparison, AsksOnlyWhenTheClocksDisagree) {
  const CompareCase& c = GetParam();
  today_.Now = c.now;
  config_.OverRideTime = c.overRide;
  // Typed in each case, also where no question is expected: a key left over afterwards is the
  // proof that nothing read it.
  keys_.Type("y");
  ClockReplies(c.status, c.hour, c.minute, c.dayBits);
  ClockReply reply;
  std::unique_ptr<Device> cp290 = Contact(&reply);
  ASSERT_NE(cp290, nullptr);
  EXPECT_TRUE(cp290->Transmits());
  // The caller gets the reply as the CP290 sent it, its base house byte among it.
  EXPECT_EQ(reply.Status, c.status);
  EXPECT_EQ(reply.Hour, c.hour);
  EXPECT_EQ(reply.Minute, c.minute);
  EXPECT_EQ(reply.DayBits, c.dayBits);
  EXPECT_EQ(reply.BaseHouse, 0xE0);
  EXPECT_EQ(screen_.Text().find("Override X10? (y/n) ") != std::string::npos, c.asks);
  // When the question was asked, the "y" is used up and the script has run out. Otherwise this
  // read still returns the "y".
  EXPECT_EQ(keys_.ReadKey().kind == platform::Key::Kind::EndOfInput, c.asks)
      << "the key is read exactly when the question is asked";
  EXPECT_EQ(Requests(), 1);
}

// The tolerance is 0.08 hours, or 4.8 minutes, in both directions. 14:02 is 14.0333, which is
// 0.0767 from 14.11 and passes; 14:00 against 14.09 is 0.09 off and asks. The day bits must be
// equal as a whole: Wednesday | 8 is 12, not 4, so it asks although Wednesday is among them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockComparison,
    ::testing::Values(CompareCase{"Within0077Hours", 1, 14, 2, Wednesday, 14.11, false, false},
                      CompareCase{"CP290AheadWithin", 1, 14, 10, Wednesday, 14.11, false, false},
                      CompareCase{"Off009Hours", 1, 14, 0, Wednesday, 14.09, false, true},
                      CompareCase{"CP290AheadBeyond", 1, 14, 16, Wednesday, 14.11, false, true},
                      CompareCase{"OtherDaySameTime", 1, 14, 7, 8, 14.1167, false, true},
                      CompareCase{"SeveralDayBits", 1, 14, 7, Wednesday | 8, 14.1167, false, true},
                      CompareCase{"Status0SkipsTheComparison", 0, 3, 0, 1, 14.1167, false, false},
                      CompareCase{"OverRideTimeNeverAsks", 1, 3, 0, 1, 14.1167, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// `echoed` is what the screen shows after the question; it is empty for Enter and for the end of
// input, which leave no visible character.
struct KeyCase {
  const char* name;
  platform::Key key;
  bool goesOn;
  std::string echoed;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class OverrideAnswer : public ContactTest, public ::testing::WithParamInterface<KeyCase> {};

// Day and time both differ here, so the question is certain to come and the key alone decides.
// Anything but y or Y ends the run with exit code 5.
TEST_P(OverrideAnswer, OnlyYGoesOn) {
  keys_.Press(GetParam().key);
  ClockReplies(1, 7, 5, 8);  // Thursday 7:05 against Wednesday 14:07
  if (GetParam().goesOn) {
    EXPECT_NO_THROW(Contact());
  } else {
    try {
      Contact();
      ADD_FAILURE() << "the run went on";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode, 5);
    }
  }
  EXPECT_EQ(screen_.Row(7), "Computer day & time: WED 14:07");
  // The hour is padded to two characters, hence the two blanks before 7:05, which keep the two
  // times lined up.
  EXPECT_EQ(screen_.Row(8), "     X10 day & time: THU  7:05");
  const std::string question = "Override X10? (y/n)";  // rows are compared without trailing blanks
  EXPECT_EQ(screen_.Row(9),
            GetParam().echoed.empty() ? question : question + " " + GetParam().echoed);
  EXPECT_EQ(screen_.WhereY(), 10) << "the key is followed by a line end";
  EXPECT_EQ(pacer_.Tones, 1);
  EXPECT_EQ(pacer_.LastHertz, 440);
}

INSTANTIATE_TEST_SUITE_P(Keys, OverrideAnswer,
                         ::testing::Values(KeyCase{"LowerY", platform::Key::Char('y'), true, "y"},
                                           KeyCase{"UpperY", platform::Key::Char('Y'), true, "Y"},
                                           KeyCase{"N", platform::Key::Char('n'), false, "n"},
                                           KeyCase{"Enter", platform::Key::Char(13), false, ""},
                                           KeyCase{"EndOfInput", platform::Key::End(), false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The end of a run whose override question got no "y", with the screen a terminal or not.
RunEnd RefusedOverride(ContactTest& test, bool terminal) {
  // This flag decides whether the RunEnd carries a message: StopReason returns an empty text for a
  // terminal.
  test.screen_.Terminal = terminal;
  test.keys_.Press(platform::Key::End());
  test.ClockReplies(1, 7, 5, 8);
  try {
    test.Contact();
  } catch (const RunEnd& end) {
    return end;
  }
  // Reached only if contact returned normally. The failure is recorded, but the function still has
  // to return something, and the callers' checks on exit code 5 then fail too.
  ADD_FAILURE() << "the run went on";
  return RunEnd{Exit::Done, ""};
}

TEST_F(ContactTest, ARefusedOverrideSaysWhyTheRunStoppedInALog) {
  const RunEnd end = RefusedOverride(*this, false);
  EXPECT_EQ(end.exitCode, 5);
  EXPECT_EQ(end.message,
            "Stopped before loading anything: the CP290's clock differs from the computer's and "
            "the override was not confirmed with \"y\"\n"
            "To set it without asking, answer N to \"Confirm time override\" on kestrel /C");
}

TEST_F(ContactTest, ARefusedOverrideOnATerminalAddsNothingToTheScreen) {
  const RunEnd end = RefusedOverride(*this, true);
  EXPECT_EQ(end.exitCode, 5);
  EXPECT_EQ(end.message, "");
}

TEST_F(ContactTest, DayNamesOfTheCP290DayBits) {
  // No bit shows Monday; several bits are all named; bit 7 is no day.
  const std::pair<unsigned, std::string> cases[] = {
      {1, "MON"},         {4, "WED"},         {64, "SUN"},   {0, "MON"},
      {1 | 4, "MON/WED"}, {0x80 | 32, "SAT"}, {0x80, "MON"}, {127, "MON/TUE/WED/THU/FRI/SAT/SUN"}};
  // The bits are printed on a mismatch, since several cases share the name MON.
  for (const auto& [bits, name] : cases) EXPECT_EQ(DayBitsName(bits), name) << bits;
}

// 9 h 59.6 min is 599.6 minutes, rounded to 600 before it is split, so it prints as 10:00 and not
// as 9:60. The CP290's minute 75 prints as 15 with the hour left at 9: no carry is made. The days
// differ, so both lines are shown, and the "y" lets the run go on.
TEST_F(ContactTest, ClockLinesRoundThePcTimeAndShowTheCP290MinuteModulo60) {
  keys_.Type("y");
  ClockReplies(1, 9, 75, 1 | 4);
  today_.Now = 9.0 + 59.6 / 60.0;  // rounds up to 10:00
  today_.WeekdayBit = 64;
  Contact();
  EXPECT_EQ(screen_.Row(7), "Computer day & time: SUN 10:00");
  EXPECT_EQ(screen_.Row(8), "     X10 day & time: MON/WED  9:15");
}

// With /T the CP290 is read as always and sent nothing: the device decides it, once.
TEST_F(ContactTest, NoTransmitReadsTheClockAndKeepsWhatWouldChangeTheCP290) {
  ClockReplies(1, 14, 7, Wednesday);
  ClockReply reply;
  std::unique_ptr<Device> cp290 = Contact(&reply, true);
  EXPECT_FALSE(cp290->Transmits());
  EXPECT_EQ(reply.Hour, 14);
  // Link() returns the DryRunLink here, so the frame is kept there instead of going to the serial
  // link.
  SetBaseHouseCode(cp290->Link(), config_);
  cp290->Close();
  EXPECT_EQ(Requests(), 1);
  // Requests() counts clock requests only; the total shows that no frame of another kind got
  // through either.
  EXPECT_EQ(peer_.Frames().size(), 1u) << "only the clock request reached the CP290";
}

TEST_F(ContactTest, ACP290ThatAnswersOnlyTheSixthRequestIsAccepted) {
  // Five silent requests use up all but the last of the ContactAttempts. Status 0 then skips the
  // clock comparison, so no key is needed.
  ClockReplies(0, 14, 7, Wednesday, 5);
  EXPECT_NE(Contact(), nullptr);
  EXPECT_EQ(Requests(), 6);
}

TEST_F(ContactTest, NoAnswerToSixRequestsEndsTheRunWithAnExitCodeOfItsOwn) {
  // With no handler the peer answers nothing, so QueryClock runs through its six attempts and
  // returns no reply.
  peer_.Start(nullptr);
  try {
    Contact();
    ADD_FAILURE() << "the run went on";
  } catch (const RunEnd& end) {
    // Cron and systemd must not record a night without a load as a success.
    EXPECT_EQ(end.exitCode, 13);
    // Output that is no terminal (a log) is told why the run stopped.
    EXPECT_EQ(end.message, "Stopped before loading anything: the CP290 on " + peer_.Device() +
                               " did not answer (is it connected and powered?)");
  }
  // The text starts in column 5, which gives the four blanks.
  EXPECT_EQ(screen_.Row(7), "    The CP290 did not respond!");
  EXPECT_EQ(screen_.WhereY(), 8) << "the line is ended";
  EXPECT_EQ(screen_.WhereX(), 1);
  EXPECT_EQ(pacer_.LastHertz, 440);
  EXPECT_EQ(Requests(), 6);
}

// Addresses 0 and 0x3F8 both lead to COM1, whose device is missing here, while 0x300 belongs to no
// COM port. The run stops before a clock request is made, so the peer is not started.
TEST_F(ContactTest, APortWithoutADeviceIsDiagnostic26) {
  for (const std::uint16_t address :
       {std::uint16_t{0}, std::uint16_t{0x3F8}, std::uint16_t{0x300}}) {
    setenv("KESTREL_COM1", "/nonexistent/ttyS0", 1);
    config_.PortAddress = address;
    // Without this the message of an earlier address would satisfy the search below.
    screen_.ClearText();
    try {
      Contact();
      ADD_FAILURE() << "port " << address << " accepted";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode, 1) << address;
    }
    EXPECT_NE(screen_.Text().find("Bad Comm port address"), std::string::npos) << screen_.Text();
  }
}

TEST_F(ContactTest, ABadPortSaysWhichDeviceWasLookedForAndHowToChooseAnother) {
  struct Case {
    std::uint16_t Address;
    const char* Variable;
    const char* Device;
    std::string Help;
  };
  // The first two cases name the variable of the port that was chosen, COM1 or COM4. For 0x300 no
  // variable would help, so the text lists the valid addresses, and the device set for COM1 does
  // not appear in it.
  const Case cases[] = {
      {0, "KESTREL_COM1", "/nonexistent/ttyUSB0",
       "COM1 is /nonexistent/ttyUSB0: No such file or directory\n"
       "Set KESTREL_COM1 to the CP290's device, or choose another port with kestrel /C"},
      {0x2E8, "KESTREL_COM4", "/nonexistent/ttyS3",
       "COM4 is /nonexistent/ttyS3: No such file or directory\n"
       "Set KESTREL_COM4 to the CP290's device, or choose another port with kestrel /C"},
      {0x300, "KESTREL_COM1", "/nonexistent/ttyS0",
       "The port address 0300 is not one of COM1..COM4 (nor 03F8, 02F8, 03E8, 02E8)\n"
       "Choose the CP290's port with kestrel /C"},
  };
  for (const Case& c : cases) {
    setenv(c.Variable, c.Device, 1);
    config_.PortAddress = c.Address;
    screen_.ClearText();
    try {
      Contact();
      ADD_FAILURE() << "port " << c.Address << " accepted";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode, 1);
      EXPECT_EQ(end.message, c.Help);
    }
    // The report itself is written first, as before.
    EXPECT_NE(screen_.Text().find("  Error:  Bad Comm port address\n"), std::string::npos);
    // Each case sets only its own variable, so the next one starts without this device.
    unsetenv(c.Variable);
  }
}

// The base house code and the clock, sent through a link the test sets up.
class SendTest : public ContactTest {
 protected:
  void SetUp() override {
    // The base version is needed for the settings and the peer's device. The port is then opened
    // directly, without ContactCP290, so what the peer records is only what the test sends.
    ContactTest::SetUp();
    port_.Open(peer_.Device());
  }
  std::vector<Bytes> Sent() {
    peer_.Stop();
    return peer_.Frames();
  }
  void AcknowledgeAll() {
    peer_.Start([](const Bytes&, int) { return std::vector<PeerAction>{{0, Ack(0)}}; });
  }
  // Built over port_ while that is still closed; SetUp opens it before a test body runs. port_
  // belongs to the base class, so it is constructed before this link and destroyed after it.
  SerialLink link_{port_};
};

TEST_F(SendTest, BaseHouseCodeOfTheSetting) {
  // Lower case counts as its capital: 'c' has index 2 and gives the byte of house C. 0, '@' (index
  // -1) and 'Q' (index 16) fall outside 0 to 15 and give house A, 0x60.
  const std::pair<char, std::uint8_t> cases[] = {{'A', 0x60}, {'P', 0xC0}, {'M', 0x00}, {'c', 0x20},
                                                 {0, 0x60},   {'Q', 0x60}, {'@', 0x60}};
  AcknowledgeAll();
  for (const auto& [letter, house] : cases) {
    config_.HouseCode = letter;
    SetBaseHouseCode(link_, config_);
  }
  const std::vector<Bytes> sent = Sent();
  // Stops the test on a wrong count, because the loop below uses the index of a sent frame to read
  // `cases`.
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i], Concat({SyncRun(), {0x00, cases[i].second}})) << cases[i].first;
  }
}

TEST_F(SendTest, NoTransmitSendsNothing) {
  AcknowledgeAll();
  DryRunLink dry(link_);
  SetBaseHouseCode(dry, config_);
  SetCP290Clock(dry, clock_);
  EXPECT_TRUE(Sent().empty());
  // The base house code and the clock are both held back, and neither call throws, although the
  // CP290 acknowledged nothing.
  EXPECT_EQ(dry.Kept().size(), 2u);
}

TEST_F(SendTest, AFrameNeverAcknowledgedEndsTheRunWithExitCode9) {
  // Ack(2) does not count as an acknowledgement, unlike the Ack(0) of AcknowledgeAll, so the same
  // frame is repeated until FrameAttempts is used up.
  peer_.Start([](const Bytes&, int) { return std::vector<PeerAction>{{0, Ack(2)}}; });
  try {
    SetBaseHouseCode(link_, config_);
    ADD_FAILURE() << "the run went on";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 9);
    EXPECT_NE(end.message.find("base house code"), std::string::npos) << end.message;
  }
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(FrameAttempts));
  for (const Bytes& frame : sent) EXPECT_EQ(frame, Concat({SyncRun(), {0x00, 0x60}}));
}

struct ClockCase {
  const char* name;
  std::vector<platform::LocalTime> readings;
  bool synchronize;
  // The checksum is the sum of minute, hour and day bit without the command: 30 + 10 + 4 = 44. For
  // a valid time it is at most 59 + 23 + 64 = 146, so it fits in a byte.
  Bytes content;  // command 2 and its checksum
  int Tones;
  std::string shown;  // a time the seconds display showed, or empty
};
void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << c.name;
}

class ClockSetting : public SendTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockSetting, SendsTheMinuteHourAndDayBit) {
  const ClockCase& c = GetParam();
  SteppingClock clock(c.readings);
  AcknowledgeAll();
  SynchronizeClock(screen_, pacer_, clock, c.synchronize);
  // The wait ticks once a second; the minute's two tones come once the frame is through.
  const int beforeTheFrame = pacer_.Tones;
  // Reads the clock again rather than taking over the time that ended the wait, so the last
  // reading of a case is the one sent.
  SetCP290Clock(link_, clock, c.synchronize ? &pacer_ : nullptr);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Concat({SyncRun(), c.content}));
  EXPECT_EQ(pacer_.Tones, c.Tones);
  // Two of the tones belong to SetCP290Clock and must not sound before the frame is sent, since
  // their pauses would make the CP290's clock late.
  EXPECT_EQ(beforeTheFrame, c.synchronize ? c.Tones - 2 : 0);
  if (!c.shown.empty()) {
    // The time is already wiped from its row by now, but Text() still holds what was written
    // earlier, while Row() shows the row as it stands.
    EXPECT_NE(screen_.Text().find(c.shown), std::string::npos) << screen_.Text();
  }
  EXPECT_EQ(screen_.Row(6), "") << "the status line is cleared afterwards";
}

// The PC's weekday number, not to be confused with the day bit 4 of Wednesday above. Weekdays 1 to
// 6 become the bits 1 to 32, and Sunday, 0, becomes 64.
constexpr int SundayFirstWednesday = 3;

// From second 58 the wait ticks at 59 and at 0, and two closing tones make 4. Across midnight
// there is one tick, and weekday 4 at 00:00 gives day bit 8 and checksum 8. The frozen clock never
// ticks: the wait gives up after its limit of unchanged polls, 10:30 is sent as read, and only the
// two closing tones sound.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockSetting,
    ::testing::Values(
        ClockCase{"SecondsDropped",
                  {At(SundayFirstWednesday, 10, 30, 45)},
                  false,
                  {0x02, 30, 10, 4, 44},
                  0,
                  ""},
        ClockCase{"SundayIsBit64", {At(0, 10, 30, 5)}, false, {0x02, 30, 10, 64, 104}, 0, ""},
        ClockCase{"SaturdayIsBit32", {At(6, 23, 59, 59)}, false, {0x02, 59, 23, 32, 114}, 0, ""},
        // Started at second 58: the frame carries the first reading of the new minute, after
        // a tick per second shown and the two short tones.
        ClockCase{"SynchronizedToTheNextMinute",
                  {At(SundayFirstWednesday, 10, 30, 58), At(SundayFirstWednesday, 10, 30, 58),
                   At(SundayFirstWednesday, 10, 30, 59), At(SundayFirstWednesday, 10, 30, 59),
                   At(SundayFirstWednesday, 10, 31, 0)},
                  true,
                  {0x02, 31, 10, 4, 45},
                  4,
                  "10:31:00"},
        // Across midnight the new day's bit goes out.
        ClockCase{"SynchronizedAcrossMidnight",
                  {At(SundayFirstWednesday, 23, 59, 59), At(SundayFirstWednesday + 1, 0, 0, 0)},
                  true,
                  {0x02, 0, 0, 8, 8},
                  3,
                  "00:00:00"},
        ClockCase{"StartedAtSecond0GoesOutAtOnce",
                  {At(SundayFirstWednesday, 10, 30, 0)},
                  true,
                  {0x02, 30, 10, 4, 44},
                  2,
                  ""},
        // A clock that stands still does not hold the run.
        ClockCase{"FrozenClock",
                  {At(SundayFirstWednesday, 10, 30, 30)},
                  true,
                  {0x02, 30, 10, 4, 44},
                  2,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel
