// Getting in touch with the CP290, comparing its clock with the PC's, and giving it its
// base house code and the time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "calendar/calendar.h"
#include "cp290/clock_query.h"
#include "cp290/dry_run_link.h"
#include "cp290/serial_link.h"
#include "hubwire/client.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pacer.h"
#include "platform/serial.h"
#include "settings/port_choice.h"
#include "settings/settings.h"

namespace kestrel {

// The CP290 as a run reaches it: its serial port and the link over it. With /T the link
// is a DryRunLink: reads go to the CP290, the frames that would change it are kept. This is
// the one place where /T is decided.
class Device {
 public:
  // Through `hub` when one serves the device (its line already acquired), else the port
  // opened on the device.
  Device(const std::string& device, bool noTransmit, std::unique_ptr<HubClient> hub = nullptr);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  Cp290Link& Link() { return dryRun_ ? static_cast<Cp290Link&>(*dryRun_) : *link_; }
  // False with /T: what goes over Link() then changes nothing in the CP290.
  bool Transmits() const { return !dryRun_; }
  // The hub that carries the run, or none.
  HubClient* Hub() { return hub_ != nullptr ? &hub_->Client() : nullptr; }
  // Closes the port, or ends the session with the hub (also on destruction).
  void Close() {
    port_.Close();
    if (hub_ != nullptr) hub_->Client().Disconnect();
  }

 private:
  platform::SerialPort port_;
  std::unique_ptr<Cp290Link> link_;
  HubLink* hub_ = nullptr;  // link_, when the hub carries the run
  std::optional<DryRunLink> dryRun_;
};

// Opens the port that `portAddress` selects (through kestreld when a hub serves it; a
// terminal is told when the run waits for the hub's line) and reads the CP290's clock into
// `clock`. Ends the run with diagnostic 26 (exit 1) when the port has no device and
// Exit::NoResponse when the CP290 does not answer.
std::unique_ptr<Device> OpenCP290(platform::Console& screen, platform::Pacer& pacer,
                                  std::uint16_t portAddress, bool noTransmit, ClockReply& clock);

// The contact of a load: OpenCP290, then the CP290's clock compared with `today`, asking
// whether to go on when they differ (unless the settings override it); exit 5 when the user
// will not override the CP290's clock. `clock`, when given, gets the CP290's answer to the
// clock request (its base house byte among it).
std::unique_ptr<Device> ContactCP290(platform::Console& screen, platform::Keyboard& keys,
                                     platform::Pacer& pacer, const Settings& config,
                                     const TodayRecord& today, bool noTransmit,
                                     ClockReply* clock = nullptr);

// The hub that serves the port, or none (a setting that names no COM port has none).
std::unique_ptr<HubClient> HubForPort(const PortChoice& port);

// The line a run that waits for the hub's line shows on a terminal.
std::function<void(const std::string&)> WaitingNotice(platform::Console& screen);

// The house byte of the base house code that the setting names: house A when the setting
// holds no letter A..P.
std::uint8_t BaseHouseByte(const Settings& config);

// Sends the base house code of config.HouseCode (BaseHouseByte).
void SetBaseHouseCode(Cp290Link& link, const Settings& config);

// Clears the status line; with `synchronize` it then waits for the next whole minute of the
// PC clock, showing the seconds there, so that the clock set next is to the second.
void SynchronizeClock(platform::Console& screen, platform::Pacer& pacer, platform::Clock& pc,
                      bool synchronize);

// Sets the CP290's clock from the PC clock as it reads now, to the minute. Returns the PC
// time it set. `minuteTones`, after a wait for the whole minute, sounds the two short tones
// that mark it; they follow the frame, so that their pauses do not make the CP290's clock
// late.
platform::LocalTime SetCP290Clock(Cp290Link& link, platform::Clock& pc,
                                  platform::Pacer* minuteTones = nullptr);

}  // namespace kestrel
