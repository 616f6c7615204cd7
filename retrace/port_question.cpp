#include "retrace/port_question.h"

#include "platform/run_end.h"
#include "platform/text.h"
#include "settings/port_choice.h"
#include "settings/settings.h"
#include "ui/field_editor.h"
#include "ui/port_entry.h"

namespace kestrel::retrace {
namespace {

constexpr int QuestionRow = 5, FieldColumn = 30, MessageRow = 23;

void Refuse(platform::Console& console, platform::Sound& sound, const std::string& message) {
  console.GotoXY(1, MessageRow);
  console.ClearEol();  // a shorter message must not leave the end of a longer one behind
  console.WriteLine(message);
  ui::ErrorBeep(sound);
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

std::optional<std::string> ReadyDevice(const PortChoice& port) {
  return port.Ready() ? std::optional<std::string>(port.Device) : std::nullopt;
}

}  // namespace

PortLookup SystemPorts() {
  return PortLookup{
      [](int index) { return ReadyDevice(ChooseComPort(index)); },
      [](std::uint16_t address) {
        // Only the classic addresses name a device; 0..3 are not COM numbers here.
        return address < 4 ? std::nullopt : ReadyDevice(ChoosePort(address));
      },
  };
}

std::string PortFromSettings(const std::string& settingsPath) {
  // Kestrel's own reader, so that the port is read as kestrel reads it ("$3F8" included);
  // a file that cannot be read leaves the question at COM1.
  Settings settings;
  bool synchronizeTime = false;
  SettingsFile file;
  file.Init(settingsPath);
  try {
    LoadSettings(settings, synchronizeTime, file);
  } catch (const RunEnd&) {
    return "COM1";
  }
  // 0..3 are COM1..COM4, others a base address.
  return ui::PortText(settings.PortAddress);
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
    const ui::EditEnd end =
        ui::EditField(console, keyboard, sound, lastAccepted, entry, ui::EditForm::EnterEscOnly);
    if (end == ui::EditEnd::Esc || end == ui::EditEnd::EndOfInput) return std::nullopt;
    if (end != ui::EditEnd::Enter) continue;

    const ui::PortEntry port = ui::ReadPortEntry(entry);
    if (port.Kind == ui::PortEntryKind::BadCom) {
      Refuse(console, sound, std::string(ui::MustBeComMessage));
      continue;
    }
    if (port.Kind == ui::PortEntryKind::Com) {
      std::optional<std::string> device = ports.ComDevice(port.ComNumber - 1);
      if (!device) {
        Refuse(console, sound, ui::NoAddressMessage(entry));
        continue;
      }
      return Accept(console, std::move(*device), "COM" + std::to_string(port.ComNumber));
    }

    // An empty entry, or a value of 0 or beyond 16 bits, is no base address at all.
    if (port.Kind == ui::PortEntryKind::BadAddress || entry.empty() || port.Beyond16Bits ||
        port.Address == 0) {
      Refuse(console, sound, ui::BadAddressMessage(entry));
      continue;
    }
    std::optional<std::string> device = ports.AddressDevice(port.Address);
    if (!device) {
      Refuse(console, sound, ui::NoAddressMessage(entry));
      continue;
    }
    return Accept(console, std::move(*device), platform::FourHexDigits(port.Address));
  }
}

}  // namespace kestrel::retrace
