// Getting in touch with the CP290, comparing its clock with the PC's, and giving it its
// base house code and the time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "calendar/calendar.h"
#include "cp290/clock_query.h"
#include "cp290/dry_run_link.h"
#include "cp290/serial_link.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/serial.h"
#include "platform/sound.h"
#include "settings/settings.h"

namespace kestrel {

// The CP290 as a run reaches it: its serial port and the link over it. With /T the link
// is a DryRunLink: reads go to the CP290, the frames that would change it are kept. This is
// the one place where /T is decided.
class Device {
 public:
  Device(const std::string& device, bool noTransmit);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  Cp290Link& Link() { return dryRun_ ? static_cast<Cp290Link&>(*dryRun_) : serial_; }
  // False with /T: what goes over Link() then changes nothing in the CP290.
  bool Transmits() const { return !dryRun_; }
  // Closes the port (also on destruction).
  void Close() { port_.Close(); }

 private:
  platform::SerialPort port_;
  SerialLink serial_{port_};
  std::optional<DryRunLink> dryRun_;
};

// Opens the port that `portAddress` selects and reads the CP290's clock into `clock`. Ends
// the run with diagnostic 26 (exit 1) when the port has no device and exit 0 when the
// CP290 does not answer.
std::unique_ptr<Device> OpenCP290(platform::Console& screen, platform::Sound& speaker,
                                  std::uint16_t portAddress, bool noTransmit, ClockReply& clock);

// The contact of a load: OpenCP290, then the CP290's clock compared with `today`, asking
// whether to go on when they differ (unless the settings override it); exit 5 when the user
// will not override the CP290's clock. `clock`, when given, gets the CP290's answer to the
// clock request (its base house byte among it).
std::unique_ptr<Device> ContactCP290(platform::Console& screen, platform::Keyboard& keys,
                                     platform::Sound& speaker, const Settings& config,
                                     const TodayRecord& today, bool noTransmit,
                                     ClockReply* clock = nullptr);

// The house byte of the base house code that the setting names: house A when the setting
// holds no letter A..P.
std::uint8_t BaseHouseByte(const Settings& config);

// Sends the base house code of config.HouseCode (BaseHouseByte).
void SetBaseHouseCode(Cp290Link& link, const Settings& config);

// Clears the status line; with `synchronize` it then waits for the next whole minute of the
// PC clock, showing the seconds there, so that the clock set next is to the second.
void SynchronizeClock(platform::Console& screen, platform::Sound& speaker, platform::Clock& pc,
                      bool synchronize);

// Sets the CP290's clock from the PC clock as it reads now, to the minute. Returns the PC
// time it set.
platform::LocalTime SetCP290Clock(Cp290Link& link, platform::Clock& pc);

}  // namespace kestrel
