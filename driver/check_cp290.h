// The CP290 of a --check run: it acknowledges everything and holds what the run loaded into
// it, so that a CANCEL finds the events of the same full load, as on a cleared CP290.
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
  // The upload (command 5) gives what the run loaded; any other query a set clock.
  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& reply) override;

 private:
  EventTable memory_;
};

}  // namespace kestrel
