#include "driver/update.h"

#include <cstdio>
#include <utility>

#include "cp290/upload.h"
#include "driver/contact.h"
#include "ui/status_line.h"

namespace kestrel {

namespace {

constexpr const char* FullLoadInstead = "Full load instead of an update: ";
constexpr std::uint8_t DirectCommand = 1;  // the command byte of a direct command's frame

// "B" for the house byte of house B.
std::string HouseLetter(std::uint8_t house) {
  return std::string(1, static_cast<char>('A' + HouseLetterTable[house >> 4]));
}

}  // namespace

std::vector<TimerEvent> EventsInSlotOrder(const EventTable& table) {
  std::vector<TimerEvent> events;
  for (int slot = 0; slot < static_cast<int>(table.Slots.size()); ++slot) {
    if (SlotHoldsEvent(table, slot)) {
      events.push_back(TimerEvent::FromBytes(table.Slots[static_cast<std::size_t>(slot)].data()));
    }
  }
  return events;
}

std::vector<Frame> UpdateFrames(const std::vector<Frame>& loadFrames, const UpdatePlan& plan) {
  std::vector<Frame> frames;
  for (const Frame& frame : loadFrames) {
    if (!frame.Content.empty() && frame.Content[0] == DirectCommand) frames.push_back(frame);
  }
  for (const PlannedDownload& d : plan.Downloads) frames.push_back(d.ToFrame());
  return frames;
}

UpdateDecision DecideUpdate(const ClockReply& clock, std::uint8_t baseHouse, Cp290Link& link,
                            const std::vector<TimerEvent>& compiled) {
  UpdateDecision decision;
  if (clock.Status == 0) {
    decision.FullLoadReason = std::string(FullLoadInstead) +
                              "the CP290's clock was not set (it may have lost its memory)";
    return decision;
  }
  if (!clock.BaseHouseValid()) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02X", clock.BaseHouse);
    decision.FullLoadReason = std::string(FullLoadInstead) +
                              "the CP290 reports no base house code (its byte is " + byte + ")";
    return decision;
  }
  if (clock.BaseHouse != baseHouse) {
    decision.FullLoadReason = std::string(FullLoadInstead) + "the CP290's base house code is " +
                              HouseLetter(clock.BaseHouse) + ", the setting's is " +
                              HouseLetter(baseHouse);
    return decision;
  }
  EventTable device;
  ClearEvents(device);
  const UploadResult upload = UploadEvents(link, device);
  if (!upload.Complete || !upload.ChecksumOk) {
    decision.FullLoadReason =
        std::string(FullLoadInstead) + "the CP290's events could not be read back (the reply was " +
        (upload.Complete ? "damaged: its checksum does not match" : "cut off") + ")";
    return decision;
  }
  decision.Plan = PlanUpdate(device, compiled);
  return decision;
}

std::optional<UpdatePlan> PrepareUpdate(Run& run, const ClockReply& clock,
                                        const EventTable& compiled) {
  ui::ShowStatusAside(run.Screen, "Uploading events from the CP290");
  run.Screen.Flush();
  UpdateDecision decision =
      DecideUpdate(clock, BaseHouseByte(run.Config), *run.Link, EventsInSlotOrder(compiled));
  ui::ShowStatusAside(run.Screen, "");
  if (!decision.Plan) {
    if (run.Screen.WhereX() != 1) run.Screen.Write("\n");
    run.Screen.WriteLine(decision.FullLoadReason);
  }
  return std::move(decision.Plan);
}

}  // namespace kestrel
