// The serial port that a PortAddress setting chooses: the one place where a setting (or a
// COM number typed on a screen) becomes a device, for every program.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

struct PortChoice {
  int Index = -1;  // COM1..COM4 as 0..3; -1 when the setting names none of them
  // The device of that COM port ($KESTREL_COMn, by default /dev/ttyS0../dev/ttyS3), named
  // even when it does not exist (yet); empty when the setting names no COM port.
  std::string Device;
  // Why the device cannot be found, as the system says it ("No such file or directory");
  // empty when it exists or no COM port is named.
  std::string DeviceError;
  // The problem in words, empty when there is none: "COM2 is /dev/ttyS1: No such file or
  // directory", or "the port address 0300 is not one of COM1..COM4 (nor 03F8, 02F8, 03E8,
  // 02E8)".
  std::string Problem;

  bool Named() const { return Index >= 0; }
  // A COM port whose device exists: a run can open it.
  bool Ready() const { return Named() && Problem.empty(); }
  // "COM1".."COM4", empty when none is named.
  std::string ComName() const;
};

// The port of a PortAddress setting: 0..3 select COM1..COM4, and so do the classic base
// addresses 0x3F8, 0x2F8, 0x3E8, 0x2E8; any other value names none.
PortChoice ChoosePort(std::uint16_t portAddress);

// The port COM1..COM4 by its index 0..3 (any other index names none).
PortChoice ChooseComPort(int index);

// The lines after "Bad Comm port address" for a port that is not ready: the device that was
// looked for and why it cannot be used, then what to do about it.
std::string BadPortHelp(const PortChoice& port);

}  // namespace kestrel
