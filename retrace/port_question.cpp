#include "retrace/port_question.h"

#include <cstdio>

#include "cp290/serial_link.h"
#include "driver/field_editor/field_editor.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel::retrace {
namespace {

constexpr int QuestionRow = 5, FieldColumn = 30, MessageRow = 23;

std::string HexAddress(std::uint16_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(address));
  return text;
}

// The value of a text of hexadecimal digits in either case; none for an empty text, any
// other character, or a value beyond 16 bits, which no base address can have.
std::optional<std::uint16_t> ParseHexAddress(const std::string& text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

void Refuse(platform::Console& console, platform::Sound& sound, const std::string& message) {
  console.GotoXY(1, MessageRow);
  console.ClearEol();  // a shorter message must not leave the end of a longer one behind
  console.WriteLine(message);
  ErrorBeep(sound);
}

PortAnswer Accept(platform::Console& console, std::string device, std::string shown) {
  console.GotoXY(FieldColumn, QuestionRow);
  console.Write(shown);
  console.ClearEol();
  console.GotoXY(1, MessageRow);
  console.ClearEol();
  console.GotoXY(1, QuestionRow + 1);
  return PortAnswer{std::move(device), std::move(shown)};
}

}  // namespace

PortLookup SystemPorts() {
  return PortLookup{
      [](int index) { return BiosPortBase(index); },
      [](std::uint16_t address) -> std::optional<std::string> {
        // Only the classic addresses name a device; 0..3 are not COM numbers here.
        if (address == 0x3F8 || address == 0x2F8 || address == 0x3E8 || address == 0x2E8) {
          return PortDevice(address);
        }
        return std::nullopt;
      },
  };
}

std::string PortFromSettings(const std::string& settingsPath) {
  platform::TextReader reader;
  if (!reader.Open(settingsPath)) return "COM1";
  std::string shown = "COM1";
  std::string line;
  while (reader.ReadLine(line)) {
    // "PortAddress = 1": the key in any case, blanks around "=", a decimal number.
    std::string upper = platform::UpperCase(line);
    std::size_t at = upper.find_first_not_of(" \t");
    if (at == std::string::npos || upper.compare(at, 11, "PORTADDRESS") != 0) continue;
    at = upper.find_first_not_of(" \t", at + 11);
    if (at == std::string::npos || upper[at] != '=') continue;
    at = upper.find_first_not_of(" \t", at + 1);
    const std::size_t end = upper.find_last_not_of(" \t");
    if (at == std::string::npos) continue;
    const std::string value = upper.substr(at, end + 1 - at);
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // Its low 16 bits, as kestrel takes it: 0..3 are COM1..COM4, others a base address.
    const auto port = static_cast<std::uint16_t>(std::stoul(value) & 0xFFFFu);
    shown = port < 4 ? "COM" + std::to_string(port + 1) : HexAddress(port);
  }
  reader.Close();
  return shown;
}

std::optional<PortAnswer> AskForPort(platform::Console& console, platform::Keyboard& keyboard,
                                     platform::Sound& sound, const PortLookup& ports,
                                     const std::string& first) {
  console.GotoXY(5, QuestionRow);
  console.Write("The CP290 is attached to");
  const std::string lastAccepted = first;
  for (;;) {
    console.GotoXY(FieldColumn, QuestionRow);
    std::string entry;
    const EditEnd end =
        EditField(console, keyboard, sound, lastAccepted, entry, EditForm::EnterEscOnly);
    if (end == EditEnd::Esc || end == EditEnd::EndOfInput) return std::nullopt;
    if (end != EditEnd::Enter) continue;

    const std::string upper = platform::UpperCase(entry);
    if (upper.compare(0, 3, "COM") == 0) {
      // Only the fourth character counts: COM12 is COM1.
      if (upper.size() < 4 || upper[3] < '1' || upper[3] > '4') {
        Refuse(console, sound, "Must be Com1...Com4");
        continue;
      }
      const int number = upper[3] - '0';
      std::optional<std::string> device = ports.ComDevice(number - 1);
      if (!device) {
        Refuse(console, sound, "There is no port address assigned for " + entry);
        continue;
      }
      return Accept(console, std::move(*device), "COM" + std::to_string(number));
    }

    const std::optional<std::uint16_t> address = ParseHexAddress(entry);
    if (!address || *address == 0) {
      Refuse(console, sound, entry + " bad Com port base address");
      continue;
    }
    std::optional<std::string> device = ports.AddressDevice(*address);
    if (!device) {
      Refuse(console, sound, "There is no port address assigned for " + entry);
      continue;
    }
    return Accept(console, std::move(*device), HexAddress(*address));
  }
}

}  // namespace kestrel::retrace
