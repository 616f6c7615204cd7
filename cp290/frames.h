// CP290 frames and the link that carries them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cp290/tables.h"

namespace kestrel {

// The command bytes of a direct command's frame and of a download's.
inline constexpr std::uint8_t BaseHouseCommandByte = 0;
inline constexpr std::uint8_t DirectCommandByte = 1;
inline constexpr std::uint8_t ClockCommandByte = 2;
inline constexpr std::uint8_t DownloadCommandByte = 3;
// The mode byte of a free slot in the CP290's memory; an upload reply sends it alone in
// place of the slot's 8 bytes.
inline constexpr std::uint8_t FreeSlotByte = 0xFF;

// A frame's content (command byte first) and the position (from 1) where its checksum
// starts, none for a frame without one; the checksum is sent only when the content is longer
// than that position.
struct Frame {
  std::vector<std::uint8_t> Content;
  std::optional<int> ChecksumFrom;
};

Frame BaseHouseFrame(std::uint8_t house);
Frame DirectFrame(std::uint8_t functionLevel, std::uint8_t house, std::uint16_t unitMask);
Frame DirectFrame(const DirectCommand& command);
// The command a direct command's frame sends; none for any other frame.
std::optional<DirectCommand> DirectCommandOf(const Frame& frame);
Frame ClockFrame(std::uint8_t minute, std::uint8_t hour, std::uint8_t dayBit);
Frame DownloadFrame(int slot, const TimerEvent& event);
// What a download frame writes: the slot (its address / 8) and the event, empty when the
// frame writes a free slot's mode byte; none for any other frame.
struct SlotDownload {
  int Slot = 0;
  std::optional<TimerEvent> Event;
};
std::optional<SlotDownload> DownloadOf(const Frame& frame);
// What a frame does, told from its command byte (and a download's mode byte): the one
// place that reads a frame's kind.
enum class FrameKind { BaseHouse, Direct, Clock, SlotWrite, SlotCancel, Other };
FrameKind KindOf(const Frame& frame);
// What the frame does, as a message names it: "the base house code", "a direct command",
// "the clock", "a timer event" or "the cancelling of an event" (a download of mode 0).
std::string_view FrameName(const Frame& frame);
// The bytes that go on the line: 16 x 0xFF, the content and the checksum where one is due.
std::vector<std::uint8_t> FrameBytes(const Frame& frame);

// One exchange with the CP290 per call.
class Cp290Link {
 public:
  virtual ~Cp290Link() = default;
  // Sends the frame once; true on a good acknowledgement.
  virtual bool SendFrame(const Frame& frame) = 0;
  // Sends the query command; `reply` gets the bytes that arrived; true when exactly
  // `expectedLength` arrived.
  virtual bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                            std::vector<std::uint8_t>& reply) = 0;
};

// How often an unacknowledged frame is sent before the run gives up.
inline constexpr int FrameAttempts = 8;

// Sends the frame again until it is acknowledged, at most FrameAttempts times; then throws
// RunEnd with exit code 9 and a line naming `what` (for example "the clock").
void SendUntilAcknowledged(Cp290Link& link, const Frame& frame, std::string_view what);

}  // namespace kestrel
