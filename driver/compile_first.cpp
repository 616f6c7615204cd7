#include "driver/compile_first.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "cp290/link_sink.h"
#include "driver/check_cp290.h"
#include "ui/status_line.h"

namespace kestrel {

namespace {

// Events and commands go to the stand-in; an upload comes from the real CP290 when there
// is one to read, and the stand-in takes its events on.
class StandInSink : public EventSink {
 public:
  StandInSink(CheckCp290& standIn, Cp290Link* device) : standIn_(standIn), device_(device) {}

  void Direct(std::uint8_t functionLevel, std::uint8_t house, std::uint16_t unitMask) override {
    toStandIn_.Direct(functionLevel, house, unitMask);
  }
  void Store(int slot, const TimerEvent& event) override { toStandIn_.Store(slot, event); }
  void Cancel(int slot, const TimerEvent& event) override { toStandIn_.Cancel(slot, event); }
  std::optional<int> ReadEvents(EventTable& table) override {
    if (device_ == nullptr) return toStandIn_.ReadEvents(table);
    const std::optional<int> firstFree = LinkSink(*device_).ReadEvents(table);
    standIn_.Hold(table);
    return firstFree;
  }

 private:
  CheckCp290& standIn_;
  LinkSink toStandIn_{standIn_};
  Cp290Link* device_;
};

}  // namespace

bool CompiledLoad::HoldsEvents() const {
  return EventCount(Events) > 0;
}

CompiledLoad CompileFirst(Compilation& comp, const CompileInput& input, Cp290Link* device) {
  CheckCp290 standIn;
  StandInSink sink(standIn, device);
  EventSink* const before = comp.Target;
  comp.Target = &sink;
  try {
    Compile(comp, input);
  } catch (...) {
    comp.Target = before;
    throw;
  }
  comp.Target = before;
  return CompiledLoad{standIn.Frames(), standIn.Memory()};
}

std::string LoadProgressText(int index, int total, double elapsedSeconds) {
  std::string text = "Loading event " + std::to_string(index + 1) + " of " + std::to_string(total);
  if (index > 0 && elapsedSeconds > 0) {
    const double left = elapsedSeconds / index * (total - index);
    const long seconds = std::lround(std::ceil(left));
    char clock[32];
    std::snprintf(clock, sizeof clock, ", %ld:%02ld left", seconds / 60, seconds % 60);
    text += clock;
  }
  return text;
}

void ReplayFrames(platform::Console& console, Cp290Link& link, const std::vector<Frame>& frames) {
  const auto start = std::chrono::steady_clock::now();
  const int total = static_cast<int>(frames.size());
  for (int i = 0; i < total; ++i) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ui::ShowStatusAside(console, LoadProgressText(i, total, elapsed.count()));
    console.Flush();
    const Frame& frame = frames[static_cast<std::size_t>(i)];
    SendUntilAcknowledged(link, frame, FrameName(frame));
  }
  if (total > 0) ui::ShowStatusAside(console, "");
}

}  // namespace kestrel
