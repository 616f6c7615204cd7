#include "cp290/upload.h"

#include <gtest/gtest.h>

#include "cp290/fake_link.h"

namespace kestrel {
namespace {

const TimerEventBytes EventA{0x88, 0x7F, 7, 30, 0x80, 0x00, 0x60, 0x02};
const TimerEventBytes EventB{0x99, 0x1F, 22, 5, 0x00, 0x01, 0xE0, 0x53};

// The bytes of the event a slot holds; none for a free slot.
std::optional<TimerEventBytes> BytesIn(const EventTable& table, int slot) {
  const std::optional<TimerEvent>& held = table.Slots[static_cast<std::size_t>(slot)];
  if (!held) return std::nullopt;
  return held->Bytes();
}

// Status, then each slot as its 8 bytes (when given) or 0xFF, then the checksum.
std::vector<std::uint8_t> Reply(
    const std::vector<std::pair<int, std::array<std::uint8_t, 8>>>& used, int checksumDelta = 0) {
  std::vector<std::uint8_t> reply{0x00};
  std::uint8_t sum = 0;
  std::size_t next = 0;
  for (int slot = 0; slot < 128; ++slot) {
    if (next < used.size() && used[next].first == slot) {
      for (std::uint8_t b : used[next].second) {
        reply.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
      }
      ++next;
    } else {
      reply.push_back(0xFF);
    }
  }
  reply.push_back(static_cast<std::uint8_t>(sum + checksumDelta));
  return reply;
}

TEST(UploadReplyComplete, OnlyWithEverySlotAndTheChecksum) {
  const std::vector<std::uint8_t> whole = Reply({{0, EventA}, {127, EventB}});
  EXPECT_TRUE(UploadReplyComplete(whole));
  // Every shorter prefix still owes bytes, including the one that lacks only the checksum.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(UploadReplyComplete({whole.begin(), whole.begin() + static_cast<long>(n)})) << n;
  }
  EXPECT_TRUE(UploadReplyComplete(Reply({})));
  EXPECT_EQ(Reply({}).size(), 1u + 128u + 1u);
}

class Upload : public testing::Test {
 protected:
  void SetUp() override {
    ClearEvents(table);
    // Something the run stored before, to show what an upload replaces.
    table.Slots[1] = TimerEvent::FromBytes(EventB);
  }
  EventTable table;
};

TEST_F(Upload, AllFree) {
  const auto reply = Reply({});
  ASSERT_EQ(reply.size(), 130u);
  const UploadResult r = ParseUploadReply(reply, table);
  EXPECT_EQ(r.FirstFree, 0);
  EXPECT_EQ(r.LastUsed, -1);
  EXPECT_TRUE(r.ChecksumOk);
  EXPECT_TRUE(r.Complete);
  for (int s = 0; s < 128; ++s) EXPECT_TRUE(SlotFree(table, s)) << s;
}

TEST_F(Upload, EventsInSlotsZeroAndTwo) {
  const UploadResult r = ParseUploadReply(Reply({{0, EventA}, {2, EventB}}), table);
  EXPECT_EQ(r.FirstFree, 1);
  EXPECT_EQ(r.LastUsed, 2);
  EXPECT_TRUE(r.ChecksumOk);
  EXPECT_EQ(BytesIn(table, 0), EventA);
  EXPECT_TRUE(SlotFree(table, 1));
  EXPECT_EQ(BytesIn(table, 2), EventB);
}

TEST_F(Upload, AllUsed) {
  std::vector<std::pair<int, std::array<std::uint8_t, 8>>> used;
  for (int s = 0; s < 128; ++s) used.push_back({s, s % 2 ? EventA : EventB});
  const auto reply = Reply(used);
  ASSERT_EQ(reply.size(), 1026u);
  const UploadResult r = ParseUploadReply(reply, table);
  EXPECT_EQ(r.FirstFree, -1);
  EXPECT_EQ(r.LastUsed, 127);
  EXPECT_TRUE(r.ChecksumOk);
  EXPECT_TRUE(r.Complete);
}

TEST_F(Upload, BadChecksumStillFillsTheTable) {
  const UploadResult r = ParseUploadReply(Reply({{5, EventA}}, 1), table);
  EXPECT_FALSE(r.ChecksumOk);
  EXPECT_TRUE(r.Complete);
  EXPECT_EQ(BytesIn(table, 5), EventA);
}

TEST_F(Upload, CutOffReplyFillsNoSlotFromMissingBytes) {
  auto reply = Reply({{0, EventA}, {2, EventA}});
  // Status, slot 0, slot 1 (free) and three bytes of slot 2.
  reply.resize(1 + 8 + 1 + 3);
  const UploadResult r = ParseUploadReply(reply, table);
  EXPECT_FALSE(r.Complete);
  EXPECT_FALSE(r.ChecksumOk);
  EXPECT_EQ(BytesIn(table, 0), EventA);
  EXPECT_TRUE(SlotFree(table, 1));
  EXPECT_TRUE(SlotFree(table, 2));  // as it was: free, not three bytes of EventA
  EXPECT_EQ(r.LastUsed, 0);
  EXPECT_EQ(r.FirstFree, 1);

  // All slots but no checksum.
  auto noChecksum = Reply({});
  noChecksum.pop_back();
  EXPECT_FALSE(ParseUploadReply(noChecksum, table).Complete);
}

TEST_F(Upload, NoReplyLeavesTheTableAsItWas) {
  const UploadResult r = ParseUploadReply({}, table);
  EXPECT_FALSE(r.Complete);
  EXPECT_EQ(BytesIn(table, 1), EventB);
  EXPECT_EQ(r.FirstFree, 0);
  EXPECT_EQ(r.LastUsed, -1);
}

// Whatever a slot held comes back byte for byte: a mode byte whose nibbles differ (as
// another program may have written it), a mode of 0 that a device kept, bytes out of range.
TEST_F(Upload, TheReplyOfTheParsedTableIsTheReplyParsed) {
  const TimerEventBytes odd{0x08, 0xFF, 31, 77, 0xFF, 0xFF, 0x0F, 0xFF};
  const TimerEventBytes kept{0x00, 0x7F, 7, 30, 0x80, 0x00, 0x60, 0x02};
  const auto reply = Reply({{0, odd}, {1, kept}, {64, EventB}, {127, EventA}});
  ASSERT_TRUE(ParseUploadReply(reply, table).ChecksumOk);
  EXPECT_EQ(BytesIn(table, 0), odd);
  EXPECT_EQ(BytesIn(table, 1), kept);
  EXPECT_EQ(UploadReplyOf(table, 0x00), reply);
}

TEST_F(Upload, UploadEventsAsksWithCommandFive) {
  testing_support::FakeCp290Link link;
  link.reply = Reply({{3, EventA}});
  const UploadResult r = UploadEvents(link, table);
  EXPECT_EQ(link.commands, std::vector<std::uint8_t>{5});
  EXPECT_EQ(BytesIn(table, 3), EventA);
  EXPECT_TRUE(r.ChecksumOk);
}

}  // namespace
}  // namespace kestrel
