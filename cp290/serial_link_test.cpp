#include "cp290/serial_link.h"

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cp290/pty_peer.h"
#include "platform/run_end.h"

namespace kestrel {
namespace {

using namespace kestrel::testing_support;  // the pseudo-terminal peer and its byte helpers

// Every protocol wait runs at a tenth of its length; peer delays below are given in
// protocol milliseconds and scaled the same way.
constexpr double Scale = 0.1;
double Scaled(double protocolMs) {
  return protocolMs * Scale;
}

// The report the CP290 sends once it has put "A1 ON" on the power line (base house A).
const Bytes A1OnReport = Concat({SyncRun(6), {0x01, 0x62, 0x00, 0x80, 0x60, 0x42}});

// The report of "A2 ON", a timer event that fired by itself.
const Bytes A2OnReport = Concat({SyncRun(6), {0x01, 0x62, 0x00, 0x40, 0x60, 0x02}});

const Frame A1On = DirectFrame(0x02, 0x60, UnitBit(1));
const Frame Wednesday0705 = ClockFrame(5, 7, 4);

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTREL_DELAY_SCALE", "0.1", 1);
    port_.Open(peer_.Device());
  }
  void Answer(std::function<std::vector<PeerAction>(const Bytes&, int)> responder) {
    peer_.Start(std::move(responder));
  }
  // Every frame gets the same answer, its delays given in protocol milliseconds.
  void AnswerEveryFrame(std::vector<PeerAction> answer) {
    for (PeerAction& a : answer) a.DelayMs = Scaled(a.DelayMs);
    Answer([answer](const Bytes&, int) { return answer; });
  }

  PtyPeer peer_;
  platform::SerialPort port_;
  SerialLink link_{port_};
};

struct WireCase {
  const char* name;
  Frame frame;
  Bytes wire;
};
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

class FrameOnTheLine : public LinkTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(FrameOnTheLine, SendsSyncRunContentAndChecksum) {
  Answer([](const Bytes&, int) { return std::vector<PeerAction>{{0, Ack(1)}}; });
  EXPECT_TRUE(link_.SendFrame(GetParam().frame));
  peer_.Stop();
  const std::vector<Bytes> frames = peer_.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], GetParam().wire);
}

const TimerEvent A1OnDaily =
    TimerEvent::FromBytes({0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02});

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameOnTheLine,
    ::testing::Values(
        WireCase{"BaseHouseA", BaseHouseFrame(0x60), Concat({SyncRun(), {0x00, 0x60}})},
        WireCase{"DirectA1On", A1On, Concat({SyncRun(), {0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}})},
        WireCase{"ClockWednesday0705", Wednesday0705,
                 Concat({SyncRun(), {0x02, 0x05, 0x07, 0x04, 0x10}})},
        // The checksum wraps: 526 modulo 256.
        WireCase{
            "DownloadSlot0", DownloadFrame(0, A1OnDaily),
            Concat({SyncRun(),
                    {0x03, 0x00, 0x00, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02, 0x0E}})},
        // Slot 127 sits at address 1016: both address bytes, neither in the checksum.
        WireCase{
            "DownloadSlot127", DownloadFrame(127, A1OnDaily),
            Concat({SyncRun(),
                    {0x03, 0xF8, 0x03, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02, 0x0E}})}),
    [](const auto& info) { return std::string(info.param.name); });

struct AckCase {
  const char* name;
  Frame frame;
  std::vector<PeerAction> answer;  // delays in protocol milliseconds
  bool good;
};
void PrintTo(const AckCase& c, std::ostream* os) {
  *os << c.name;
}

class Acknowledgement : public LinkTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(Acknowledgement, IsJudgedByStatusAndWhatFollows) {
  AnswerEveryFrame(GetParam().answer);
  EXPECT_EQ(link_.SendFrame(GetParam().frame), GetParam().good);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Acknowledgement,
    ::testing::Values(
        AckCase{"SixSyncThenStatus1", Wednesday0705, {{0, Ack(1)}}, true},
        AckCase{"StatusWithoutSync", Wednesday0705, {{0, {0x00}}}, true},
        AckCase{"Status2", Wednesday0705, {{0, Ack(2)}}, false},
        AckCase{"OneMoreByte", Wednesday0705, {{0, Concat({Ack(1), {0x55}})}}, false},
        AckCase{"ByteInsideTheSilence", Wednesday0705, {{0, Ack(1)}, {300, {0x55}}}, false},
        AckCase{"ByteAfterTheSilence", Wednesday0705, {{0, Ack(1)}, {1500, {0x55}}}, true},
        AckCase{"StatusLateButInTime", Wednesday0705, {{400, Ack(0)}}, true},
        AckCase{"NoAnswer", Wednesday0705, {}, false},
        AckCase{"OnlySync", Wednesday0705, {{0, SyncRun(6)}}, false},
        AckCase{"ThirtyTwoSyncBytes", Wednesday0705, {{0, Concat({SyncRun(32), {0x01}})}}, true},
        AckCase{"ThirtyThreeSyncBytes", Wednesday0705, {{0, Concat({SyncRun(33), {0x01}})}}, false},
        AckCase{"DirectWithReport", A1On, {{0, Ack(1)}, {0, A1OnReport}}, true},
        AckCase{"DirectStatus2", A1On, {{0, Ack(2)}}, false},
        AckCase{"DirectThenStrayByte", A1On, {{0, Ack(1)}, {300, {0x42}}}, false},
        // Once the status says the CP290 took the command, a garbled report after it does
        // not take that back: sending the command again would put it on the line twice.
        AckCase{"DirectReportWithBadSum",
                A1On,
                {{0, Ack(1)}, {300, Concat({SyncRun(6), {0x01, 0x62, 0x00, 0x80, 0x60, 0x43}})}},
                true},
        // A report of A2 ON (a timer event that went out meanwhile) neither acknowledges
        // A1 ON nor takes back its good status.
        AckCase{"DirectReportOfAnotherCommand", A1On, {{0, Ack(1)}, {300, A2OnReport}}, true},
        AckCase{"DirectReportOfAnotherCommandThenItsOwn",
                A1On,
                {{0, Ack(1)}, {300, A2OnReport}, {300, A1OnReport}},
                true},
        AckCase{"DirectReportCutShort",
                A1On,
                {{0, Ack(1)}, {300, Concat({SyncRun(6), {0x01, 0x62, 0x00}})}},
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// The CP290 answers a direct command with its status, puts the command on the power line
// (taking no frame meanwhile) and then reports it. However late the report comes, the
// command goes out once and the next frame's acknowledgement is read as such.
class DirectReport : public LinkTest, public ::testing::WithParamInterface<double> {};

TEST_P(DirectReport, CommandIsSentOnceAndTheNextFrameIsAcknowledged) {
  const double reportAfter = GetParam();  // protocol ms; negative: no report at all
  Answer([reportAfter](const Bytes& frame, int) {
    std::vector<PeerAction> answer{{0, Ack(1)}};
    if (frame[16] == 0x01 && reportAfter >= 0) answer.push_back({Scaled(reportAfter), A1OnReport});
    return answer;
  });
  EXPECT_NO_THROW(SendUntilAcknowledged(link_, A1On, "A1 ON"));
  EXPECT_TRUE(link_.SendFrame(Wednesday0705));
  peer_.Stop();
  const std::vector<Bytes> frames = peer_.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0][16], 0x01);
  EXPECT_EQ(frames[1][16], 0x02);
}

INSTANTIATE_TEST_SUITE_P(ReportDelays, DirectReport, ::testing::Values(500.0, 900.0, 2000.0, -1.0),
                         [](const auto& info) {
                           return info.param < 0
                                      ? std::string("Never")
                                      : std::to_string(static_cast<int>(info.param)) + "ms";
                         });

// A device or line that never reports: the first direct command of the run waits 1.5 s
// for its report (the 0.8 s silence at the delay scale, the rest at full length, as a wait
// for a byte that is owed), later ones only the silence after any acknowledgement.
TEST_F(LinkTest, OnlyTheFirstDirectCommandWaitsForAReportThatNeverComes) {
  AnswerEveryFrame({{0, Ack(1)}});
  constexpr int Later = 8;
  const double longWaitMs = 700;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(link_.SendFrame(A1On));
  const auto afterFirst = std::chrono::steady_clock::now();
  for (int i = 0; i < Later; ++i) EXPECT_TRUE(link_.SendFrame(A1On));
  const auto end = std::chrono::steady_clock::now();
  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_GE(Ms(afterFirst - start).count(), longWaitMs);
  // Each later command takes its sync run and the 0.8 s silence (scaled: about 100 ms);
  // the long wait would take more than this for them together.
  EXPECT_LT(Ms(end - afterFirst).count(), Later * longWaitMs);
  peer_.Stop();
  EXPECT_EQ(peer_.Frames().size(), 1u + Later);
}

// After a command without a report, a report that does begin inside the silence is still
// read as the command's own, and the next frame's acknowledgement is taken as such.
TEST_F(LinkTest, AReportAfterAMissingOneIsStillRead) {
  Answer([](const Bytes& frame, int index) {
    std::vector<PeerAction> answer{{0, Ack(1)}};
    if (frame[16] == 0x01 && index > 0) answer.push_back({0, A1OnReport});
    return answer;
  });
  EXPECT_TRUE(link_.SendFrame(A1On));  // no report
  EXPECT_TRUE(link_.SendFrame(A1On));  // reported at once
  EXPECT_TRUE(link_.SendFrame(Wednesday0705));
  peer_.Stop();
  EXPECT_EQ(peer_.Frames().size(), 3u);
}

// A timer event fires while a direct command is on its way: its report comes between the
// command's status and the command's own report. The command still goes out once.
TEST_F(LinkTest, EventReportInsideADirectExchangeDoesNotRepeatTheCommand) {
  Answer([](const Bytes& frame, int) {
    if (frame[16] != 0x01) return std::vector<PeerAction>{{0, Ack(1)}};
    return std::vector<PeerAction>{
        {0, Ack(1)}, {Scaled(300), A2OnReport}, {Scaled(600), A1OnReport}};
  });
  EXPECT_NO_THROW(SendUntilAcknowledged(link_, A1On, "A1 ON"));
  EXPECT_TRUE(link_.SendFrame(Wednesday0705));
  peer_.Stop();
  const std::vector<Bytes> frames = peer_.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0][16], 0x01);
  EXPECT_EQ(frames[1][16], 0x02);
}

TEST_F(LinkTest, BytesLeftFromBeforeAreNotTakenForTheAnswer) {
  const Bytes clockReply = {0x01, 0x07, 0x0E, 0x04, 0x00, 0x00};
  Answer([&](const Bytes& frame, int) {
    if (frame[16] == 0x04) return std::vector<PeerAction>{{0, Concat({SyncRun(6), clockReply})}};
    return std::vector<PeerAction>{{0, Ack(0)}};
  });
  std::vector<PowerLineReport> handed;
  link_.OnOtherReport([&handed](const PowerLineReport& r) { handed.push_back(r); });
  // A report of an event that fired by itself, and a bad status left over.
  peer_.Send(A1OnReport);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(link_.SendFrame(Wednesday0705));

  peer_.Send({0xFF, 0xFF, 0x02, 0x33});
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::vector<std::uint8_t> reply;
  EXPECT_TRUE(link_.RequestReply(4, 6, reply));
  EXPECT_EQ(reply, clockReply);
  ASSERT_EQ(handed.size(), 1u);  // the report, handed on; the stray status is no report
  EXPECT_EQ(handed[0].Units, UnitBit(1));
}

// Tests run at small delay scales on machines that may be busy: an answer that comes late in
// real time is still an answer, though the silence after it stays scaled.
TEST_F(LinkTest, SlowAnswersAtASmallScaleAreStillTaken) {
  Answer([](const Bytes& frame, int) {
    if (frame[16] == 0x04) {
      // 150 real ms inside the reply: past the scaled gap, within the full-speed one.
      return std::vector<PeerAction>{{0, Concat({SyncRun(6), {0x01, 0x05, 0x07}})},
                                     {150, {0x04, 0x00, 0x00}}};
    }
    // 300 real ms: past the scaled 80 ms wait, within the full-speed 804 ms.
    return std::vector<PeerAction>{{300, Ack(1)}};
  });
  EXPECT_TRUE(link_.SendFrame(Wednesday0705));
  std::vector<std::uint8_t> reply;
  EXPECT_TRUE(link_.RequestReply(4, 6, reply));
  EXPECT_EQ(reply, Bytes({0x01, 0x05, 0x07, 0x04, 0x00, 0x00}));
}

// A device that answers after the wait for its answer has run out. Its late answer must
// never pass for the answer to the next frame: the next frame goes out only once the line
// has been quiet for a whole answer wait, so an answer it gets is its own.
TEST_F(LinkTest, ALateAnswerIsNeverTakenForTheNextFramesAnswer) {
  const Bytes clockReply = {0x01, 0x07, 0x0E, 0x04, 0x00, 0x00};
  Answer([&](const Bytes&, int index) {
    // 1 s of real time: past the 804 ms that the wait lasts at every scale.
    if (index == 0) return std::vector<PeerAction>{{1000, Ack(1)}};
    if (index == 2) return std::vector<PeerAction>{{1000, Concat({SyncRun(6), clockReply})}};
    return std::vector<PeerAction>{};  // lost: the next frame and the next request
  });
  EXPECT_FALSE(link_.SendFrame(Wednesday0705));
  EXPECT_FALSE(link_.SendFrame(Wednesday0705));
  std::vector<std::uint8_t> reply;
  EXPECT_FALSE(link_.RequestReply(4, 6, reply));
  EXPECT_FALSE(link_.RequestReply(4, 6, reply));
  EXPECT_TRUE(reply.empty());
  peer_.Stop();
  EXPECT_EQ(peer_.Frames().size(), 4u);
}

// Once the late answer has been heard out, a device that answers in time is understood again.
TEST_F(LinkTest, AfterALateAnswerTheNextFrameIsAcknowledgedByItsOwn) {
  Answer([](const Bytes&, int index) {
    return std::vector<PeerAction>{{index == 0 ? 1000.0 : 0.0, Ack(1)}};
  });
  EXPECT_FALSE(link_.SendFrame(Wednesday0705));
  EXPECT_TRUE(link_.SendFrame(Wednesday0705));
  EXPECT_TRUE(link_.SendFrame(Wednesday0705));
}

// The CP290 reports other commands (its timer events, its front buttons) whenever they go
// out, and takes no frame while it reports. What it answers to each frame in turn, and
// what the link must make of it: the result, the frames it sent, the reports it handed on.
struct BusyCase {
  const char* name;
  bool request;  // a clock request (command 4) rather than the clock frame
  Frame frame;
  std::vector<std::vector<PeerAction>> answers;  // per frame sent; the last one repeats
  bool good;
  std::size_t frames;
  std::size_t reports;
};
void PrintTo(const BusyCase& c, std::ostream* os) {
  *os << c.name;
}

const Bytes ClockAnswer = Concat({SyncRun(6), {0x01, 0x05, 0x07, 0x04, 0x60, 0x70}});

class BusyLine : public LinkTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyLine, EveryReportIsHandedOnAndEachFrameCarriedOutOnce) {
  const BusyCase& c = GetParam();
  Answer([&c](const Bytes&, int index) {
    auto answer =
        c.answers[std::min<std::size_t>(static_cast<std::size_t>(index), c.answers.size() - 1)];
    for (PeerAction& a : answer) a.DelayMs = Scaled(a.DelayMs);
    return answer;
  });
  std::vector<PowerLineReport> handed;
  link_.OnOtherReport([&handed](const PowerLineReport& r) { handed.push_back(r); });
  if (c.request) {
    std::vector<std::uint8_t> reply;
    EXPECT_EQ(link_.RequestReply(4, 6, reply), c.good);
    if (c.good) {
      EXPECT_EQ(reply, Bytes(ClockAnswer.begin() + 6, ClockAnswer.end()));
    }
  } else {
    EXPECT_EQ(link_.SendFrame(c.frame), c.good);
  }
  peer_.Stop();
  EXPECT_EQ(peer_.Frames().size(), c.frames);
  ASSERT_EQ(handed.size(), c.reports);
  for (const PowerLineReport& r : handed) {
    EXPECT_EQ(r.House, 0x60);
    EXPECT_EQ(r.Units, UnitBit(2));  // A2 ON, never the command's own report
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, BusyLine,
    ::testing::Values(
        // Ignored while the CP290 reported: sent again once the report has ended.
        BusyCase{"FrameIgnoredForAReport",
                 false,
                 Wednesday0705,
                 {{{0, A2OnReport}}, {{0, Ack(1)}}},
                 true,
                 2,
                 1},
        BusyCase{"DirectIgnoredForAReport",
                 false,
                 A1On,
                 {{{0, A2OnReport}}, {{0, Ack(1)}, {0, A1OnReport}}},
                 true,
                 2,
                 1},
        // Taken just after the report: its acknowledgement follows the report.
        BusyCase{"AcknowledgedAfterAReport",
                 false,
                 Wednesday0705,
                 {{{0, A2OnReport}, {0, Ack(1)}}},
                 true,
                 1,
                 1},
        // A report begins inside the silence after the status: the status stands.
        BusyCase{"ReportInsideTheSilence",
                 false,
                 Wednesday0705,
                 {{{0, Ack(1)}, {300, A2OnReport}}},
                 true,
                 1,
                 1},
        // The status of a direct command lost, its own report came: it went out, once.
        BusyCase{"DirectKnownByItsOwnReport", false, A1On, {{{0, A1OnReport}}}, true, 1, 0},
        BusyCase{"DirectReportsOfOthersAroundItsOwn",
                 false,
                 A1On,
                 {{{0, A2OnReport}, {0, Ack(1)}, {300, A2OnReport}, {300, A1OnReport}}},
                 true,
                 1,
                 2},
        // A CP290 that reports without end holds no run for ever: the frame is given up.
        BusyCase{"ReportsWithoutEnd", false, Wednesday0705, {{{0, A2OnReport}}}, false, 32, 32},
        BusyCase{"RequestIgnoredForAReport",
                 true,
                 Wednesday0705,
                 {{{0, A2OnReport}}, {{0, ClockAnswer}}},
                 true,
                 2,
                 1},
        BusyCase{"RequestAnsweredAfterAReport",
                 true,
                 Wednesday0705,
                 {{{0, A2OnReport}, {0, ClockAnswer}}},
                 true,
                 1,
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
  const char* name;
  std::uint8_t command;
  std::size_t expectedLength;
  std::vector<PeerAction> answer;
  bool good;
  Bytes reply;
};
void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class Reply : public LinkTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Reply, CollectsTheBytesAfterTheSyncRun) {
  AnswerEveryFrame(GetParam().answer);
  std::vector<std::uint8_t> reply = {0x99};  // whatever was there is replaced
  EXPECT_EQ(link_.RequestReply(GetParam().command, GetParam().expectedLength, reply),
            GetParam().good);
  EXPECT_EQ(reply, GetParam().reply);
  peer_.Stop();
  ASSERT_EQ(peer_.Frames().size(), 1u);
  EXPECT_EQ(peer_.Frames()[0], Concat({SyncRun(), {GetParam().command}}));
}

Bytes Sequence(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  b[0] = 0;  // the status; a leading 0xFF would be taken for sync
  return b;
}

const Bytes ClockReply = {0x01, 0x05, 0x07, 0x04, 0x00, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Replies, Reply,
    ::testing::Values(
        ReplyCase{"Clock", 4, 6, {{0, Concat({SyncRun(6), ClockReply})}}, true, ClockReply},
        ReplyCase{"ClockAfterALongPause",
                  4,
                  6,
                  {{500, Concat({SyncRun(6), ClockReply})}},
                  true,
                  ClockReply},
        // 32 sync bytes are skipped; the 33rd to the 40th belong to the reply.
        ReplyCase{"FortySyncBytes",
                  4,
                  6,
                  {{0, Concat({SyncRun(40), ClockReply})}},
                  false,
                  Concat({SyncRun(8), ClockReply})},
        ReplyCase{"Short",
                  4,
                  6,
                  {{0, Concat({SyncRun(6), {0x01, 0x05, 0x07}})}},
                  false,
                  {0x01, 0x05, 0x07}},
        ReplyCase{"Silence", 4, 6, {}, false, {}},
        // A gap longer than 50 polls at full speed (204 ms) ends the reply; a scaled-down
        // run waits that long too, since the rest of the reply is still to come.
        ReplyCase{"GapEndsTheReply",
                  4,
                  6,
                  {{0, Concat({SyncRun(6), {0x01, 0x05, 0x07}})}, {4000, {0x04, 0x00, 0x00}}},
                  false,
                  {0x01, 0x05, 0x07}},
        ReplyCase{
            "FullUpload", 5, 0, {{0, Concat({SyncRun(6), Sequence(1026)})}}, false, Sequence(1026)},
        ReplyCase{"OverlongReplyStopsAtTheBuffer",
                  5,
                  0,
                  {{0, Concat({SyncRun(6), Sequence(1200)})}},
                  false,
                  Sequence(1051)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel
