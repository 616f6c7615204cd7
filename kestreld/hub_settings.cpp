#include "kestreld/hub_settings.h"

#include "cp290/serial_link.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/run_end.h"
#include "platform/text.h"

namespace kestrel::hub {

namespace {

// "PortAddress = 1": the key in any case, blanks around "=", a decimal number; its low
// 16 bits, as kestrel takes it.
bool PortAddressOf(const std::string& line, std::uint16_t& port) {
  const std::string upper = platform::UpperCase(line);
  std::size_t at = upper.find_first_not_of(" \t");
  if (at == std::string::npos || upper.compare(at, 11, "PORTADDRESS") != 0) return false;
  at = upper.find_first_not_of(" \t", at + 11);
  if (at == std::string::npos || upper[at] != '=') return false;
  at = upper.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos) return false;
  const std::size_t end = upper.find_last_not_of(" \t");
  const std::string value = upper.substr(at, end + 1 - at);
  if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  port = static_cast<std::uint16_t>(std::stoul(value) & 0xFFFFu);
  return true;
}

}  // namespace

HubSettings ReadHubSettings() {
  HubSettings settings;
  const std::string path = platform::ProgramDirectory() + "Kestrel.INI";
  platform::TextReader reader;
  if (platform::FileExists(path) && reader.Open(path)) {
    std::string line;
    while (reader.ReadLine(line)) PortAddressOf(line, settings.PortAddress);
  }
  const int index = PortIndex(settings.PortAddress);
  if (index < 0) {
    throw RunEnd{1, "kestreld: the port address " + platform::FourHexDigits(settings.PortAddress) +
                        " in " + path + " is not one of COM1..COM4 (nor 03F8, 02F8, 03E8, 02E8)"};
  }
  // The device is taken even when it is not there yet: a USB adapter may come later.
  settings.Device = platform::ComDevice(index);
  return settings;
}

}  // namespace kestrel::hub
