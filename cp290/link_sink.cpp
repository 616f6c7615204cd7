#include "cp290/link_sink.h"

#include <string>

#include "cp290/upload.h"
#include "platform/run_end.h"

namespace kestrel {

void LinkSink::Direct(std::uint8_t functionLevel, std::uint8_t house, std::uint16_t unitMask) {
  const Frame frame = DirectFrame(functionLevel, house, unitMask);
  SendUntilAcknowledged(link_, frame, FrameName(frame));
}

void LinkSink::Store(int slot, const TimerEvent& event) {
  const Frame frame = DownloadFrame(slot, event);
  SendUntilAcknowledged(link_, frame, FrameName(frame));
}

void LinkSink::Cancel(int slot, const TimerEvent& event) {
  // The CP290 frees a slot that is given an event of mode 0.
  TimerEvent cancelled = event;
  cancelled.Mode = 0;
  const Frame frame = DownloadFrame(slot, cancelled);
  SendUntilAcknowledged(link_, frame, FrameName(frame));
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
