#include "cp290/upload.h"

#include <string>

#include "platform/run_end.h"

namespace kestrel {

UploadResult ParseUploadReply(const std::vector<std::uint8_t>& reply, EventTable& table) {
  UploadResult result;
  const std::size_t slotCount = table.Slots.size();
  std::size_t p = 1;  // past the status byte
  std::uint8_t sum = 0;
  std::size_t slot = 0;
  for (; slot < slotCount; ++slot) {
    if (p >= reply.size()) break;
    if (reply[p] == FreeSlotByte) {
      table.Slots[slot].reset();
      ++p;
      continue;
    }
    // A slot whose bytes did not all arrive is left as it was.
    if (p + TimerEventSize > reply.size()) break;
    table.Slots[slot] = TimerEvent::FromBytes(&reply[p]);
    for (std::size_t i = 0; i < TimerEventSize; ++i)
      sum = static_cast<std::uint8_t>(sum + reply[p + i]);
    result.LastUsed = static_cast<int>(slot);
    p += TimerEventSize;
  }
  result.Complete = slot == slotCount && p < reply.size();
  result.ChecksumOk = result.Complete && reply[p] == sum;
  // The lowest free slot of the table as it now stands: for a whole reply that is the
  // CP290's own first free slot; after a cut-off reply the slots it did not reach count
  // as they were.
  for (std::size_t n = 0; n < slotCount; ++n) {
    if (SlotFree(table, static_cast<int>(n))) {
      result.FirstFree = static_cast<int>(n);
      break;
    }
  }
  return result;
}

bool UploadReplyComplete(const std::vector<std::uint8_t>& reply) {
  std::size_t p = 1;
  for (int slot = 0; slot < SlotCount; ++slot) {
    if (p >= reply.size()) return false;
    p += reply[p] == FreeSlotByte ? 1 : TimerEventSize;
  }
  return p < reply.size();
}

UploadResult UploadEvents(Cp290Link& link, EventTable& table) {
  std::vector<std::uint8_t> reply;
  // The reply's length depends on what the CP290 holds: the link reads until the reply is
  // complete by its own structure, and the parse judges it.
  link.RequestReply(UploadCommand, 0, reply);
  return ParseUploadReply(reply, table);
}

std::vector<std::uint8_t> UploadReplyOf(const EventTable& table, std::uint8_t status) {
  std::vector<std::uint8_t> reply{status};
  std::uint8_t sum = 0;
  for (const std::optional<TimerEvent>& slot : table.Slots) {
    if (!slot) {
      reply.push_back(FreeSlotByte);
      continue;
    }
    for (std::uint8_t b : slot->Bytes()) {
      reply.push_back(b);
      sum = static_cast<std::uint8_t>(sum + b);
    }
  }
  reply.push_back(sum);
  return reply;
}

int ReadCP290Events(Cp290Link& link, EventTable& table) {
  const UploadResult result = UploadEvents(link, table);
  if (!result.Complete || !result.ChecksumOk) {
    throw RunEnd{Exit::UploadFailed,
                 std::string("Error uploading CP290: the reply was ") +
                     (result.Complete ? "damaged (its checksum does not match)" : "cut off") +
                     "; nothing was changed"};
  }
  return result.FirstFree;
}

}  // namespace kestrel
