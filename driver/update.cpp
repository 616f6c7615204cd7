/*
 * Decides whether an update can work from the events the CP290 holds, and turns the resulting plan
 * into frames. ReadHeldEvents yields either the uploaded events or a reason for a full load;
 * PlanForUpdate then returns a plan, or prints that reason and returns nothing. UpdateFrames puts
 * the direct commands and the planned downloads in sending order.
 */
#include "driver/update.h"

#include <cstdio>

#include "cp290/upload.h"
#include "ui/status_line.h"

namespace kestrel {

namespace {

constexpr const char* FullLoadInstead = "Full load instead of an update: ";

}  // namespace

// Direct commands come first, in their order in `sends`, then the downloads. Entries of `sends` of
// another kind are skipped, because the plan supplies the downloads.
std::vector<Frame> UpdateFrames(const std::vector<Send>& sends, const UpdatePlan& plan) {
  std::vector<Frame> frames;
  for (const Send& send : sends) {
    if (const auto* command = std::get_if<DirectCommand>(&send))
      frames.push_back(DirectFrame(*command));
  }
  for (const PlannedDownload& d : plan.Downloads) frames.push_back(d.ToFrame());
  return frames;
}

// The checks on the clock reply come before the upload, so no upload is requested when the reply
// already rules out an update. On return either Events or FullLoadReason is set, not both.
HeldForUpdate ReadHeldEvents(const ClockReply& clock, std::uint8_t baseHouse, Cp290Link& link) {
  HeldForUpdate held;
  if (clock.Status == 0) {
    held.FullLoadReason = std::string(FullLoadInstead) +
                          "the CP290's clock was not set (it may have lost its memory)";
    return held;
  }
  if (!clock.BaseHouseValid()) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02X", clock.BaseHouse);
    held.FullLoadReason = std::string(FullLoadInstead) +
                          "the CP290 reports no base house code (its byte is " + byte + ")";
    return held;
  }
  if (clock.BaseHouse != baseHouse) {
    held.FullLoadReason = std::string(FullLoadInstead) + "the CP290's base house code is " +
                          std::string(1, HouseLetterOf(clock.BaseHouse)) + ", the setting's is " +
                          std::string(1, HouseLetterOf(baseHouse));
    return held;
  }
  EventTable device;
  ClearEvents(device);
  const UploadResult upload = UploadEvents(link, device);
  // A partial or damaged table must not reach PlanUpdate, which would compare the schedule with
  // events the CP290 may not hold.
  if (!upload.Complete || !upload.ChecksumOk) {
    held.FullLoadReason =
        std::string(FullLoadInstead) + "the CP290's events could not be read back (the reply was " +
        (upload.Complete ? "damaged: its checksum does not match" : "cut off") + ")";
    return held;
  }
  held.Events = device;
  return held;
}

HeldForUpdate ReadEventsForUpdate(platform::Console& screen, Cp290Link& link,
                                  const ClockReply& clock, std::uint8_t baseHouse) {
  ui::ShowStatusAside(screen, "Uploading events from the CP290");
  HeldForUpdate held = ReadHeldEvents(clock, baseHouse, link);
  ui::ShowStatusAside(screen, "");
  return held;
}

std::optional<UpdatePlan> PlanForUpdate(platform::Console& screen, const HeldForUpdate& held,
                                        const EventTable& compiled) {
  if (held.Events) return PlanUpdate(*held.Events, EventsInSlotOrder(compiled));
  // Ends a line already begun, so that the reason starts in column 1.
  if (screen.WhereX() != 1) screen.Write("\n");
  screen.WriteLine(held.FullLoadReason);
  return std::nullopt;
}

}  // namespace kestrel
