/*
 * Plays the device's part in memory: each frame sent is recorded, a download also changes the held
 * event table, and an upload query is answered from that table.
 */
#include "driver/check_cp290.h"

#include "cp290/upload.h"

namespace kestrel {

bool CheckCp290::SendFrame(const Frame& frame) {
  frames_.push_back(frame);
  const std::vector<std::uint8_t>& c = frame.Content;
  if (c.size() == 11 && c[0] == 3) {
    // Bytes 1 and 2 form a little-endian number, eight per slot: 0x08 and 0x01 give 264 / 8 = slot
    // 33.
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
  if (command == UploadCommand) {
    reply = UploadReplyOf(memory_, 1);
  } else {
    reply = {1, 0, 0, 0, 0, 0};
  }
  return reply.size() == expectedLength;
}

}  // namespace kestrel
