// The CP290 of the tests: it records every frame and query, refuses frames as told and
// answers every query with a set reply.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cp290/frames.h"
#include "cp290/tables.h"
#include "cp290/upload.h"

namespace kestrel::testing_support {

class FakeCp290Link : public Cp290Link {
 public:
  FakeCp290Link() { SetUploaded({}); }

  bool SendFrame(const Frame& frame) override {
    sent.push_back(frame);
    if (refuse > 0) {
      --refuse;
      return false;
    }
    if (refusedInARow_ < refuseEach) {
      ++refusedInARow_;
      return false;
    }
    refusedInARow_ = 0;
    acknowledged.push_back(frame.Content);
    return true;
  }

  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& out) override {
    commands.push_back(command);
    if (command == 5) ++uploads;
    out = reply;
    return out.size() == expectedLength;
  }

  // The upload reply of a CP290 holding these (slot, event) pairs, every other slot free.
  static std::vector<std::uint8_t> UploadReply(
      const std::vector<std::pair<int, TimerEvent>>& used) {
    EventTable table;
    ClearEvents(table);
    for (const auto& [slot, event] : used) StoreEvent(table, slot, event);
    return UploadReplyOf(table, 0x00);
  }
  void SetUploaded(const std::vector<std::pair<int, TimerEvent>>& used) {
    reply = UploadReply(used);
  }

  // The download frames sent, as (slot, event).
  std::vector<std::pair<int, TimerEvent>> Downloads() const {
    std::vector<std::pair<int, TimerEvent>> out;
    for (const Frame& f : sent) {
      const std::optional<SlotDownload> download = DownloadOf(f);
      if (download && download->Event) out.push_back({download->Slot, *download->Event});
    }
    return out;
  }

  std::vector<Frame> sent;                              // every attempt, in order
  std::vector<std::vector<std::uint8_t>> acknowledged;  // the content of each frame taken
  std::vector<std::uint8_t> commands;                   // the query commands, in order
  std::vector<std::uint8_t> reply;                      // the answer to every query
  int refuse = 0;                                       // the next frames sent that are refused
  int refuseEach = 0;                                   // then: refusals before each frame is taken
  int uploads = 0;                                      // upload queries (command 5)

 private:
  int refusedInARow_ = 0;
};

}  // namespace kestrel::testing_support
