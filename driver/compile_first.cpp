#include "driver/compile_first.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "cp290/link_sink.h"
#include "ui/status_line.h"

namespace kestrel {

namespace {

// Keeps what the compilation sends, in order, and the slots it leaves; the events it reads
// come from the real CP290 when there is one to read, else from the slots so far.
class KeepingTarget : public EventSink {
 public:
  explicit KeepingTarget(Cp290Link* device) : device_(device) { ClearEvents(load_.Events); }

  void Direct(std::uint8_t functionLevel, std::uint8_t house, std::uint16_t unitMask) override {
    load_.Sends.push_back(DirectCommand{functionLevel, house, unitMask});
  }
  void Store(int slot, const TimerEvent& event) override {
    load_.Sends.push_back(SlotWrite{slot, event});
    StoreEvent(load_.Events, slot, event);
  }
  void Cancel(int slot, const TimerEvent& event) override {
    load_.Sends.push_back(SlotCancel{slot, event});
    FreeSlot(load_.Events, slot);
  }
  std::optional<int> ReadEvents(EventTable& table) override {
    if (device_ != nullptr) {
      const std::optional<int> firstFree = LinkSink(*device_).ReadEvents(table);
      load_.Events.Slots = table.Slots;
      return firstFree;
    }
    // As an upload gives them: a free slot is marked free, the others are copied.
    int firstFree = -1;
    for (int slot = 0; slot < static_cast<int>(table.Slots.size()); ++slot) {
      if (SlotFree(load_.Events, slot)) {
        table.Slots[slot][0] = 0xFF;
        if (firstFree < 0) firstFree = slot;
      } else {
        table.Slots[slot] = load_.Events.Slots[slot];
      }
    }
    return firstFree;
  }

  CompiledLoad& Load() { return load_; }

 private:
  Cp290Link* device_;
  CompiledLoad load_;
};

}  // namespace

bool CompiledLoad::HoldsEvents() const {
  return EventCount(Events) > 0;
}

CompiledLoad CompileFirst(Compilation& comp, const CompileInput& input, Cp290Link* device) {
  KeepingTarget target(device);
  EventSink* const before = comp.Target;
  comp.Target = &target;
  try {
    Compile(comp, input);
  } catch (...) {
    comp.Target = before;
    throw;
  }
  comp.Target = before;
  target.Load().Names = comp.Modules.Names;
  target.Load().Modules = comp.ModuleRecords;
  return std::move(target.Load());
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
