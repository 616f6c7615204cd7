// An event sink that sends every event and command over a link as it is given, each sent
// again until it is acknowledged, and reads the CP290's events with an upload. kestrel
// compiles first and sends afterwards; this sink carries the upload and serves the tests.
#pragma once

#include "cp290/event_sink.h"
#include "cp290/frames.h"

namespace kestrel {

class LinkSink : public EventSink {
 public:
  explicit LinkSink(Cp290Link& link) : link_(link) {}

  // Each throws RunEnd with exit code 9 when the CP290 never acknowledges the frame.
  void Direct(std::uint8_t functionLevel, std::uint8_t house, std::uint16_t unitMask) override;
  void Store(int slot, const TimerEvent& event) override;
  void Cancel(int slot, const TimerEvent& event) override;
  // Uploads the CP290's events.
  std::optional<int> ReadEvents(EventTable& table) override;

 private:
  Cp290Link& link_;
};

}  // namespace kestrel
