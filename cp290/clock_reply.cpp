/*
 * Turns a six-byte clock reply into its fields, leaving out the sixth byte.
 */
#include "cp290/clock_reply.h"

namespace kestrel {

std::optional<ClockReply> ParseClockReply(const std::vector<std::uint8_t>& reply) {
  if (reply.size() != 6) return std::nullopt;
  return ClockReply{reply[0], reply[1], reply[2], reply[3], reply[4]};
}

}  // namespace kestrel
