/*
 * Turns typed sends into frames: std::visit picks the Encode overload for the alternative held,
 * and FramesOf keeps the order of its input.
 */
#include "cp290/sends.h"

namespace kestrel {

namespace {

struct Encode {
  Frame operator()(const DirectCommand& command) const { return DirectFrame(command); }
  Frame operator()(const SlotWrite& write) const { return DownloadFrame(write.Slot, write.Event); }
  Frame operator()(const SlotCancel& cancel) const {
    // Changes a copy, so the caller's event keeps its mode; only the mode differs from a write of
    // the same event.
    TimerEvent freed = cancel.Event;
    freed.SetMode(0);
    return DownloadFrame(cancel.Slot, freed);
  }
};

}  // namespace

Frame FrameOf(const Send& send) {
  return std::visit(Encode{}, send);
}

std::vector<Frame> FramesOf(const std::vector<Send>& sends) {
  std::vector<Frame> frames;
  frames.reserve(sends.size());
  for (const Send& send : sends) frames.push_back(FrameOf(send));
  return frames;
}

}  // namespace kestrel
