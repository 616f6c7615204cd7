#include "cp290sim/device.h"

#include <gtest/gtest.h>

namespace kestrel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr double T0 = 1797740000.0;  // any host time; the device only counts from it
const Bytes AckStatus1 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
const Bytes AckStatus0 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

Frame MakeFrame(std::uint8_t command, Bytes data) {
  Frame f;
  f.Command = command;
  f.Data = std::move(data);
  f.Checksum = ExpectedChecksum(command, f.Data);
  return f;
}

Frame Download(int slot, const Bytes& event) {
  Bytes data = {static_cast<std::uint8_t>(slot * 8 & 0xFF),
                static_cast<std::uint8_t>(slot * 8 >> 8)};
  data.insert(data.end(), event.begin(), event.end());
  return MakeFrame(CommandDownload, data);
}

Frame ClockFrame(int hour, int minute, int dayBit) {
  return MakeFrame(CommandClock,
                   {static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(hour),
                    static_cast<std::uint8_t>(dayBit)});
}

DeviceMemory Cold() {
  DeviceMemory m;
  m.Clear(T0);
  return m;
}

// Clock reply bytes after the sync run: status, minute, hour, day bits, base house.
Bytes ClockOf(Device& d, double now) {
  const auto answer = d.HandleFrame(MakeFrame(CommandStatus, {}), now);
  if (answer.Bytes.size() != 12) return {};
  return Bytes(answer.Bytes.begin() + 6, answer.Bytes.end() - 1);
}

TEST(Device, ColdStart) {
  Device d(Cold(), {});
  EXPECT_EQ(ClockOf(d, T0 + 30), (Bytes{0, 0, 0, 0, 0x60}));
  const auto upload = d.HandleFrame(MakeFrame(CommandUpload, {}), T0).Bytes;
  ASSERT_EQ(upload.size(), 6u + 130);
  EXPECT_EQ(upload[6], 0);
}

TEST(Device, ClockRunsOnFromWhereItWasSet) {
  Device d(Cold(), {});
  EXPECT_EQ(d.HandleFrame(ClockFrame(7, 5, 4), T0).Bytes, AckStatus1);
  EXPECT_EQ(ClockOf(d, T0 + 59), (Bytes{1, 5, 7, 4, 0x60}));
  EXPECT_EQ(ClockOf(d, T0 + 60), (Bytes{1, 6, 7, 4, 0x60}));
  // A day and 55 minutes on: Thursday 08:00.
  EXPECT_EQ(ClockOf(d, T0 + 86400 + 55 * 60), (Bytes{1, 0, 8, 8, 0x60}));
  // Sunday turns into Monday.
  d.HandleFrame(ClockFrame(23, 59, 64), T0);
  EXPECT_EQ(ClockOf(d, T0 + 60), (Bytes{1, 0, 0, 1, 0x60}));
  // A clock set without a single day keeps its day bits as they came.
  d.HandleFrame(ClockFrame(23, 59, 3), T0);
  EXPECT_EQ(ClockOf(d, T0 + 120), (Bytes{1, 1, 0, 3, 0x60}));
}

TEST(Device, OutOfRangeClockIsNotAcknowledged) {
  Device d(Cold(), {});
  EXPECT_TRUE(d.HandleFrame(ClockFrame(24, 0, 1), T0).Bytes.empty());
  EXPECT_TRUE(d.HandleFrame(ClockFrame(0, 60, 1), T0).Bytes.empty());
  EXPECT_FALSE(d.Memory().ClockSet);
}

TEST(Device, DownloadStoresAsReceivedAndModeZeroFrees) {
  Device d(Cold(), {});
  const Bytes other = {0x08, 0x1F, 19, 30, 0x20, 0x00, 0xE0, 0x02};  // mode in the low nibble only
  EXPECT_EQ(d.HandleFrame(Download(5, other), T0).Bytes, AckStatus0);
  EXPECT_EQ(Bytes(d.Memory().Slots[5].begin(), d.Memory().Slots[5].end()), other);
  Bytes cancel = other;
  cancel[0] = 0;
  EXPECT_EQ(d.HandleFrame(Download(5, cancel), T0).Bytes, AckStatus0);
  EXPECT_EQ(d.Memory().Slots[5][0], 0xFF);
}

TEST(Device, GraphicsDownloadsAreAcknowledgedAndKept) {
  Device d(Cold(), {});
  const Bytes picture = {0x00, 0x3C, 0x42, 0x81, 0x81, 0x42, 0x3C, 0x00};  // mode byte 0 too
  const Bytes last = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(d.HandleFrame(Download(128, picture), T0).Bytes, AckStatus0);  // 0x400
  Frame odd = Download(128, last);
  odd.Data[0] = 0xF8;
  odd.Data[1] = 0x07;  // 0x7F8, the last 8 bytes
  const auto answer = d.HandleFrame(odd, T0);
  EXPECT_EQ(answer.Bytes, AckStatus0);
  EXPECT_TRUE(answer.MemoryChanged);
  const auto& g = d.Memory().Graphics;
  EXPECT_EQ(Bytes(g.begin(), g.begin() + 8), picture);
  EXPECT_EQ(Bytes(g.end() - 8, g.end()), last);
  // The event memory is untouched, and so is the upload.
  for (const auto& slot : d.Memory().Slots) EXPECT_EQ(slot[0], 0xFF);
  EXPECT_EQ(d.HandleFrame(MakeFrame(CommandUpload, {}), T0).Bytes.size(), 6u + 130);
}

TEST(Device, GraphicsUploadSendsTheEntriesWritten) {
  Device d(Cold(), {});
  // Cold: every 2-byte entry is 00 00, sent as it is, and the sum is 0.
  auto reply = d.HandleFrame(MakeFrame(CommandGraphicsUpload, {}), T0).Bytes;
  ASSERT_EQ(reply.size(), 6u + 1 + 512 + 1);
  EXPECT_EQ(reply[6], 0);
  EXPECT_EQ(reply.back(), 0);
  // A download at 0x400: entries 0..3. 0xFF as an entry's first byte marks it unused.
  const Bytes picture = {0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44, 0xFF, 0x01};
  d.HandleFrame(Download(128, picture), T0);
  d.HandleFrame(ClockFrame(7, 5, 4), T0);
  reply = d.HandleFrame(MakeFrame(CommandGraphicsUpload, {}), T0).Bytes;
  ASSERT_EQ(reply.size(), 6u + 1 + 2 + 1 + 2 + 1 + 252 * 2 + 1);
  EXPECT_EQ(reply[6], 1);  // the status
  EXPECT_EQ(Bytes(reply.begin() + 7, reply.begin() + 14),
            (Bytes{0x11, 0x22, 0xFF, 0x33, 0x44, 0xFF, 0x00}));
  EXPECT_EQ(reply.back(), 0x11 + 0x22 + 0x33 + 0x44);
}

TEST(Device, SelfTestClearsEventsAndClockKeepsBaseHouseAndGraphics) {
  Device d(Cold(), {});
  d.HandleFrame(MakeFrame(CommandBaseHouse, {0xE0}), T0);  // house B
  d.HandleFrame(ClockFrame(7, 5, 4), T0);
  d.HandleFrame(Download(3, {0x88, 0x7F, 7, 30, 0x80, 0x00, 0xE0, 0x02}), T0);
  d.HandleFrame(Download(128, {1, 2, 3, 4, 5, 6, 7, 8}), T0);
  const auto answer = d.HandleFrame(MakeFrame(CommandSelfTest, {}), T0 + 600);
  // About 10 s of silence, then the sync run and status 0: passed.
  EXPECT_EQ(answer.SilenceMs, SelfTestMs);
  EXPECT_EQ(answer.Bytes, AckStatus0);
  EXPECT_TRUE(answer.MemoryChanged);
  EXPECT_EQ(answer.Log, std::vector<std::string>{"# self-test"});
  for (const auto& slot : d.Memory().Slots) EXPECT_EQ(slot[0], 0xFF);
  EXPECT_FALSE(d.Memory().ClockSet);
  // The clock starts again at 00:00 with no day, from the time of the test.
  EXPECT_EQ(ClockOf(d, T0 + 600 + 61), (Bytes{0, 1, 0, 0, 0xE0}));
  EXPECT_EQ(d.Memory().BaseHouse, 0xE0);
  EXPECT_EQ(d.Memory().Graphics[7], 8);
}

TEST(Device, RefusedFramesChangeNothing) {
  Device d(Cold(), {});
  const Bytes event = {0x88, 0x7F, 7, 30, 0x80, 0x00, 0x60, 0x02};
  Frame bad = Download(1, event);
  bad.ChecksumOk = false;
  Frame odd = Download(1, event);
  odd.Data[0] = 9;                      // not a slot boundary
  Frame beyond = Download(256, event);  // 0x800: past the graphics memory too
  Frame straddling = Download(255, event);
  straddling.Data[0] = 0xF9;  // 0x7F9: the last byte would fall past 0x7FF
  for (const Frame& f : {bad, odd, beyond, straddling}) {
    const auto answer = d.HandleFrame(f, T0);
    EXPECT_TRUE(answer.Bytes.empty());
    EXPECT_FALSE(answer.MemoryChanged);
  }
  for (const auto& slot : d.Memory().Slots) EXPECT_EQ(slot[0], 0xFF);
  for (auto b : d.Memory().Graphics) EXPECT_EQ(b, 0);
  EXPECT_EQ(d.HandleFrame(bad, T0).Log.at(0),
            "# bad checksum download slot 1 88 7F 07 1E 80 00 60 02 checksum 0E");
}

TEST(Device, BaseHouseClearsTheEvents) {
  Device d(Cold(), {});
  d.HandleFrame(Download(0, {0x88, 0x7F, 7, 30, 0x80, 0x00, 0x60, 0x02}), T0);
  const auto answer = d.HandleFrame(MakeFrame(CommandBaseHouse, {0xE0}), T0);
  EXPECT_EQ(answer.Bytes, AckStatus0);
  EXPECT_TRUE(answer.MemoryChanged);
  EXPECT_EQ(d.Memory().Slots[0][0], 0xFF);
  EXPECT_EQ(ClockOf(d, T0).back(), 0xE0);
}

TEST(Device, DirectCommandGoesOutWithItsReport) {
  Device d(Cold(), {});
  d.HandleFrame(ClockFrame(7, 5, 4), T0);
  // DIM 47% to B3 and B12: mask low byte (units 9..16) first in the frame.
  const auto answer = d.HandleFrame(MakeFrame(CommandDirect, {0x85, 0xE0, 0x10, 0x20}), T0 + 10);
  EXPECT_EQ(answer.Bytes, AckStatus1);
  ASSERT_EQ(answer.PowerLine.size(), 1u);
  const Transmission& t = answer.PowerLine[0];
  EXPECT_EQ(AddressText(t.House, t.Units), "B3,12");
  EXPECT_EQ(CommandText(t.FunctionLevel), "Dim 47%");
  EXPECT_EQ(t.Slot, -1);
  EXPECT_EQ(t.At.Hour * 60 + t.At.Minute, 7 * 60 + 5);
  EXPECT_EQ(d.Report(t),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xE5, 0x10, 0x20, 0x60, 0x75}));
}

// A device set to Sunday 07:28 with a few events, stepped through by host time.
class Events : public testing::Test {
 protected:
  Events() : d(Cold(), {}) { d.HandleFrame(ClockFrame(7, 28, 64), T0); }
  void Put(int slot, Bytes event) { d.HandleFrame(Download(slot, event), T0); }
  // The slots that ran in the minutes up to `minutes` after the clock was set.
  // Ticks every half hour up to `minutes`, as a running simulator would (more often).
  std::vector<int> RunInSteps(double from, double to) {
    std::vector<int> slots;
    for (double m = from; m < to + 30; m += 30) {
      for (int s : RunUntil(std::min(m, to))) slots.push_back(s);
    }
    return slots;
  }
  std::vector<int> RunUntil(double minutes) {
    std::vector<int> slots;
    for (const auto& t : d.Tick(T0 + minutes * 60).PowerLine) slots.push_back(t.Slot);
    return slots;
  }
  Device d;
};

TEST_F(Events, WeeklyRunsOnItsDaysOnly) {
  Put(0, {0x88, 0x40, 7, 30, 0x80, 0x00, 0x60, 0x02});  // Sunday 07:30 A1 On
  Put(1, {0x88, 0x1F, 7, 30, 0x40, 0x00, 0x60, 0x03});  // weekdays 07:30 A2 Off
  Put(2, {0x08, 0x7F, 7, 29, 0x20, 0x00, 0x60, 0x02});  // daily 07:29, mode as others write it
  Put(3, {0x99, 0x40, 7, 30, 0x10, 0x00, 0x60, 0x02});  // Sunday with the security flag
  EXPECT_EQ(RunUntil(1), (std::vector<int>{2}));
  EXPECT_EQ(RunUntil(1.9), std::vector<int>{});  // the same minute does not run twice
  EXPECT_EQ(RunUntil(2), (std::vector<int>{0, 3}));
  // Monday 07:30 (a day later) runs the weekday event; the weekly events stay stored.
  EXPECT_EQ(RunUntil(1440 - 10), (std::vector<int>{}));
  EXPECT_EQ(RunUntil(1440 + 2), (std::vector<int>{2, 1}));
  EXPECT_EQ(d.Memory().Slots[0][0], 0x88);
}

TEST_F(Events, OneTimeEvents) {
  Put(0, {0x44, 0x7F, 7, 30, 0x80, 0x00, 0x60, 0x02});  // today 07:30
  Put(1, {0x22, 0x7F, 7, 30, 0x40, 0x00, 0x60, 0x02});  // tomorrow 07:30
  Put(2, {0x44, 0x7F, 7, 0, 0x20, 0x00, 0x60, 0x02});   // today, but 07:00 has passed
  Put(3, {0x33, 0x7F, 6, 0, 0x10, 0x00, 0x60, 0x02});   // tomorrow with the security flag
  const auto first = d.Tick(T0 + 120);
  ASSERT_EQ(first.PowerLine.size(), 1u);
  EXPECT_EQ(first.PowerLine[0].Slot, 0);
  EXPECT_TRUE(first.MemoryChanged);
  EXPECT_EQ(d.Memory().Slots[0][0], 0xFF);  // used up
  EXPECT_EQ(d.Memory().Slots[1][0], 0x22);  // not yet
  // Past midnight: tomorrow's events become today's, today's that did not run are gone.
  EXPECT_EQ(RunUntil(16 * 60 + 33), std::vector<int>{});
  EXPECT_EQ(d.Memory().Slots[1][0], 0x44);
  EXPECT_EQ(d.Memory().Slots[3][0], 0x55);
  EXPECT_EQ(d.Memory().Slots[2][0], 0xFF);
  EXPECT_EQ(RunInSteps(16 * 60 + 33, 1440 + 2), (std::vector<int>{3, 1}));
  EXPECT_EQ(d.Memory().Slots[1][0], 0xFF);
}

TEST_F(Events, LongGapTurnsDaysOverWithoutRunningMissedEvents) {
  Put(0, {0x88, 0x7F, 9, 0, 0x80, 0x00, 0x60, 0x02});  // daily 09:00
  Put(1, {0x22, 0x7F, 9, 0, 0x40, 0x00, 0x60, 0x02});  // tomorrow 09:00
  // Three days later at 10:00: nothing ran while the simulator was away, and the
  // one-time event's days are over.
  EXPECT_EQ(RunUntil(3 * 1440 + 152), std::vector<int>{});
  EXPECT_EQ(d.Memory().Slots[1][0], 0xFF);
  EXPECT_EQ(d.Memory().Slots[0][0], 0x88);
  EXPECT_EQ(RunUntil(4 * 1440 + 92), (std::vector<int>{0}));
}

TEST_F(Events, ClockSteppedBackRunsOnlyWhatItPassesAgain) {
  Put(0, {0x88, 0x7F, 7, 30, 0x80, 0x00, 0x60, 0x02});
  EXPECT_EQ(RunUntil(2), (std::vector<int>{0}));
  EXPECT_EQ(RunUntil(-600), std::vector<int>{});  // the host clock went back ten hours
  EXPECT_EQ(RunUntil(1), std::vector<int>{});     // 07:29: nothing caught up in a burst
  EXPECT_EQ(RunUntil(2), (std::vector<int>{0}));  // 07:30 passes again
}

TEST(DeviceFaults, NoAnswerDoesNothing) {
  Faults f;
  f.NoAnswer = true;
  Device d(Cold(), f);
  for (const Frame& frame : {MakeFrame(CommandStatus, {}), ClockFrame(7, 5, 4),
                             MakeFrame(CommandUpload, {}), MakeFrame(CommandBaseHouse, {0xE0})}) {
    const auto answer = d.HandleFrame(frame, T0);
    EXPECT_TRUE(answer.Bytes.empty());
    EXPECT_FALSE(answer.MemoryChanged);
    EXPECT_EQ(answer.Log.size(), 1u);  // still logged as received
  }
  EXPECT_FALSE(d.Memory().ClockSet);
}

TEST(DeviceFaults, AnswerAfterDropAcksStatusExtraByte) {
  Faults f;
  f.AnswerAfter = 2;
  f.DropAcks = 1;
  f.Status = 7;
  f.ExtraAckByte = true;
  Device d(Cold(), f);
  EXPECT_TRUE(d.HandleFrame(MakeFrame(CommandStatus, {}), T0).Bytes.empty());
  EXPECT_TRUE(d.HandleFrame(MakeFrame(CommandStatus, {}), T0).Bytes.empty());
  EXPECT_EQ(ClockOf(d, T0).at(0), 7);
  // The first frame is carried out but not acknowledged; the next one is.
  EXPECT_TRUE(d.HandleFrame(ClockFrame(7, 5, 4), T0).Bytes.empty());
  EXPECT_TRUE(d.Memory().ClockSet);
  EXPECT_EQ(d.HandleFrame(ClockFrame(7, 6, 4), T0).Bytes,
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00}));
}

TEST(DeviceFaults, Uploads) {
  Faults f;
  f.ShortUpload = true;
  Device shortDevice(Cold(), f);
  EXPECT_EQ(shortDevice.HandleFrame(MakeFrame(CommandUpload, {}), T0).Bytes.size(),
            6u + 1 + ShortUploadSlots);
  f = {};
  f.BadUploadChecksum = true;
  Device bad(Cold(), f);
  EXPECT_EQ(bad.HandleFrame(MakeFrame(CommandUpload, {}), T0).Bytes.back(), 1);  // sum 0, sent 1
}

TEST(ShowMemory, ListsUsedSlots) {
  Device d(Cold(), {});
  d.HandleFrame(ClockFrame(7, 5, 64), T0);
  d.HandleFrame(MakeFrame(CommandBaseHouse, {0xE0}), T0);
  d.HandleFrame(Download(0, {0x88, 0x1F, 19, 30, 0xC0, 0x00, 0x60, 0x02}), T0);
  d.HandleFrame(Download(17, {0x55, 0x7F, 6, 5, 0x20, 0x00, 0xE0, 0x85}), T0);
  const std::string text = ShowMemory(d.Memory(), T0 + 60);
  EXPECT_NE(text.find("Status 1 (clock set), base house B, clock 07:06 Sun"), std::string::npos)
      << text;
  EXPECT_NE(text.find("   0  88 weekly        MTWTF--  19:30  A1..2         On\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  17  55 today+sec     MTWTFSS  06:05  B3            Dim 47%\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("2 of 128 slots used"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::sim
