// Planning an update of the CP290's event memory: the fewest downloads that turn what the
// device holds into what the schedule compiled to, without clearing it first.
#pragma once

#include <string>
#include <vector>

#include "cp290/frames.h"
#include "cp290/tables.h"

namespace kestrel {

// One download of the plan. A cancel writes the held event's bytes with mode 0 into its
// slot, as CANCEL does.
struct PlannedDownload {
  enum class Kind { Replace, Add, Cancel };
  Kind What = Kind::Add;
  int Slot = 0;
  TimerEvent Event;  // the event written; mode 0 for a cancel

  Frame ToFrame() const { return DownloadFrame(Slot, Event); }
};

struct UpdatePlan {
  // False when the compiled events do not fit in the 128 slots; the plan is then empty.
  bool Fits = true;
  std::vector<PlannedDownload> Downloads;
  // Kept + Loaded = the compiled events; Kept + Removed = the events the device held.
  // A changed event counts as one loaded and one removed, whether its new version went
  // into the old one's slot or elsewhere.
  int Kept = 0;
  int Loaded = 0;
  int Removed = 0;
  // The device's slots once every download is through; a cancelled slot is free.
  EventTable After;
};

// Whether a slot, as an upload returns it, holds an event: a free slot and a cancelled one
// (mode 0, which some devices keep and return) hold none.
bool SlotHoldsEvent(const EventTable& table, int slot);

// The events a table holds, in slot order: what a full load of it would download, and
// what PlanUpdate takes as the compiled events.
std::vector<TimerEvent> EventsInSlotOrder(const EventTable& table);

// Plans the downloads that make the device, whose slots `device` holds as uploaded, hold
// exactly `compiled`: each compiled event as many times as it appears there (a full load
// stores a repeated event in a slot of its own each time). An event is the same as a held
// one when all 8 of its bytes are: they are what the download's checksum covers, the whole
// record, and any of them differing changes when or what the device sends. Held events
// stay in their slots, the lowest slot first where one is held more often than compiled;
// a new or changed event goes into the slot of a removed one first, then into the lowest
// free slot; a removed event whose slot no new one takes is cancelled.
//
// The downloads come in a safe order: replacements, then additions, then cancels. Each
// writes one slot from its old event to its new one, so a run that stops anywhere leaves
// every slot one or the other, the device holding every event that was kept or already
// loaded and at worst some that are to go; a plan made from the device's state then does
// the rest with the downloads that were left. Compiled events with mode 0 are no events
// and are passed over.
UpdatePlan PlanUpdate(const EventTable& device, const std::vector<TimerEvent>& compiled);

// What the plan does, as the run reports it: "N events kept, M loaded, K removed".
std::string PlanSummary(const UpdatePlan& plan);

}  // namespace kestrel
