/*
 * Resolves a port setting to a COM index, its device and, if there is a problem, the words for it.
 * ChoosePort maps the setting through ComIndex and hands a valid index to ChooseComPort, which
 * looks up the device; BadPortHelp then turns the resulting PortChoice into advice.
 */
#include "settings/port_choice.h"

#include <cctype>

#include "platform/paths.h"
#include "platform/serial.h"
#include "platform/text.h"

namespace kestrel {

namespace {

int ComIndex(std::uint16_t portAddress) {
  if (portAddress < 4) return portAddress;
  switch (portAddress) {
    case 0x3F8:
      return 0;
    case 0x2F8:
      return 1;
    case 0x3E8:
      return 2;
    case 0x2E8:
      return 3;
    default:
      return -1;
  }
}

}  // namespace

std::string PortChoice::ComName() const {
  return Named() ? "COM" + std::to_string(Index + 1) : "";
}

PortChoice ChooseComPort(int index) {
  PortChoice choice;
  if (index < 0 || index > 3) return choice;
  choice.Index = index;
  choice.Device = platform::ComDevice(index);
  choice.DeviceError = platform::DeviceProblem(choice.Device);
  // The device stays filled in even when it has a problem; a non-empty Problem is what makes
  // Ready() false.
  if (!choice.DeviceError.empty()) {
    choice.Problem = choice.ComName() + " is " + choice.Device + ": " + choice.DeviceError;
  }
  return choice;
}

PortChoice ChoosePort(std::uint16_t portAddress) {
  const int index = ComIndex(portAddress);
  if (index >= 0) return ChooseComPort(index);
  PortChoice choice;
  choice.Problem = "the port address " + platform::FourHexDigits(portAddress) +
                   " is not one of COM1..COM4 (nor 03F8, 02F8, 03E8, 02E8)";
  return choice;
}

std::string BadPortHelp(const PortChoice& port) {
  std::string problem = port.Problem;
  if (!problem.empty()) {
    // "the port address 0300 ..." becomes "The port address 0300 ...". The cast matters because
    // toupper is undefined for negative char values.
    problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
  }
  if (!port.Named()) return problem + "\nChoose the CP290's port with kestrel /C";
  return problem + "\nSet KESTREL_" + port.ComName() +
         " to the CP290's device, or choose another port with kestrel /C";
}

}  // namespace kestrel
