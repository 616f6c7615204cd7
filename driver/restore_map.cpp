#include "driver/restore_map.h"

#include <string>

#include "cp290/frames.h"
#include "cp290/tables.h"

namespace kestrel {

namespace {

// An entry takes part in the restore once a command has been recorded for it; entries start
// at -168.1 hours, a week and a little before the start of today.
constexpr double NoRecordedTime = -168.1;

}  // namespace

void PowerFailRestore(Run& run) {
  platform::Console& console = run.Screen;
  console.WriteLine();
  console.WriteLine("Power fail restore");
  for (int index = 0; index < 256; ++index) {
    const ModuleStateEntry& state = run.Compiler.Modules.State[index];
    if (!(state.LastTime > NoRecordedTime)) continue;
    // Byte 0 is the length 5; bytes 1..5 are the direct command itself.
    const auto& command = state.LastCommand;
    std::string line = ModuleAddress(index) + " ";
    if (!run.Compiler.Modules.Names[index].empty()) line += run.Compiler.Modules.Names[index] + " ";
    line += ListedCommandText(command[2] & 0x0F, PercentFromLevel(command[2] >> 4));
    console.WriteLine(line);
    if (!run.Compiler.Options.NoTransmit && run.Link != nullptr) {
      const auto units = static_cast<std::uint16_t>(command[4] | command[5] << 8);
      SendUntilAcknowledged(*run.Link, DirectFrame(command[2], command[3], units),
                            "a restore command");
    }
  }
  console.WriteLine();
}

void ModuleMap(Run& run) {
  const bool toFile = run.Options.MapToFile;
  auto writeLine = [&](const std::string& line) {
    if (toFile) {
      run.MapFile.WriteLine(line);
    } else {
      run.Screen.WriteLine(line);
    }
  };
  // On the screen the map starts a line of its own, also after an immediate statement's
  // listing, which ends without a line end.
  if (!toFile && run.Screen.WhereX() != 1) run.Screen.WriteLine();
  writeLine("Module map");
  for (int index = 0; index < 256; ++index) {
    const std::string& name = run.Compiler.Modules.Names[index];
    if (name.empty()) continue;
    const int unit = index % 16 + 1;
    // Units 1..9 get a leading blank so that every name starts in column 6.
    writeLine((unit < 10 ? " " : "") + ModuleAddress(index) + "  " + name);
  }
  if (toFile) run.MapFile.Close();
}

}  // namespace kestrel
