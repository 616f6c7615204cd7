#include "driver/check_cp290.h"

namespace kestrel {

bool CheckCp290::SendFrame(const Frame& frame) {
  frames_.push_back(frame);
  const std::vector<std::uint8_t>& c = frame.Content;
  if (c.size() == 11 && c[0] == 3) {
    const int slot = (c[1] | c[2] << 8) / 8;
    if (slot < 128) {
      const TimerEvent event = TimerEvent::FromBytes(&c[3]);
      if (event.Mode == 0) {
        FreeSlot(memory_, slot);
      } else {
        StoreEvent(memory_, slot, event);
      }
    }
  }
  return true;
}

bool CheckCp290::RequestReply(std::uint8_t command, std::size_t expectedLength,
                              std::vector<std::uint8_t>& reply) {
  reply.clear();
  if (command == 5) {
    reply.push_back(1);
    std::uint8_t sum = 0;
    for (int slot = 0; slot < 128; ++slot) {
      if (SlotFree(memory_, slot)) {
        reply.push_back(0xFF);
        continue;
      }
      for (std::uint8_t b : memory_.Slots[static_cast<std::size_t>(slot)]) {
        reply.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
      }
    }
    reply.push_back(sum);
  } else {
    reply = {1, 0, 0, 0, 0, 0};
  }
  return reply.size() == expectedLength;
}

}  // namespace kestrel
