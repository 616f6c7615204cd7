// The question for the serial port that the CP290 hangs on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pacer.h"
#include "settings/port_choice.h"

namespace kestrel::retrace {

// Where the devices of the ports are found.
struct PortLookup {
  // The port COM1..COM4 (index 0..3) and its device.
  std::function<PortChoice(int index)> ComPort;
  // The port of a UART base address (never one of 0..3).
  std::function<PortChoice(std::uint16_t address)> AddressPort;
};

// The ports of this machine: $KESTREL_COM1..4 (or /dev/ttyS0..3) when they exist, and the
// four classic base addresses 3F8, 2F8, 3E8 and 2E8 for the same devices.
PortLookup SystemPorts();

struct PortAnswer {
  std::string Device;
  std::string Shown;  // "COM2" or "03F8", as written back into the field
};

// Asks at row 5, starting from `first`, until an entry names a port with a device; refusals
// are written on row 23 with the error beep. None when the user leaves with Esc or the
// keyboard input ends; but input that ends after an entry was refused for a port without a
// device ends the run as kestrel does, with "Bad Comm port address", the device and the
// fix (RunEnd, Exit::ScheduleError). In redirected output the row shows the port taken.
std::optional<PortAnswer> AskForPort(platform::Console& console, platform::Keyboard& keyboard,
                                     platform::Pacer& pacer, const PortLookup& ports,
                                     const std::string& first = "COM1");

// The port that the "PortAddress" line of kestrel's settings file names, as the question
// shows it ("COM2", "03F8"); "COM1" when the file, the line or a plain number is missing.
std::string PortFromSettings(const std::string& settingsPath);

}  // namespace kestrel::retrace
