// The stand-in CP290 that a schedule is compiled into before anything goes to the real one
// (and the whole CP290 of a --check run): it acknowledges everything, keeps every frame it
// was sent, in order, and holds what they loaded, so that a CANCEL finds the events of the
// same load.
#pragma once

#include <cstdint>
#include <vector>

#include "cp290/frames.h"
#include "cp290/tables.h"

namespace kestrel {

class CheckCp290 : public Cp290Link {
 public:
  CheckCp290() { ClearEvents(memory_); }

  // A download stores its event (mode 0 frees the slot); every frame is acknowledged.
  bool SendFrame(const Frame& frame) override;
  // The upload (command 5) gives what the stand-in holds; any other query a set clock.
  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& reply) override;

  // Takes on the events of a real CP290, as its upload gave them.
  void Hold(const EventTable& events) { memory_.Slots = events.Slots; }

  const std::vector<Frame>& Frames() const { return frames_; }
  const EventTable& Memory() const { return memory_; }

 private:
  EventTable memory_;
  std::vector<Frame> frames_;
};

}  // namespace kestrel
