// The entry of a serial port as typed into a field: "COM1".."COM4" or a UART base address
// in hexadecimal. The configuration screen and retrace's port question read it alike and
// refuse it with the same messages; what each then accepts is its own rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::ui {

enum class PortEntryKind {
  Com,         // "COM" and a digit 1..4 (only the fourth character counts: COM12 is COM1)
  BadCom,      // "COM" and anything else
  Address,     // hexadecimal digits only (none at all for an empty entry)
  BadAddress,  // a character that is not a hexadecimal digit
};

struct PortEntry {
  PortEntryKind Kind = PortEntryKind::Address;
  int ComNumber = 0;          // 1..4 for Com
  std::uint16_t Address = 0;  // for Address: the value's low 16 bits
  bool Beyond16Bits = false;  // for Address: the value needs more than 16 bits
};

// A port setting as the field shows it: "COM1".."COM4" for 0..3, else four upper-case
// hexadecimal digits of a base address.
std::string PortText(std::uint16_t portAddress);

// Reads `text` in either case.
PortEntry ReadPortEntry(std::string_view text);

// The refusals, with the entry as typed (made printable by the caller where needed).
inline constexpr std::string_view MustBeComMessage = "Must be Com1...Com4";
// With `device`, the device that was looked for and why it is not there follow in brackets.
std::string NoAddressMessage(std::string_view entry, std::string_view device = {});
std::string BadAddressMessage(std::string_view entry);

}  // namespace kestrel::ui
