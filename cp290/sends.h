// What a run sends the CP290, as typed records: a direct command, a timer event written into
// a slot, or the cancelling of the event a slot holds. Each is encoded into its frame here
// and nowhere else.
#pragma once

#include <variant>
#include <vector>

#include "cp290/frames.h"
#include "cp290/tables.h"

namespace kestrel {

struct SlotWrite {
  int Slot = 0;
  TimerEvent Event;
  bool operator==(const SlotWrite&) const = default;
};

// The CP290 frees a slot that is written the event it holds with mode 0.
struct SlotCancel {
  int Slot = 0;
  TimerEvent Event;  // the event the slot holds
  bool operator==(const SlotCancel&) const = default;
};

using Send = std::variant<DirectCommand, SlotWrite, SlotCancel>;

Frame FrameOf(const Send& send);
std::vector<Frame> FramesOf(const std::vector<Send>& sends);

}  // namespace kestrel
