// The link of a run with /T: reads (the clock request, the upload) go to the CP290 as they
// are, and the frames that would change it are kept instead of sent, each taken as
// acknowledged, so that the run shows everything it would have done.
#pragma once

#include <cstdint>
#include <vector>

#include "cp290/frames.h"

namespace kestrel {

class DryRunLink : public Cp290Link {
 public:
  explicit DryRunLink(Cp290Link& reads) : reads_(reads) {}

  bool SendFrame(const Frame& frame) override {
    kept_.push_back(frame);
    return true;
  }
  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& reply) override {
    return reads_.RequestReply(command, expectedLength, reply);
  }

  // The frames that were not sent, in order.
  const std::vector<Frame>& Kept() const { return kept_; }

 private:
  Cp290Link& reads_;
  std::vector<Frame> kept_;
};

}  // namespace kestrel
