/*
 * Turns typed words into one direct X10 command and sends it, or shows the event log; both try a
 * running hub first and fall back to the serial port or the log file. The command is parsed
 * completely before a port is chosen, so a mistyped one ends the run with nothing sent. Module
 * names and addresses both become one index from 0 to 255, from which the house, the unit bit and
 * the shown text are derived. The parser returns its errors as text, and the mode function turns
 * them into a RunEnd with an exit code.
 */
#include "driver/hub_tools.h"

#include <cmath>
#include <cstdlib>

#include "cp290/module_file.h"
#include "cp290/serial_link.h"
#include "driver/command_line.h"
#include "driver/contact.h"
#include "hubwire/client.h"
#include "hubwire/event_log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/run_end.h"
#include "platform/serial.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr const char* SendUsage =
    "--send needs a module and a command: kestrel --send A1 ON, kestrel --send PORCH DIM 40%";

// "A1".."P16".
bool ParseAddress(const std::string& word, int& house, int& unit) {
  // The word must already be in capitals. At most two digits can follow the letter, so the number
  // stays small.
  if (word.size() < 2 || word.size() > 3 || word[0] < 'A' || word[0] > 'P') return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
  }
  house = word[0] - 'A';
  unit = std::atoi(word.c_str() + 1);
  // "A0" and "A17" pass the checks above and fail here, with house and unit already written;
  // callers use them only on true.
  return unit >= 1 && unit <= 16;
}

// "40%" or "40": 0..100.
bool ParsePercent(std::string word, double& percent) {
  if (!word.empty() && word.back() == '%') word.pop_back();
  // A lone "%" is empty by now, and a sign, a decimal point or a second "%" is refused. Three
  // digits at most keep atoi in range; 101 to 999 fail at the return.
  if (word.empty() || word.size() > 3 ||
      word.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  percent = std::atoi(word.c_str());
  return percent <= 100;
}

// The module that the leading words of `upper` name: the longest run of them that is a
// module's name in X10.DAT, else an address A1..P16; its index (house x 16 + unit - 1), and
// in `used` how many words it took. -1 when they name none.
int ModuleOfWords(const std::vector<std::string>& upper, const std::array<std::string, 256>& names,
                  std::size_t& used) {
  // Longest run first: with modules FRONT and FRONT PORCH, the words FRONT PORCH ON find FRONT
  // PORCH, not FRONT with PORCH as its command.
  for (std::size_t n = upper.size(); n >= 1; --n) {
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name += (i ? " " : "") + upper[i];
    for (std::size_t m = 0; m < names.size(); ++m) {
      // An entry without a colon counts whole, and empty entries never match. When two modules
      // share a name, the lower index wins.
      const std::string entry = platform::UpperCase(names[m].substr(0, names[m].find(':')));
      if (!entry.empty() && entry == name) {
        used = n;
        return static_cast<int>(m);
      }
    }
  }
  // Addresses come after names, so a module whose name is "A1" hides the address A1.
  int house = 0, unit = 0;
  if (upper.empty() || !ParseAddress(upper[0], house, unit)) return -1;
  used = 1;
  // C3 is house 2, unit 3: 2 x 16 + 3 - 1 = 34.
  return house * 16 + unit - 1;
}

// The time --since names, as the log writes its times ("2026-12-20 16:00:00").
std::string SinceText(const std::string& text) {
  const std::optional<platform::LocalTime> at = ParseAtTime(text);
  if (!at)
    throw RunEnd{Exit::BadOptions,
                 "--since needs a date and time as \"YYYY-MM-DD HH:MM\" or a date alone"};
  return hubwire::LogTime(*at);
}

}  // namespace

std::optional<SendCommand> ParseSendWords(const std::vector<std::string>& words,
                                          const std::array<std::string, 256>& names,
                                          std::string& error) {
  std::vector<std::string> upper;
  // The capitals serve for comparing; both lists keep the same positions, so the messages can
  // quote the word as it was typed.
  for (const std::string& w : words) upper.push_back(platform::UpperCase(w));
  SendCommand command;
  std::size_t used = 0;
  const int index = ModuleOfWords(upper, names, used);
  if (index < 0) {
    error = upper.empty()
                ? SendUsage
                : "--send: " + words[0] + " is neither a module of X10.DAT nor an address A1..P16";
    return std::nullopt;
  }
  // The module took every word, as in "PORCH" alone, and no command is left.
  if (used >= upper.size()) {
    error = SendUsage;
    return std::nullopt;
  }
  const std::string& verb = upper[used];
  const int function = verb == "ON"       ? FunctionOn
                       : verb == "OFF"    ? FunctionOff
                       : verb == "DIM"    ? FunctionDim
                       : verb == "BRIGHT" ? FunctionBright
                                          : 0;
  if (function == 0) {
    error = "--send: " + words[used] + " is not a command (ON, OFF, DIM or BRIGHT)";
    return std::nullopt;
  }
  // The first word not yet read. For A1 DIM 40% it starts at 2, and the level moves it to 3, the
  // word count; anything left over is refused below.
  std::size_t end = used + 1;
  double percent = 0;
  if (function == FunctionDim || function == FunctionBright) {
    if (end >= upper.size() || !ParsePercent(upper[end], percent)) {
      error = "--send: " + words[used] + " needs a level from 0% to 100%";
      return std::nullopt;
    }
    ++end;
    // The mask keeps the level within four bits, 0 to 15. ON and OFF leave it at 0.
    command.Level = LevelFromPercent(percent) & 15;
  }
  if (end != upper.size()) {
    error = "--send: " + words[end] + " is more than one command";
    return std::nullopt;
  }
  // Undoes the packing of the index: 34 gives house 34 / 16 = 2 and unit 34 % 16 + 1 = 3, which is
  // C3.
  command.House = index / 16;
  command.Units = UnitBit(index % 16 + 1);
  command.Function = function;
  const std::string& name = names[static_cast<std::size_t>(index)];
  command.Shown = ModuleAddress(index) +
                  (name.empty() ? "" : " " + name.substr(0, name.find(':'))) + " " +
                  ShortCommandText(function, PercentFromLevel(command.Level));
  while (!command.Shown.empty() && command.Shown.back() == ' ') command.Shown.pop_back();
  return command;
}

int SendCommandMode(Run& run) {
  std::array<std::string, 256> names;
  ReadModuleFileAt(run.ModuleFilePath, names);
  std::string error;
  const std::optional<SendCommand> command = ParseSendWords(run.Options.ModeWords, names, error);
  if (!command) throw RunEnd{Exit::ScheduleError, error};
  run.Screen.MoveBelowOutput();

  const PortChoice port = ChoosePort(run.Config.PortAddress);
  // Each case below returns or throws, so the direct path after this block is for a run without a
  // hub.
  if (std::unique_ptr<HubClient> hub = HubForPort(port)) {
    using Outcome = hubwire::CommandOutcome;
    switch (hub->Command(command->House, command->Units, command->Function, command->Level,
                         WaitingNotice(run.Screen))) {
      case Outcome::Done:
        run.Screen.WriteLine(command->Shown + ": sent");
        return Exit::Done;
      case Outcome::NotAcknowledged:
        throw RunEnd{Exit::NotAcknowledged, "The CP290 did not acknowledge the direct command"};
      case Outcome::QueueFull:
        throw RunEnd{Exit::SerialPortBusy, "kestreld has too many commands waiting; try again"};
      case Outcome::DeviceGone:
        throw RunEnd{Exit::FileNotFound,
                     "kestreld has no CP290 on " + hub->Device() + " now (the device is gone)"};
    }
  }
  // No hub: the port itself, one direct frame and no contact.
  if (!port.Ready())
    throw RunEnd{Exit::ScheduleError, "Bad Comm port address\n" + BadPortHelp(port)};
  platform::SerialPort serial;
  serial.Open(port.Device);
  SerialLink link(serial);
  // The house index is translated through the table for the frame, and the function and level
  // share one byte. The "sent" line follows once this call has returned.
  SendUntilAcknowledged(
      link,
      DirectFrame(FunctionLevelByte(command->Function, command->Level),
                  HouseCodeTable[static_cast<std::size_t>(command->House)], command->Units),
      "a direct command");
  serial.Close();
  run.Screen.WriteLine(command->Shown + ": sent");
  return Exit::Done;
}

int EventLogMode(Run& run) {
  // Converted before the hub is tried, so a bad date ends the run the same way with or without
  // one. Without --since the text is empty.
  const std::string from = run.Options.Since ? SinceText(*run.Options.Since) : "";
  run.Screen.MoveBelowOutput();
  if (std::unique_ptr<HubClient> hub = HubClient::Connect("kestrel")) {
    hub->Log(from, [&](const std::string& text) { run.Screen.Write(text); });
    return Exit::Done;
  }
  // No hub: its file in the program's directory, the older file first.
  const std::string path = run.ProgramDirectory + "kestreld.log";
  // Either file is enough to go on: the older one may be there without the current one.
  if (!platform::FileExists(path) && !platform::FileExists(path + ".1")) {
    // Nothing logged yet is no failure; the line says where the log would be.
    run.Screen.WriteLine("No events logged: kestreld does not run, and " + path +
                         " does not exist yet");
    return Exit::Done;
  }
  const Result<> read =
      hubwire::ReadEventLog(path, from, [&](const std::string& line) { run.Screen.Write(line); });
  if (!read) EndRun(read.Failure());
  return Exit::Done;
}

}  // namespace kestrel
