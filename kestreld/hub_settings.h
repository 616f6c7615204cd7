// What kestreld takes from Kestrel.INI: the CP290's port, as kestrel selects it.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::hub {

struct HubSettings {
  std::uint16_t PortAddress = 0;
  std::string Device;  // the serial device that PortAddress selects
};

// Reads Kestrel.INI in the program's directory (COM1 when it has no PortAddress). A port
// setting that names no COM port ends the program with the message kestrel gives.
HubSettings ReadHubSettings();

}  // namespace kestrel::hub
