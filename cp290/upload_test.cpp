#include "cp290/upload.h"

#include <gtest/gtest.h>

#include "cp290/fake_link.h"

namespace kestrel {
namespace {

const std::array<std::uint8_t, 8> EventA{0x88, 0x7F, 7, 30, 0x80, 0x00, 0x60, 0x02};
const std::array<std::uint8_t, 8> EventB{0x99, 0x1F, 22, 5, 0x00, 0x01, 0xE0, 0x53};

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
    table.Slots[1] = EventB;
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
  EXPECT_EQ(table.Slots[0], EventA);
  EXPECT_TRUE(SlotFree(table, 1));
  EXPECT_EQ(table.Slots[2], EventB);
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
  EXPECT_EQ(table.Slots[5], EventA);
}

TEST_F(Upload, CutOffReplyFillsNoSlotFromMissingBytes) {
  auto reply = Reply({{0, EventA}, {2, EventA}});
  // Status, slot 0, slot 1 (free) and three bytes of slot 2.
  reply.resize(1 + 8 + 1 + 3);
  const UploadResult r = ParseUploadReply(reply, table);
  EXPECT_FALSE(r.Complete);
  EXPECT_FALSE(r.ChecksumOk);
  EXPECT_EQ(table.Slots[0], EventA);
  EXPECT_TRUE(SlotFree(table, 1));
  EXPECT_TRUE(SlotFree(table, 2));  // as it was: free, not three bytes of EventA
  EXPECT_EQ(table.Slots[2][1], 0xFF);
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
  EXPECT_EQ(table.Slots[1], EventB);
  EXPECT_EQ(r.FirstFree, 0);
  EXPECT_EQ(r.LastUsed, -1);
}

TEST_F(Upload, UploadEventsAsksWithCommandFive) {
  testing_support::FakeCp290Link link;
  link.reply = Reply({{3, EventA}});
  const UploadResult r = UploadEvents(link, table);
  EXPECT_EQ(link.commands, std::vector<std::uint8_t>{5});
  EXPECT_EQ(table.Slots[3], EventA);
  EXPECT_TRUE(r.ChecksumOk);
}

}  // namespace
}  // namespace kestrel
