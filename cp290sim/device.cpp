/*
 * Models the controller by turning each received frame into an Answer: reply bytes, power-line
 * transmissions, log lines and a flag that memory changed. Time comes in as a host time argument
 * and is turned into a minute count from the stored clock reference, so no timer runs here.
 * HandleFrame changes memory as frames ask, while Tick walks the minutes since CheckedMinute,
 * rolls days over and fires due slots. Both share the slot array, in which a first byte of 0xFF
 * marks a free slot. Calling Tick at least once an hour keeps events from being skipped.
 */
#include "cp290sim/device.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace kestrel::sim {

namespace {

constexpr std::int64_t MinutesPerDay = 1440;

// Rounds towards minus infinity, where plain division rounds towards zero. Minute counts go
// negative when the host clock steps back: minute -1 must belong to day -1, not day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Bits 1..3 of the mode's low nibble say when an event runs; bit 0 is the security flag.
// Other CP290 software writes the mode in the low nibble only (0x08 for weekly), so the
// high nibble is not looked at.
enum Kind { KindWeekly = 8, KindToday = 4, KindTomorrow = 2 };
// Returns a value that matches a Kind only when exactly one of the three bits is set: 0x99 gives
// 8, weekly, but 0x0C gives 12, which is no kind, so such an event is neither run by the clock nor
// changed at midnight.
int KindOf(std::uint8_t mode) {
  return mode & 0x0E;
}

// Bit 7 names no day, so 0x80 fails although it has a single bit. Callers rely on this to keep the
// bit index within 0..6.
bool SingleDay(std::uint8_t dayBits) {
  return dayBits != 0 && dayBits < 0x80 && std::has_single_bit(dayBits);
}

const char* const DayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

}  // namespace

void DeviceMemory::Clear(double now) {
  ClearEvents();
  Graphics.fill(0);
  BaseHouse = DefaultBaseHouse;
  ClearClock(now);
}

void DeviceMemory::ClearEvents() {
  for (auto& slot : Slots) slot.fill(0xFF);
}

// CheckedMinute restarts together with the clock because both count from the same midnight. A
// value left from the old reference would make Tick skip or repeat minutes.
void DeviceMemory::ClearClock(double now) {
  ClockSet = false;
  ClockDayBits = 0;
  ClockMinuteOfDay = 0;
  ClockReference = now;
  CheckedMinute = 0;
}

// Splits the count into day and minute of day with floor division, so a count of -152 is day -1 at
// 21:28.
DeviceTime ClockAtMinute(const DeviceMemory& memory, std::int64_t minuteCount) {
  DeviceTime t;
  t.MinuteCount = minuteCount;
  const std::int64_t day = FloorDiv(minuteCount, MinutesPerDay);
  const std::int64_t ofDay = minuteCount - day * MinutesPerDay;
  t.Hour = static_cast<int>(ofDay / 60);
  t.Minute = static_cast<int>(ofDay % 60);
  t.DayBits = memory.ClockDayBits;
  if (SingleDay(memory.ClockDayBits)) {
    const std::int64_t start = std::countr_zero(memory.ClockDayBits);
    // Adding 7 and reducing again keeps the index in 0..6 for negative days. Sunday (6) plus one
    // day gives 0, Monday; Monday (0) minus one day gives 6, Sunday.
    const std::int64_t index = ((start + day) % 7 + 7) % 7;
    t.DayBits = static_cast<std::uint8_t>(1u << index);
  }
  return t;
}

DeviceTime ClockAt(const DeviceMemory& memory, double now) {
  // Flooring the minutes keeps 59 seconds after the reference in the same minute and puts 30
  // seconds before it in the previous one.
  const double elapsed = now - memory.ClockReference;
  // A host clock far off (a stale state file, a faked date) must not overflow the count.
  const double minutes = std::clamp(std::floor(elapsed / 60.0), -1e12, 1e12);
  return ClockAtMinute(memory, memory.ClockMinuteOfDay + static_cast<std::int64_t>(minutes));
}

std::uint8_t Device::Status() const {
  if (faults_.Status >= 0) return static_cast<std::uint8_t>(faults_.Status);
  return memory_.ClockSet ? 1 : 0;
}

std::vector<std::uint8_t> Device::Report(const Transmission& t) const {
  return PowerLineReport(Status(), t.House, t.FunctionLevel, t.Units, memory_.BaseHouse);
}

// A case that ends in break goes on to the shared acknowledgement at the bottom; a case that
// returns sends its own reply or stays silent. The data must be as long as its command needs,
// since the bytes are indexed without a length check here.
Answer Device::HandleFrame(const Frame& frame, double now) {
  Answer answer;
  const std::string text = FrameText(frame);
  if (!frame.ChecksumOk) {
    char checksum[24];
    std::snprintf(checksum, sizeof checksum, " checksum %02X", frame.Checksum);
    answer.Log.push_back("# bad checksum " + text + checksum);
    return answer;
  }
  answer.Log.push_back("# " + text);
  if (faults_.NoAnswer) return answer;

  const auto& d = frame.Data;
  switch (frame.Command) {
    case CommandBaseHouse:
      // Giving the base house code also clears the event memory.
      memory_.BaseHouse = d[0];
      memory_.ClearEvents();
      answer.MemoryChanged = true;
      break;
    case CommandDirect: {
      Transmission t;
      t.FunctionLevel = d[0];
      t.House = d[1];
      // The frame carries the low byte of the mask first, the reverse of a stored event: 0x10,
      // 0x20 becomes 0x2010.
      t.Units = static_cast<std::uint16_t>(d[3] << 8 | d[2]);
      t.At = ClockAt(memory_, now);
      answer.PowerLine.push_back(t);
      break;
    }
    case CommandClock: {
      const int minute = d[0], hour = d[1];
      // The range test comes before any write, so a refused clock leaves the old one running.
      if (minute > 59 || hour > 23) {
        answer.Log.push_back("# clock out of range: not acknowledged");
        return answer;
      }
      memory_.ClockMinuteOfDay = hour * 60 + minute;
      memory_.ClockDayBits = d[2];
      memory_.ClockReference = now;
      // The minute the clock is set to counts as already done: after setting 07:28, the first
      // minute Tick carries out is 07:29.
      memory_.CheckedMinute = memory_.ClockMinuteOfDay;
      memory_.ClockSet = true;
      answer.MemoryChanged = true;
      break;
    }
    case CommandDownload: {
      const int address = d[0] | d[1] << 8;
      // All 8 bytes must fit, so 0x7F8 is the last address accepted. 0x7F9 falls through to the
      // slot test, which refuses it as not a multiple of 8.
      if (address >= GraphicsStart && address + 8 <= GraphicsStart + GraphicsSize) {
        // Graphics data is stored as it comes; a mode byte of 0 cancels nothing here.
        std::copy(d.begin() + 2, d.end(), memory_.Graphics.begin() + (address - GraphicsStart));
        answer.MemoryChanged = true;
        break;
      }
      if (address % 8 != 0 || address / 8 >= 128) {
        answer.Log.push_back("# address outside the event memory: not acknowledged");
        return answer;
      }
      auto& slot = memory_.Slots[static_cast<std::size_t>(address / 8)];
      if (d[2] == 0) {
        slot.fill(0xFF);  // mode 0 cancels: the slot is free again
      } else {
        // Other modes are stored unchecked. A mode of 0xFF therefore leaves the slot reading as
        // free.
        std::copy(d.begin() + 2, d.end(), slot.begin());
      }
      answer.MemoryChanged = true;
      break;
    }
    case CommandStatus: {
      // This countdown applies to clock requests alone; other commands are still answered while it
      // runs.
      if (faults_.AnswerAfter > 0) {
        --faults_.AnswerAfter;
        answer.Log.push_back("# not answered");
        return answer;
      }
      const DeviceTime t = ClockAt(memory_, now);
      answer.Bytes = ClockReply(Status(), t.Minute, t.Hour, t.DayBits, memory_.BaseHouse);
      return answer;
    }
    case CommandUpload: {
      UploadFaults uploadFaults;
      uploadFaults.BadChecksum = faults_.BadUploadChecksum;
      if (faults_.ShortUpload) uploadFaults.CutAfterSlots = ShortUploadSlots;
      answer.Bytes = UploadReply(Status(), memory_.Slots, uploadFaults);
      return answer;
    }
    case CommandGraphicsUpload:
      answer.Bytes = GraphicsReply(Status(), memory_.Graphics.data());
      return answer;
    case CommandSelfTest:
      // The self-test wipes the timer events and the clock and keeps the base house code;
      // after its silence it reports status 0, passed (the status of a clock not set).
      memory_.ClearEvents();
      // Must precede the Status() call below, which reads ClockSet to build the reply.
      memory_.ClearClock(now);
      answer.MemoryChanged = true;
      answer.SilenceMs = SelfTestMs;
      answer.Bytes = Acknowledgement(Status(), false);
      return answer;
    default:
      return answer;
  }
  // The command has already been carried out here, so a dropped acknowledgement still leaves its
  // changes in memory. Status() is read after the switch, which is why the acknowledgement of a
  // clock command already reports 1.
  if (faults_.DropAcks > 0) {
    --faults_.DropAcks;
    answer.Log.push_back("# ack dropped");
  } else {
    answer.Bytes = Acknowledgement(Status(), faults_.ExtraAckByte);
  }
  return answer;
}

// Moves each slot on by at most one step per call, so an event that becomes today's is not freed
// in the same pass. Tick finds out whether anything changed by comparing the slots.
void Device::RollOverDay() {
  for (auto& slot : memory_.Slots) {
    if (slot[0] == 0xFF) continue;
    const int kind = KindOf(slot[0]);
    if (kind == KindToday) {
      slot.fill(0xFF);  // its day is over without it having run
    } else if (kind == KindTomorrow) {
      const std::uint8_t low = slot[0] & 0x0F, high = slot[0] >> 4;
      const std::uint8_t newLow = static_cast<std::uint8_t>((low & 0x01) | KindToday);
      // The high nibble follows only if it mirrored the low one: 0x22 becomes 0x44 and 0x33
      // becomes 0x55, while 0x02 becomes 0x04.
      const std::uint8_t newHigh = high == low ? newLow : high;
      slot[0] = static_cast<std::uint8_t>(newHigh << 4 | newLow);
    }
  }
}

void Device::RunMinute(std::int64_t minuteCount, Answer& answer) {
  const DeviceTime t = ClockAtMinute(memory_, minuteCount);
  for (std::size_t n = 0; n < memory_.Slots.size(); ++n) {
    auto& slot = memory_.Slots[n];
    if (slot[0] == 0xFF || slot[2] != t.Hour || slot[3] != t.Minute) continue;
    const int kind = KindOf(slot[0]);
    // Today's events ignore the day bits, since RollOverDay has already tied them to the current
    // day. Weekly events need a shared day bit, so none runs while the clock has no day.
    const bool due = (kind == KindWeekly && (slot[1] & t.DayBits & 0x7F)) || kind == KindToday;
    if (due) FireSlot(n, t, "", answer);
  }
}

// The transmission is filled before the slot is freed, because freeing overwrites the bytes it is
// built from. The caller must have checked that the slot is in use.
void Device::FireSlot(std::size_t n, const DeviceTime& at, const std::string& note,
                      Answer& answer) {
  auto& slot = memory_.Slots[n];
  Transmission tx;
  tx.Units = static_cast<std::uint16_t>(slot[4] << 8 | slot[5]);
  tx.House = slot[6];
  tx.FunctionLevel = slot[7];
  tx.Slot = static_cast<int>(n);
  tx.At = at;
  answer.PowerLine.push_back(tx);
  answer.Log.push_back("# event slot " + std::to_string(n) + note);
  if (KindOf(slot[0]) == KindToday) {
    slot.fill(0xFF);  // a one-time event is used up
    answer.MemoryChanged = true;
  }
}

Answer Device::Tick(double now) {
  Answer answer;
  const std::int64_t nowMinute = ClockAt(memory_, now).MinuteCount;
  // Equality also ends here, so repeated calls within one minute do not fire an event twice.
  if (nowMinute <= memory_.CheckedMinute) {
    memory_.CheckedMinute = nowMinute;  // the host clock went back: the clock follows it
    return answer;
  }
  const SlotArray before = memory_.Slots;
  // Only the last hour is carried out minute by minute; for a longer gap (the simulator was
  // not running) the days it spans still turn over, which at most twice changes anything.
  const std::int64_t first = std::max(memory_.CheckedMinute + 1, nowMinute - 59);
  // Counts the midnights before `first`; one that falls on `first` is left to the loop below. From
  // minute 448 to 4920, `first` is 4861 and three days are skipped. Two turns are enough: the
  // first makes tomorrow's event today's, the second frees it.
  const std::int64_t skippedDays =
      FloorDiv(first - 1, MinutesPerDay) - FloorDiv(memory_.CheckedMinute, MinutesPerDay);
  for (std::int64_t i = 0; i < std::min<std::int64_t>(skippedDays, 2); ++i) RollOverDay();
  for (std::int64_t m = first; m <= nowMinute; ++m) {
    // The day turns before the minute runs, so an event stored for tomorrow at 00:00 fires at that
    // midnight instead of being missed.
    if (m % MinutesPerDay == 0) RollOverDay();
    RunMinute(m, answer);
  }
  memory_.CheckedMinute = nowMinute;
  if (memory_.Slots != before) answer.MemoryChanged = true;
  return answer;
}

// Ignores the event's own time and days and leaves CheckedMinute alone, so a weekly event still
// runs when its minute comes.
Answer Device::RunSlotNow(int slot, double now) {
  Answer answer;
  if (slot < 0 || slot >= static_cast<int>(memory_.Slots.size())) return answer;
  const auto n = static_cast<std::size_t>(slot);
  if (memory_.Slots[n][0] == 0xFF) return answer;
  FireSlot(n, ClockAt(memory_, now), " now", answer);
  return answer;
}

Answer Device::Press(std::uint8_t house, std::uint16_t units, std::uint8_t functionLevel,
                     double now) {
  Answer answer;
  Transmission tx;
  tx.House = house;
  tx.Units = units;
  tx.FunctionLevel = functionLevel;
  tx.At = ClockAt(memory_, now);
  answer.PowerLine.push_back(tx);
  answer.Log.push_back("# buttons");
  return answer;
}

namespace {

// Values without a single day are shown as hex, such as "days 03", because the clock keeps them as
// they were set.
std::string DayText(std::uint8_t dayBits) {
  if (dayBits == 0) return "no day";
  if (SingleDay(dayBits)) return DayNames[std::countr_zero(dayBits)];
  char text[16];
  std::snprintf(text, sizeof text, "days %02X", dayBits);
  return text;
}

std::string ModeText(std::uint8_t mode) {
  std::string text;
  switch (KindOf(mode)) {
    case KindWeekly:
      text = "weekly";
      break;
    case KindToday:
      text = "today";
      break;
    case KindTomorrow:
      text = "tomorrow";
      break;
    default:
      text = "unknown";
      break;
  }
  if (mode & 0x01) text += "+sec";
  return text;
}

}  // namespace

// Works on the memory alone: no events are carried out, and the status shown comes from ClockSet,
// not from a status forced by Faults.
std::string ShowMemory(const DeviceMemory& memory, double now) {
  std::string out;
  char line[160];
  const DeviceTime t = ClockAt(memory, now);
  std::snprintf(line, sizeof line, "Status %d (%s), base house %c, clock %02d:%02d %s\n",
                memory.ClockSet ? 1 : 0, memory.ClockSet ? "clock set" : "cold start",
                HouseLetter(memory.BaseHouse), t.Hour, t.Minute, DayText(t.DayBits).c_str());
  out += line;
  out += "Slot  Mode             Days     Time   Units         Function\n";
  int used = 0;
  for (std::size_t n = 0; n < memory.Slots.size(); ++n) {
    const auto& s = memory.Slots[n];
    if (s[0] == 0xFF) continue;
    ++used;
    std::string days = "MTWTFSS";
    for (int bit = 0; bit < 7; ++bit) {
      // Unset days are blanked by position, bit 0 being Monday: 0x1F gives "MTWTF--".
      if (!(s[1] & (1 << bit))) days[static_cast<std::size_t>(bit)] = '-';
    }
    const std::string mode = HexBytes(s.data(), 1) + " " + ModeText(s[0]);
    const std::uint16_t units = static_cast<std::uint16_t>(s[4] << 8 | s[5]);
    std::snprintf(line, sizeof line, "%4zu  %-15s  %s  %02d:%02d  %-12s  %s\n", n, mode.c_str(),
                  days.c_str(), s[2], s[3], AddressText(s[6], units).c_str(),
                  CommandText(s[7]).c_str());
    out += line;
  }
  out += std::to_string(used) + " of 128 slots used\n";
  return out;
}

}  // namespace kestrel::sim
