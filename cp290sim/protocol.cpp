/*
 * Converts between raw serial bytes and the simulator's view of them, in both directions. Incoming
 * bytes go one at a time into FrameParser, which hunts for a sync run, collects a body of known
 * length and hands back a Frame that FrameText can describe for the log. The reply builders are
 * independent functions that start with the same sync run and return complete byte vectors. Where
 * a reply ends in a checksum, the sync bytes and the status are not part of the sum.
 */
#include "cp290sim/protocol.h"

#include <cmath>
#include <cstdio>

#include "cp290/tables.h"

namespace kestrel::sim {

int DataLength(std::uint8_t command) {
  switch (command) {
    case CommandBaseHouse:
      return 1;
    case CommandDirect:
      return 4;  // function/level, house, units 9..16, units 1..8
    case CommandClock:
      return 3;  // minute, hour, day bit
    case CommandDownload:
      return 10;  // address low, high, 8 event bytes
    case CommandStatus:
    case CommandUpload:
    case CommandGraphicsUpload:
    case CommandSelfTest:
      return 0;
    default:
      return -1;
  }
}

// Cannot be derived from DataLength: the base house command has a data byte but no checksum.
bool HasChecksum(std::uint8_t command) {
  return command == CommandDirect || command == CommandClock || command == CommandDownload;
}

std::uint8_t ExpectedChecksum(std::uint8_t command, const std::vector<std::uint8_t>& data) {
  // The download's checksum covers the event bytes only, not the slot address.
  const std::size_t from = command == CommandDownload ? 2 : 0;
  unsigned sum = 0;
  for (std::size_t i = from; i < data.size(); ++i) sum += data[i];
  return static_cast<std::uint8_t>(sum);
}

// Returns an event on the byte that completes a frame or proves to be an unknown command, and
// nullopt otherwise. A bad checksum still yields FrameDone, with ChecksumOk false, so the caller
// has to look at it.
std::optional<ParseEvent> FrameParser::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::Hunting:
      if (byte == SyncByte) {
        if (++syncRun_ >= minSync_) state_ = State::Synced;
      } else {
        syncRun_ = 0;  // a run too short to synchronise: noise
      }
      return std::nullopt;
    case State::Synced: {
      // Sync bytes beyond the minimum are absorbed, so a longer run is as good as an exact one.
      if (byte == SyncByte) return std::nullopt;
      syncRun_ = 0;
      const int length = DataLength(byte);
      if (length < 0) {
        // The sync run is used up, so the next frame needs a full run of its own.
        state_ = State::Hunting;
        ParseEvent event;
        event.Kind = ParseEvent::UnknownCommand;
        event.Byte = byte;
        return event;
      }
      body_.assign(1, byte);
      // Counts the command byte too: a direct command needs 1 + 4 + 1 = 6 bytes, a download 12,
      // and a status request just 1, so it completes on this same byte.
      needed_ = 1 + static_cast<std::size_t>(length) + (HasChecksum(byte) ? 1 : 0);
      state_ = State::Body;
      break;
    }
    case State::Body:
      // 0xFF is ordinary data here and does not resynchronise. A frame cut short would swallow the
      // start of the next one until Abandon or Reset is called.
      body_.push_back(byte);
      break;
  }
  if (body_.size() < needed_) return std::nullopt;

  ParseEvent event;
  event.Content.Command = body_[0];
  const std::size_t dataEnd = 1 + static_cast<std::size_t>(DataLength(body_[0]));
  event.Content.Data.assign(body_.begin() + 1, body_.begin() + static_cast<long>(dataEnd));
  if (HasChecksum(body_[0])) {
    event.Content.Checksum = body_[dataEnd];
    event.Content.ChecksumOk =
        event.Content.Checksum == ExpectedChecksum(event.Content.Command, event.Content.Data);
  }
  // Must follow the copying above, because it empties body_.
  Reset();
  return event;
}

std::vector<std::uint8_t> FrameParser::Abandon() {
  std::vector<std::uint8_t> partial;
  // Outside a body there is nothing to return, but the Reset still discards any sync run seen so
  // far.
  if (state_ == State::Body) partial.swap(body_);
  Reset();
  return partial;
}

void FrameParser::Reset() {
  state_ = State::Hunting;
  syncRun_ = 0;
  body_.clear();
  needed_ = 0;
}

namespace {

std::vector<std::uint8_t> SyncRun() {
  return std::vector<std::uint8_t>(AnswerSyncCount, SyncByte);
}

}  // namespace

std::vector<std::uint8_t> Acknowledgement(std::uint8_t status, bool extraByte) {
  auto bytes = SyncRun();
  bytes.push_back(status);
  if (extraByte) bytes.push_back(0x00);
  return bytes;
}

std::vector<std::uint8_t> ClockReply(std::uint8_t status, int minute, int hour,
                                     std::uint8_t dayBits, std::uint8_t baseHouse) {
  auto bytes = SyncRun();
  const auto m = static_cast<std::uint8_t>(minute), h = static_cast<std::uint8_t>(hour);
  bytes.insert(bytes.end(), {status, m, h, dayBits, baseHouse});
  // With minute 5, hour 7, day bits 4 and base house 0x60 the sum is 5 + 7 + 4 + 96 = 112, or
  // 0x70.
  bytes.push_back(static_cast<std::uint8_t>(m + h + dayBits + baseHouse));
  return bytes;
}

std::vector<std::uint8_t> UploadReply(std::uint8_t status, const SlotArray& slots,
                                      const UploadFaults& faults) {
  auto bytes = SyncRun();
  bytes.push_back(status);
  unsigned sum = 0;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    // A cut of 3 sends slots 0 to 2 and then ends without a checksum.
    if (faults.CutAfterSlots >= 0 && slot == static_cast<std::size_t>(faults.CutAfterSlots)) {
      return bytes;
    }
    // A free slot shrinks to one byte that is left out of the sum. With all 128 free the reply is
    // 6 + 1 + 128 + 1 = 136 bytes and its checksum is 0.
    if (slots[slot][0] == 0xFF) {
      bytes.push_back(0xFF);
      continue;
    }
    for (std::uint8_t b : slots[slot]) {
      bytes.push_back(b);
      sum += b;
    }
  }
  // Adding one changes the low byte whatever the sum was, so the result is sure to be wrong.
  if (faults.BadChecksum) ++sum;
  bytes.push_back(static_cast<std::uint8_t>(sum));
  return bytes;
}

std::vector<std::uint8_t> GraphicsReply(std::uint8_t status, const std::uint8_t* graphics) {
  auto bytes = SyncRun();
  bytes.push_back(status);
  unsigned sum = 0;
  for (int entry = 0; entry < GraphicsEntries; ++entry) {
    const std::uint8_t* at = graphics + entry * GraphicsEntrySize;
    // Same scheme as the free slots of UploadReply, so the reply runs from 264 bytes with no entry
    // used to 520 with all used.
    if (at[0] == 0xFF) {
      bytes.push_back(0xFF);
      continue;
    }
    for (int i = 0; i < GraphicsEntrySize; ++i) {
      bytes.push_back(at[i]);
      sum += at[i];
    }
  }
  bytes.push_back(static_cast<std::uint8_t>(sum));
  return bytes;
}

std::vector<std::uint8_t> PowerLineReport(std::uint8_t status, std::uint8_t house,
                                          std::uint8_t functionLevel, std::uint16_t units,
                                          std::uint8_t baseHouse) {
  auto bytes = SyncRun();
  // Only the function is reported; the level in the high bits of functionLevel is dropped. House
  // 0x60 with function 2 gives 0x62.
  const std::uint8_t houseFunction =
      static_cast<std::uint8_t>((house & 0xF0) | (functionLevel & 0x0F));
  const auto low = static_cast<std::uint8_t>(units & 0xFF);
  const auto high = static_cast<std::uint8_t>(units >> 8);
  bytes.insert(bytes.end(), {status, houseFunction, low, high, baseHouse});
  bytes.push_back(static_cast<std::uint8_t>(houseFunction + low + high + baseHouse));
  return bytes;
}

char HouseLetter(std::uint8_t house) {
  return static_cast<char>('A' + HouseLetterTable[house >> 4]);
}

std::string AddressText(std::uint8_t house, std::uint16_t units) {
  std::string text(1, HouseLetter(house));
  bool first = true;
  for (int unit = 1; unit <= 16;) {
    if (!(units & UnitBit(unit))) {
      ++unit;
      continue;
    }
    // Extends the run as far as it goes, testing for 16 first so that unit 17 is never asked for.
    // Units 1, 2, 3 and 5 come out as "1..3,5".
    int last = unit;
    while (last < 16 && (units & UnitBit(last + 1))) ++last;
    if (!first) text += ',';
    first = false;
    text += std::to_string(unit);
    if (last > unit) text += ".." + std::to_string(last);
    unit = last + 1;
  }
  return text;
}

std::string CommandText(std::uint8_t functionLevel) {
  const int function = functionLevel & 0x0F, level = functionLevel >> 4;
  // The scale is inverted: level 0 is 100%, level 15 is 0%, and level 8 gives 46.67, rounded to
  // 47%.
  const auto percent = [level] {
    return std::to_string(static_cast<int>(std::lround(100.0 - level * 100.0 / 15.0))) + "%";
  };
  switch (function) {
    case FunctionOn:
      return "On";
    case FunctionOff:
      return "Off";
    case FunctionFade:
      return "Fade";
    case FunctionDim:
      return "Dim " + percent();
    case FunctionBright:
      return "Bright " + percent();
    default:
      return "Function " + std::to_string(function);
  }
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char hex[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    if (i) text += ' ';
    text += hex;
  }
  return text;
}

// Expects Data to have the length DataLength gives for the command, as frames from Feed do, since
// the bytes are indexed without a check.
std::string FrameText(const Frame& frame) {
  const auto& d = frame.Data;
  char buffer[64];
  switch (frame.Command) {
    case CommandBaseHouse:
      return std::string("basehouse ") + HouseLetter(d[0]);
    case CommandDirect:
      return "direct " + HexBytes(d.data(), d.size());
    case CommandClock:
      std::snprintf(buffer, sizeof buffer, "clock %02d:%02d day %d", d[1], d[0], d[2]);
      return buffer;
    case CommandDownload: {
      // The address arrives low byte first. Slots are 8 bytes apart, so 8 is slot 1 and 0x3F8 is
      // slot 127; 12 falls between slots and is shown as a plain address.
      const int address = d[0] | d[1] << 8;
      const std::string where =
          address % 8 == 0 && address / 8 < 128  ? "slot " + std::to_string(address / 8)
          : address >= 0x400 && address <= 0x7F8 ? "graphics " + std::to_string(address)
                                                 : "address " + std::to_string(address);
      return "download " + where + " " + HexBytes(d.data() + 2, 8);
    }
    case CommandStatus:
      return "status";
    case CommandUpload:
      return "upload";
    case CommandGraphicsUpload:
      return "graphics upload";
    case CommandSelfTest:
      return "self-test";
    default:
      return "command " + std::to_string(frame.Command);
  }
}

}  // namespace kestrel::sim
