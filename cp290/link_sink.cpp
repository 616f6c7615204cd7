#include "cp290/link_sink.h"

#include <string>

#include "cp290/sends.h"
#include "cp290/upload.h"
#include "platform/run_end.h"

namespace kestrel {

namespace {

void SendOne(Cp290Link& link, const Send& send) {
  const Frame frame = FrameOf(send);
  SendUntilAcknowledged(link, frame, FrameName(frame));
}

}  // namespace

void LinkSink::Direct(std::uint8_t functionLevel, std::uint8_t house, std::uint16_t unitMask) {
  SendOne(link_, DirectCommand{functionLevel, house, unitMask});
}

void LinkSink::Store(int slot, const TimerEvent& event) {
  SendOne(link_, SlotWrite{slot, event});
}

void LinkSink::Cancel(int slot, const TimerEvent& event) {
  SendOne(link_, SlotCancel{slot, event});
}

std::optional<int> LinkSink::ReadEvents(EventTable& table) {
  const UploadResult result = UploadEvents(link_, table);
  // Slots a cut-off or damaged reply did not show may hold events: nothing is sent on a
  // guess about them.
  if (!result.Complete || !result.ChecksumOk) {
    throw RunEnd{Exit::UploadFailed,
                 std::string("Error uploading CP290: the reply was ") +
                     (result.Complete ? "damaged (its checksum does not match)" : "cut off") +
                     "; nothing was changed"};
  }
  return result.FirstFree;
}

}  // namespace kestrel
