#include "cp290sim/protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

namespace kestrel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds bytes and collects every event the parser reports.
std::vector<ParseEvent> FeedAll(FrameParser& parser, const Bytes& bytes) {
  std::vector<ParseEvent> events;
  for (auto b : bytes) {
    if (auto e = parser.Feed(b)) events.push_back(*e);
  }
  return events;
}

Bytes Sync(const Bytes& content, int syncCount = 16) {
  Bytes out(static_cast<std::size_t>(syncCount), 0xFF);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

struct FrameCase {
  const char* name;
  Bytes content;  // command byte, data, checksum
  std::uint8_t command;
  Bytes data;
  bool checksumOk;
  const char* text;
};

class ParserFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(ParserFrames, RecognisesTheFrame) {
  const auto& c = GetParam();
  FrameParser parser;
  const auto events = FeedAll(parser, Sync(c.content));
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].Kind, ParseEvent::FrameDone);
  const Frame& f = events[0].Content;
  EXPECT_EQ(f.Command, c.command);
  EXPECT_EQ(f.Data, c.data);
  EXPECT_EQ(f.ChecksumOk, c.checksumOk);
  EXPECT_EQ(FrameText(f), c.text);
  EXPECT_FALSE(parser.InFrame());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ParserFrames,
    testing::Values(
        FrameCase{"BaseHouseA", {0x00, 0x60}, 0, {0x60}, true, "basehouse A"},
        FrameCase{"BaseHouseM", {0x00, 0x00}, 0, {0x00}, true, "basehouse M"},
        FrameCase{"DirectOnA1",
                  {0x01, 0x02, 0x60, 0x00, 0x80, 0xE2},
                  1,
                  {0x02, 0x60, 0x00, 0x80},
                  true,
                  "direct 02 60 00 80"},
        FrameCase{"DirectBadSum",
                  {0x01, 0x02, 0x60, 0x00, 0x80, 0xE3},
                  1,
                  {0x02, 0x60, 0x00, 0x80},
                  false,
                  "direct 02 60 00 80"},
        FrameCase{"ClockWed0705",
                  {0x02, 0x05, 0x07, 0x04, 0x10},
                  2,
                  {0x05, 0x07, 0x04},
                  true,
                  "clock 07:05 day 4"},
        // The checksum covers the event bytes only, and wraps: 526 mod 256 = 0x0E.
        FrameCase{"DownloadWraps",
                  {0x03, 0x00, 0x00, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02, 0x0E},
                  3,
                  {0x00, 0x00, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02},
                  true,
                  "download slot 0 88 7F 07 1E 80 00 60 02"},
        // Data bytes of 0xFF are data, not synchronisation.
        FrameCase{"DownloadFFData",
                  {0x03, 0x10, 0x00, 0x88, 0xFF, 0x07, 0x1E, 0xFF, 0xFF, 0x60, 0x02, 0x0C},
                  3,
                  {0x10, 0x00, 0x88, 0xFF, 0x07, 0x1E, 0xFF, 0xFF, 0x60, 0x02},
                  true,
                  "download slot 2 88 FF 07 1E FF FF 60 02"},
        FrameCase{"DownloadAddressIncluded",
                  {0x03, 0x10, 0x00, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02, 0x1E},
                  3,
                  {0x10, 0x00, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02},
                  false,
                  "download slot 2 88 7F 07 1E 80 00 60 02"},
        FrameCase{"DownloadGraphics",
                  {0x03, 0x03, 0x04, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02, 0x0E},
                  3,
                  {0x03, 0x04, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02},
                  true,
                  "download graphics 1027 88 7F 07 1E 80 00 60 02"},
        FrameCase{"DownloadOddAddress",
                  {0x03, 0x03, 0x00, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02, 0x0E},
                  3,
                  {0x03, 0x00, 0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02},
                  true,
                  "download address 3 88 7F 07 1E 80 00 60 02"},
        FrameCase{"Status", {0x04}, 4, {}, true, "status"},
        FrameCase{"Upload", {0x05}, 5, {}, true, "upload"},
        FrameCase{"GraphicsUpload", {0x06}, 6, {}, true, "graphics upload"},
        FrameCase{"SelfTest", {0x07}, 7, {}, true, "self-test"}),
    [](const auto& info) { return info.param.name; });

TEST(FrameParser, NeedsARunOfAtLeastFiveSyncBytes) {
  // A 04 without a 0xFF before it is noise, and so is one after a run shorter than 5.
  const struct {
    int run;
    bool answered;
  } cases[] = {{0, false}, {1, false}, {4, false}, {5, true}, {16, true}};
  for (const auto& c : cases) {
    FrameParser parser;
    const auto events = FeedAll(parser, Sync({0x04}, c.run));
    EXPECT_EQ(events.size(), c.answered ? 1u : 0u) << c.run;
    // A short run does not add to the next one: 4 + noise + 1 is no run of 5.
    if (!c.answered) {
      EXPECT_TRUE(FeedAll(parser, Sync({0x04}, 1)).empty()) << c.run;
    }
  }
  // Another minimum, as --min-sync sets it.
  FrameParser one(1);
  EXPECT_EQ(FeedAll(one, Sync({0x04}, 1)).size(), 1u);
  FrameParser eight(8);
  EXPECT_TRUE(FeedAll(eight, Sync({0x04}, 7)).empty());
  EXPECT_EQ(FeedAll(eight, Sync({0x04}, 8)).size(), 1u);
}

TEST(FrameParser, UnknownCommandIsReportedAndResynchronises) {
  FrameParser parser;
  auto events = FeedAll(parser, Sync({0x08, 0x04}, 5));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, ParseEvent::UnknownCommand);
  EXPECT_EQ(events[0].Byte, 0x08);
  // The 04 after an unknown command does not count until a new sync run.
  events = FeedAll(parser, Sync({0x05}, 5));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Content.Command, 5);
  // A short run before an unknown byte is noise, not an unknown command.
  EXPECT_TRUE(FeedAll(parser, Sync({0x08}, 2)).empty());
}

TEST(FrameParser, AbandonGivesThePartialFrameAndStartsOver) {
  FrameParser parser;
  EXPECT_TRUE(FeedAll(parser, Sync({0x03, 0x10, 0x00, 0x88}, 5)).empty());
  EXPECT_TRUE(parser.InFrame());
  EXPECT_EQ(parser.Abandon(), (Bytes{0x03, 0x10, 0x00, 0x88}));
  EXPECT_FALSE(parser.InFrame());
  // After abandoning, a new frame is read from its own sync run.
  const auto events = FeedAll(parser, Sync({0x02, 0x05, 0x07, 0x04, 0x10}, 5));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].Content.ChecksumOk);
}

TEST(FrameParser, BackToBackFrames) {
  FrameParser parser;
  Bytes stream = Sync({0x04});
  const Bytes second = Sync({0x00, 0xE0}, 5);
  stream.insert(stream.end(), second.begin(), second.end());
  const auto events = FeedAll(parser, stream);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(FrameText(events[1].Content), "basehouse B");
}

TEST(Answers, AcknowledgementAndClockReply) {
  EXPECT_EQ(Acknowledgement(1, false), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  EXPECT_EQ(Acknowledgement(0, true), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
  // Status, minute, hour, day bits, base house, then their sum (without the status), mod 256.
  EXPECT_EQ(ClockReply(1, 59, 23, 64, 0xE0),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 59, 23, 64, 0xE0, 0x72}));
}

TEST(Answers, PowerLineReport) {
  // B3 and B5 dim at level 8: house code 14 in the high nibble with function 5.
  const std::uint16_t units = 0x2000 | 0x0800;
  EXPECT_EQ(PowerLineReport(1, 0xE0, 0x85, units, 0x60),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xE5, 0x00, 0x28, 0x60, 0x6D}));
  // Units 9..16 travel before units 1..8.
  EXPECT_EQ(PowerLineReport(0, 0x60, 0x02, 0x0001, 0x60)[8], 0x01);
}

class UploadReplyTest : public testing::Test {
 protected:
  UploadReplyTest() {
    for (auto& s : slots) s.fill(0xFF);
  }
  SlotArray slots;
};

TEST_F(UploadReplyTest, AllFree) {
  const auto reply = UploadReply(0, slots);
  ASSERT_EQ(reply.size(), 6u + 1 + 128 + 1);
  EXPECT_EQ(reply[6], 0);
  for (std::size_t i = 7; i < 7 + 128; ++i) EXPECT_EQ(reply[i], 0xFF) << i;
  EXPECT_EQ(reply.back(), 0);
}

TEST_F(UploadReplyTest, SlotsZeroAndTwo) {
  slots[0] = {0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02};
  slots[2] = {0x44, 0x7F, 0x13, 0x00, 0x00, 0x01, 0xC0, 0x03};
  const auto reply = UploadReply(1, slots);
  ASSERT_EQ(reply.size(), 6u + 1 + 8 + 1 + 8 + 125 + 1);
  const Bytes body(reply.begin() + 7, reply.end() - 1);
  Bytes expected(slots[0].begin(), slots[0].end());
  expected.push_back(0xFF);
  expected.insert(expected.end(), slots[2].begin(), slots[2].end());
  expected.insert(expected.end(), 125, 0xFF);
  EXPECT_EQ(body, expected);
  const unsigned sum = std::accumulate(slots[0].begin(), slots[0].end(), 0u) +
                       std::accumulate(slots[2].begin(), slots[2].end(), 0u);
  EXPECT_EQ(reply.back(), static_cast<std::uint8_t>(sum));
}

TEST_F(UploadReplyTest, AllUsedAndFaults) {
  for (std::size_t n = 0; n < 128; ++n)
    slots[n] = {0x88, 0x7F, 1, static_cast<std::uint8_t>(n % 60), 0x80, 0, 0x60, 2};
  const auto reply = UploadReply(1, slots);
  EXPECT_EQ(reply.size(), 6u + 1026);
  const auto bad = UploadReply(1, slots, {true, -1});
  EXPECT_EQ(bad.size(), reply.size());
  EXPECT_EQ(static_cast<std::uint8_t>(bad.back() - 1), reply.back());
  const auto cut = UploadReply(1, slots, {false, 3});
  EXPECT_EQ(cut.size(), 6u + 1 + 3 * 8);
}

TEST(Answers, GraphicsReplySendsEachEntryOrItsUnusedMark) {
  // Entry 0 used, entry 1 unused (first byte 0xFF), entry 2 used with a second byte of
  // 0xFF, the rest 0: each used entry is its 2 bytes, each unused one a single 0xFF.
  std::array<std::uint8_t, GraphicsEntries * GraphicsEntrySize> graphics{};
  graphics[0] = 0x12;
  graphics[1] = 0x34;
  graphics[2] = 0xFF;
  graphics[3] = 0x56;  // not sent: the entry is unused
  graphics[4] = 0x80;
  graphics[5] = 0xFF;
  const auto reply = GraphicsReply(1, graphics.data());
  Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x12, 0x34, 0xFF, 0x80, 0xFF};
  expected.insert(expected.end(), 253 * 2, 0x00);
  // 0x12 + 0x34 + 0x80 + 0xFF = 0x1C5: the sum wraps, and the unused mark is not in it.
  expected.push_back(0xC5);
  EXPECT_EQ(reply, expected);

  graphics.fill(0xFF);
  Bytes none(6, 0xFF);
  none.push_back(0);
  none.insert(none.end(), 256, 0xFF);
  none.push_back(0);
  EXPECT_EQ(GraphicsReply(0, graphics.data()), none);
}

TEST(Texts, AddressAndCommand) {
  struct {
    std::uint8_t house;
    std::uint16_t units;
    const char* text;
  } const addresses[] = {
      {0x60, 0x8000, "A1"},      {0x60, 0xC000, "A1..2"},      {0xE0, 0x2000, "B3"},
      {0x20, 0xE800, "C1..3,5"}, {0xC0, 0x0001, "P16"},        {0x00, 0xFFFF, "M1..16"},
      {0x60, 0x0000, "A"},       {0x60, 0x8181, "A1,8..9,16"},
  };
  for (const auto& a : addresses) EXPECT_EQ(AddressText(a.house, a.units), a.text);

  struct {
    std::uint8_t functionLevel;
    const char* text;
  } const commands[] = {
      {0x02, "On"},       {0x03, "Off"},    {0x04, "Fade"},       {0x85, "Dim 47%"},
      {0x05, "Dim 100%"}, {0xF5, "Dim 0%"}, {0x16, "Bright 93%"}, {0x09, "Function 9"},
  };
  for (const auto& c : commands) EXPECT_EQ(CommandText(c.functionLevel), c.text);
}

}  // namespace
}  // namespace kestrel::sim
