// kestrel --update: what the CP290 already holds decides which downloads a reload needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cp290/clock_reply.h"
#include "cp290/frames.h"
#include "cp290/sends.h"
#include "cp290/tables.h"
#include "cp290/update_plan.h"
#include "platform/console.h"

namespace kestrel {

// The CP290's events as one upload read them, or the reason why the run must do a full
// load instead of an update.
struct HeldForUpdate {
  std::optional<EventTable> Events;
  std::string FullLoadReason;  // the line the run prints when there are no events
};

// Reads the CP290's events for an update, given its clock reply and the base house byte
// the settings name. A full load is needed instead when the CP290's clock was never set
// (its memory may have been lost), when its base house byte is not `baseHouse` or no house
// byte at all (a full load sends the base house code, which also clears the CP290), or
// when the upload is cut off or fails its checksum (nothing is sent on a guess about slots
// that were not read); the upload is then not made, or not used.
HeldForUpdate ReadHeldEvents(const ClockReply& clock, std::uint8_t baseHouse, Cp290Link& link);

// ReadHeldEvents while the upload shows on the status line. `clock` is the CP290's answer
// at the contact.
HeldForUpdate ReadEventsForUpdate(platform::Console& screen, Cp290Link& link,
                                  const ClockReply& clock, std::uint8_t baseHouse);

// Once the schedule has compiled: the plan that makes the CP290 hold `compiled`, or nothing
// after the line that says why the load is a full one.
std::optional<UpdatePlan> PlanForUpdate(platform::Console& screen, const HeldForUpdate& held,
                                        const EventTable& compiled);

// The frames of an update: the direct commands among `sends` (what the compilation sent, in
// order), then the plan's downloads in the plan's order. Each download writes one slot from
// its old event to its new one, so a CP290 that stops answering midway leaves every slot one
// or the other, and the next update finishes the job.
std::vector<Frame> UpdateFrames(const std::vector<Send>& sends, const UpdatePlan& plan);

}  // namespace kestrel
