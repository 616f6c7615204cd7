/*
 * Builds the frames for the CP290, recognises them again from their content and turns them into
 * the bytes of the line. The builders and the recognisers share one layout, so a byte position
 * must be changed on both sides. A frame holds only where its checksum starts; FrameBytes works
 * out the sum. SendUntilAcknowledged repeats a frame over whichever link it is given.
 */
#include "cp290/frames.h"

#include <string>

#include "platform/run_end.h"

namespace kestrel {

Frame BaseHouseFrame(std::uint8_t house) {
  return Frame{{BaseHouseCommandByte, house}, std::nullopt};
}

// The unit mask goes low byte first, and DirectCommandOf joins it in the same order: 0x0180
// travels as 0x80, 0x01. The checksum starts at position 2, leaving out the command byte.
Frame DirectFrame(std::uint8_t functionLevel, std::uint8_t house, std::uint16_t unitMask) {
  return Frame{{DirectCommandByte, functionLevel, house, static_cast<std::uint8_t>(unitMask & 0xFF),
                static_cast<std::uint8_t>(unitMask >> 8)},
               2};
}

Frame DirectFrame(const DirectCommand& command) {
  return DirectFrame(command.FunctionLevel, command.House, command.Units);
}

std::optional<DirectCommand> DirectCommandOf(const Frame& frame) {
  const std::vector<std::uint8_t>& c = frame.Content;
  if (c.size() != 5 || c[0] != DirectCommandByte) return std::nullopt;
  return DirectCommand{c[1], c[2], static_cast<std::uint16_t>(c[4] << 8 | c[3])};
}

Frame ClockFrame(std::uint8_t minute, std::uint8_t hour, std::uint8_t dayBit) {
  return Frame{{ClockCommandByte, minute, hour, dayBit}, 2};
}

Frame DownloadFrame(int slot, const TimerEvent& event) {
  const std::uint16_t address = SlotAddress(slot);
  // Position 4 is the event's first byte, so the checksum covers neither the command byte nor the
  // address.
  Frame frame{{DownloadCommandByte, static_cast<std::uint8_t>(address & 0xFF),
               static_cast<std::uint8_t>(address >> 8)},
              4};
  for (std::uint8_t b : event.Bytes()) frame.Content.push_back(b);
  return frame;
}

std::optional<SlotDownload> DownloadOf(const Frame& frame) {
  const std::vector<std::uint8_t>& c = frame.Content;
  if (c.size() != 3 + TimerEventSize || c[0] != DownloadCommandByte) return std::nullopt;
  // The address comes low byte first: 0x18, 0x00 is 24, which is slot 3.
  SlotDownload download{(c[1] | c[2] << 8) / static_cast<int>(TimerEventSize), std::nullopt};
  if (c[3] != FreeSlotByte) download.Event = TimerEvent::FromBytes(&c[3]);
  return download;
}

FrameKind KindOf(const Frame& frame) {
  const std::vector<std::uint8_t>& c = frame.Content;
  // -1 equals no command byte, so an empty frame reaches the default without c[0] being read.
  switch (c.empty() ? -1 : c[0]) {
    case BaseHouseCommandByte:
      return FrameKind::BaseHouse;
    case DirectCommandByte:
      return FrameKind::Direct;
    case ClockCommandByte:
      return FrameKind::Clock;
    case DownloadCommandByte: {
      const std::optional<SlotDownload> download = DownloadOf(frame);
      // A download that frees a slot, or whose length DownloadOf rejects, counts as a SlotWrite.
      return download && download->Event && download->Event->Cancelled() ? FrameKind::SlotCancel
                                                                         : FrameKind::SlotWrite;
    }
    default:
      return FrameKind::Other;
  }
}

std::string_view FrameName(const Frame& frame) {
  switch (KindOf(frame)) {
    case FrameKind::BaseHouse:
      return "the base house code";
    case FrameKind::Direct:
      return "a direct command";
    case FrameKind::Clock:
      return "the clock";
    case FrameKind::SlotWrite:
      return "a timer event";
    case FrameKind::SlotCancel:
      return "the cancelling of an event";
    case FrameKind::Other:
      break;
  }
  return "a frame";
}

std::vector<std::uint8_t> FrameBytes(const Frame& frame) {
  std::vector<std::uint8_t> bytes(16, 0xFF);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < frame.Content.size(); ++i) {
    bytes.push_back(frame.Content[i]);
    // ChecksumFrom counts from 1 and i from 0, hence the + 1. Clock content 2, 30, 7, 4 with
    // ChecksumFrom 2 gives 30 + 7 + 4 = 41; larger sums wrap at 256.
    if (frame.ChecksumFrom && static_cast<int>(i) + 1 >= *frame.ChecksumFrom) {
      sum = static_cast<std::uint8_t>(sum + frame.Content[i]);
    }
  }
  if (frame.ChecksumFrom && static_cast<int>(frame.Content.size()) > *frame.ChecksumFrom) {
    bytes.push_back(sum);
  }
  return bytes;
}

void SendUntilAcknowledged(Cp290Link& link, const Frame& frame, std::string_view what) {
  for (int attempt = 0; attempt < FrameAttempts; ++attempt) {
    if (link.SendFrame(frame)) return;
  }
  throw RunEnd{Exit::NotAcknowledged, "The CP290 did not acknowledge " + std::string(what) +
                                          " after " + std::to_string(FrameAttempts) + " attempts."};
}

}  // namespace kestrel
