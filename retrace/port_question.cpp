#include "retrace/port_question.h"

#include <optional>

#include "platform/run_end.h"
#include "platform/text.h"
#include "settings/port_choice.h"
#include "settings/settings.h"
#include "ui/field_editor.h"
#include "ui/port_entry.h"

namespace kestrel::retrace {
namespace {

constexpr int QuestionRow = 5, FieldColumn = 30, MessageRow = 23;

void Refuse(platform::Console& console, platform::Pacer& pacer, const std::string& message) {
  console.GotoXY(1, MessageRow);
  console.ClearEol();  // a shorter message must not leave the end of a longer one behind
  console.WriteLine(message);
  ui::ErrorBeep(pacer);
}

PortAnswer Accept(platform::Console& console, std::string device, std::string shown) {
  if (console.IsTerminal()) {
    console.GotoXY(FieldColumn, QuestionRow);
    console.Write(shown);
    console.ClearEol();
    console.GotoXY(1, MessageRow);
    console.ClearEol();
    console.GotoXY(1, QuestionRow + 1);
  } else {
    // Redirected output has the question without the field's edits (and a refusal's line
    // below it): the port taken is told on a line of its own, below everything.
    console.MoveBelowOutput();
    console.WriteLine("    The CP290 is attached to " + shown);
  }
  return PortAnswer{std::move(device), std::move(shown)};
}

}  // namespace

PortLookup SystemPorts() {
  return PortLookup{
      [](int index) { return ChooseComPort(index); },
      [](std::uint16_t address) {
        // Only the classic addresses name a device; 1..3 are not COM numbers here.
        if (address >= 4) return ChoosePort(address);
        PortChoice none;
        none.Problem = "the port address " + platform::FourHexDigits(address) +
                       " is not one of 03F8, 02F8, 03E8, 02E8";
        return none;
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

namespace {

// Why an entry names no port at all (not COM1..COM4, or no base address), or nothing.
std::optional<std::string> EntryRefusal(const ui::PortEntry& port, const std::string& entry) {
  if (port.Kind == ui::PortEntryKind::BadCom) return std::string(ui::MustBeComMessage);
  // An empty entry, or a value of 0 or beyond 16 bits, is no base address at all.
  if (port.Kind == ui::PortEntryKind::BadAddress ||
      (port.Kind == ui::PortEntryKind::Address &&
       (entry.empty() || port.Beyond16Bits || port.Address == 0))) {
    return ui::BadAddressMessage(platform::Printable(entry));
  }
  return std::nullopt;
}

}  // namespace

std::optional<PortAnswer> AskForPort(platform::Console& console, platform::Keyboard& keyboard,
                                     platform::Pacer& pacer, const PortLookup& ports,
                                     const std::string& first) {
  // The question and its field go to a terminal only: redirected output would keep the
  // first value shown and lose the edits over it; it gets the port taken (Accept).
  const bool terminal = console.IsTerminal();
  const auto onTerminalOnly = [&](auto write) {
    std::optional<platform::TransientOutput> transient;
    if (!terminal) transient.emplace(console);
    return write();
  };
  onTerminalOnly([&] {
    console.GotoXY(5, QuestionRow);
    console.Write("The CP290 is attached to");
  });
  const std::string lastAccepted = first;
  // The port of the last entry refused for having no device.
  std::optional<PortChoice> missing;
  for (;;) {
    std::string entry;
    const ui::EditEnd end = onTerminalOnly([&] {
      console.GotoXY(FieldColumn, QuestionRow);
      return ui::EditField(console, keyboard, pacer, lastAccepted, entry,
                           ui::EditForm::EnterEscOnly);
    });
    if (end == ui::EditEnd::EndOfInput && missing) {
      // Nobody is left to type another port: the run ends as kestrel's does.
      console.MoveBelowOutput();
      throw RunEnd{Exit::ScheduleError, "Bad Comm port address\n" + BadPortHelp(*missing)};
    }
    if (end == ui::EditEnd::Esc || end == ui::EditEnd::EndOfInput) return std::nullopt;
    if (end != ui::EditEnd::Enter) continue;

    const ui::PortEntry port = ui::ReadPortEntry(entry);
    const std::string typed = platform::Printable(entry);
    if (const std::optional<std::string> refusal = EntryRefusal(port, entry)) {
      missing.reset();
      Refuse(console, pacer, *refusal);
      continue;
    }
    const bool com = port.Kind == ui::PortEntryKind::Com;
    const PortChoice choice =
        com ? ports.ComPort(port.ComNumber - 1) : ports.AddressPort(port.Address);
    if (!choice.Ready()) {
      // Named with the device looked for, so that the user knows what to plug in or which
      // KESTREL_COMn to set.
      missing = choice;
      Refuse(console, pacer, ui::NoAddressMessage(typed, choice.Named() ? choice.Device : ""));
      continue;
    }
    return Accept(
        console, choice.Device,
        com ? "COM" + std::to_string(port.ComNumber) : platform::FourHexDigits(port.Address));
  }
}

}  // namespace kestrel::retrace
