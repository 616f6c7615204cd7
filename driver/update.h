// kestrel --update: what the CP290 already holds decides which downloads a reload needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cp290/clock_reply.h"
#include "cp290/frames.h"
#include "cp290/tables.h"
#include "cp290/update_plan.h"
#include "driver/run.h"

namespace kestrel {

// The plan of an update, or the reason why the run must do a full load instead.
struct UpdateDecision {
  std::optional<UpdatePlan> Plan;
  std::string FullLoadReason;  // the line the run prints when there is no plan
};

// Decides from the CP290's clock reply and one upload over `link` how to make the device
// hold exactly `compiled` (the events a full load of the schedule leaves, in slot order),
// given the base house byte the settings name. A full load is needed when the device's
// clock was never set (its memory may have been lost), when its base house byte is not
// `baseHouse` or no house byte at all (a full load sends the base house code, which also
// clears the device), or when the upload is cut off or fails its checksum (nothing is
// changed on a guess about slots that were not read).
UpdateDecision DecideUpdate(const ClockReply& clock, std::uint8_t baseHouse, Cp290Link& link,
                            const std::vector<TimerEvent>& compiled);

// The run's part of DecideUpdate: the upload shows on the status line, and a full load's
// reason is printed on a line of its own. `compiled` is the compilation's event table;
// `clock` the CP290's answer at the contact.
std::optional<UpdatePlan> PrepareUpdate(Run& run, const ClockReply& clock,
                                        const EventTable& compiled);

// The frames of an update: the direct commands among `loadFrames` (what the compilation
// sent, in order), then the plan's downloads in the plan's order. Each download writes one
// slot from its old event to its new one, so a CP290 that stops answering midway leaves
// every slot one or the other, and the next update finishes the job.
std::vector<Frame> UpdateFrames(const std::vector<Frame>& loadFrames, const UpdatePlan& plan);

// The events a table holds, in slot order: what a full load of it would download.
std::vector<TimerEvent> EventsInSlotOrder(const EventTable& table);

}  // namespace kestrel
