/*
 * Compares the events a device holds with the compiled ones, as collections in which repeats
 * count, and turns the difference into slot writes. PlanUpdate indexes the held events by their
 * bytes, lets each compiled event claim one matching slot, and pairs what is left over on both
 * sides. The finished download list is then replayed on a copy of the device's table to give the
 * expected result.
 */
#include "cp290/update_plan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace kestrel {

// The slot must lie within the table, as the index is not checked here.
bool SlotHoldsEvent(const EventTable& table, int slot) {
  const std::optional<TimerEvent>& held = table.Slots[static_cast<std::size_t>(slot)];
  return held && !held->Cancelled();
}

std::vector<TimerEvent> EventsInSlotOrder(const EventTable& table) {
  std::vector<TimerEvent> events;
  for (int slot = 0; slot < static_cast<int>(table.Slots.size()); ++slot) {
    if (SlotHoldsEvent(table, slot)) {
      events.push_back(*table.Slots[static_cast<std::size_t>(slot)]);
    }
  }
  return events;
}

namespace {

// The CP290's slots once the downloads are through; a cancelled event's slot is free.
EventTable TableAfter(const EventTable& device, const std::vector<PlannedDownload>& downloads) {
  EventTable after = device;
  for (int slot = 0; slot < SlotCount; ++slot) {
    // Slots that came back with mode 0 are emptied too, so the result does not carry them as
    // occupied.
    if (!SlotHoldsEvent(device, slot)) FreeSlot(after, slot);
  }
  for (const PlannedDownload& d : downloads) {
    if (d.What == PlannedDownload::Kind::Cancel) {
      FreeSlot(after, d.Slot);
    } else {
      StoreEvent(after, d.Slot, d.Event);
    }
  }
  return after;
}

// The slots that hold each event, lowest first; the others are marked in `isFree`.
std::map<TimerEvent, std::deque<int>> HeldSlots(const EventTable& device,
                                                std::vector<bool>& isFree) {
  std::map<TimerEvent, std::deque<int>> held;
  for (int slot = 0; slot < SlotCount; ++slot) {
    if (SlotHoldsEvent(device, slot)) {
      // Slots are visited in ascending order, so the front of each queue is the lowest slot
      // holding that event.
      held[*device.Slots[static_cast<std::size_t>(slot)]].push_back(slot);
    } else {
      isFree[static_cast<std::size_t>(slot)] = true;
    }
  }
  return held;
}

}  // namespace

UpdatePlan PlanUpdate(const EventTable& device, const std::vector<TimerEvent>& compiled) {
  UpdatePlan plan;

  std::vector<TimerEvent> wanted;
  for (const TimerEvent& event : compiled) {
    // Dropped before the size check, so mode 0 entries do not count towards the 128.
    if (!event.Cancelled()) wanted.push_back(event);
  }
  if (wanted.size() > static_cast<std::size_t>(SlotCount)) {
    plan.Fits = false;
    plan.After = device;
    return plan;
  }

  std::vector<bool> isFree(SlotCount, false);
  std::map<TimerEvent, std::deque<int>> held = HeldSlots(device, isFree);

  std::vector<bool> keep(SlotCount, false);
  std::vector<TimerEvent> toLoad;
  for (const TimerEvent& event : wanted) {
    auto it = held.find(event);
    // A queue stays in the map after its last slot is claimed, hence the empty test. With A held
    // once and compiled twice, the first A keeps the slot and the second is loaded.
    if (it != held.end() && !it->second.empty()) {
      keep[static_cast<std::size_t>(it->second.front())] = true;
      it->second.pop_front();
      ++plan.Kept;
    } else {
      toLoad.push_back(event);
    }
  }

  std::deque<int> removed, freeSlots;
  for (int slot = 0; slot < SlotCount; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    if (isFree[s]) {
      freeSlots.push_back(slot);
    } else if (!keep[s]) {
      removed.push_back(slot);
    }
  }
  plan.Loaded = static_cast<int>(toLoad.size());
  // Counted before the loop below takes slots out of this queue; afterwards it holds just those to
  // cancel.
  plan.Removed = static_cast<int>(removed.size());

  // The slots of removed events are taken first, so every replacement comes before every
  // addition; the counts above leave a slot for every load. The cancels come last.
  for (const TimerEvent& event : toLoad) {
    // Neither queue can run dry: with 1 event kept and 128 wanted, 127 loads meet 127 removed or
    // free slots. The queue and the kind are both chosen before the pop, so the last removed slot
    // still counts as a replacement.
    std::deque<int>& from = removed.empty() ? freeSlots : removed;
    const auto kind = removed.empty() ? PlannedDownload::Kind::Add : PlannedDownload::Kind::Replace;
    plan.Downloads.push_back({kind, from.front(), event});
    from.pop_front();
  }
  // With A, B, X, Y held and A, C compiled, C replaces B and this loop cancels X and Y: three
  // downloads.
  for (int slot : removed) {
    TimerEvent cancelled = *device.Slots[static_cast<std::size_t>(slot)];
    cancelled.SetMode(0);
    plan.Downloads.push_back({PlannedDownload::Kind::Cancel, slot, cancelled});
  }

  plan.After = TableAfter(device, plan.Downloads);
  return plan;
}

std::string PlanSummary(const UpdatePlan& plan) {
  return std::to_string(plan.Kept) + " events kept, " + std::to_string(plan.Loaded) + " loaded, " +
         std::to_string(plan.Removed) + " removed";
}

}  // namespace kestrel
