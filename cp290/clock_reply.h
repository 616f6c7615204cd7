// The CP290's answer to the clock request (command 4).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrel {

// The command that asks for the clock.
inline constexpr std::uint8_t ClockRequestCommand = 4;

// Status, minute, hour, day bits (1 Monday .. 64 Sunday), the base house byte as the
// base house command last set it, and a sixth byte that is not used.
struct ClockReply {
  std::uint8_t Status = 0;
  std::uint8_t Minute = 0;
  std::uint8_t Hour = 0;
  std::uint8_t DayBits = 0;
  std::uint8_t BaseHouse = 0;
  // Whether BaseHouse is one of the 16 house bytes (X10 code in the high nibble, nothing
  // in the low one). Anything else, a device that does not keep it or a garbled reply,
  // says nothing about the base house the device holds.
  bool BaseHouseValid() const { return (BaseHouse & 0x0F) == 0; }
};

// The reply's fields when it has exactly its 6 bytes.
std::optional<ClockReply> ParseClockReply(const std::vector<std::uint8_t>& reply);

}  // namespace kestrel
