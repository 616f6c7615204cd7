/*
 * Turns a typed serial port into a COM number or a hexadecimal base address, and builds the field
 * text and the refusal messages.
 */
#include "ui/port_entry.h"

#include "platform/text.h"

namespace kestrel::ui {

PortEntry ReadPortEntry(std::string_view text) {
  const std::string upper = platform::UpperCase(text);
  PortEntry entry;
  // Testing this first loses no address, since O and M are not hexadecimal digits.
  if (upper.compare(0, 3, "COM") == 0) {
    const char digit = upper.size() > 3 ? upper[3] : 0;
    if (digit < '1' || digit > '4') {
      entry.Kind = PortEntryKind::BadCom;
    } else {
      entry.Kind = PortEntryKind::Com;
      entry.ComNumber = digit - '0';
    }
    return entry;
  }
  unsigned value = 0;
  for (char c : upper) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) {
      entry.Kind = PortEntryKind::BadAddress;
      return entry;
    }
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFFFF) entry.Beyond16Bits = true;
    // Dropping the high bits keeps the multiplication from overflowing on long entries, while the
    // flag stays set: 123F8 ends as 0x23F8 with Beyond16Bits true.
    value &= 0xFFFF;
  }
  entry.Address = static_cast<std::uint16_t>(value);
  return entry;
}

std::string PortText(std::uint16_t portAddress) {
  // The setting counts from 0 and the name from 1, so 3 gives COM4.
  if (portAddress < 4) return "COM" + std::to_string(portAddress + 1);
  return platform::FourHexDigits(portAddress);
}

std::string NoAddressMessage(std::string_view entry, std::string_view device) {
  std::string message = "There is no port address assigned for " + std::string(entry);
  if (!device.empty()) message += " (" + std::string(device) + ")";
  return message;
}

std::string BadAddressMessage(std::string_view entry) {
  return std::string(entry) + " bad Com port base address";
}

}  // namespace kestrel::ui
