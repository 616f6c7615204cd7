#include "driver/restore_map.h"

#include <string>

#include "cp290/frames.h"
#include "cp290/tables.h"

namespace kestrel {

void PowerFailRestore(platform::Console& console, const std::array<std::string, 256>& names,
                      const std::vector<RestoreCommand>& restores, Cp290Link* link) {
  console.WriteLine();
  console.WriteLine("Power fail restore");
  for (const auto& [index, command] : restores) {
    const std::string& name = names[static_cast<std::size_t>(index & 0xFF)];
    std::string line = ModuleAddress(index) + " ";
    if (!name.empty()) line += name + " ";
    line += ListedCommandText(command.Function(), PercentFromLevel(command.Level()));
    console.WriteLine(line);
    if (link != nullptr) {
      SendUntilAcknowledged(*link, DirectFrame(command), "a restore command");
    }
  }
  console.WriteLine();
}

void ModuleMap(platform::Console& console, const std::array<std::string, 256>& names,
               platform::TextWriter* file) {
  auto writeLine = [&](const std::string& line) {
    if (file != nullptr) {
      file->WriteLine(line);
    } else {
      console.WriteLine(line);
    }
  };
  // On the screen the map starts a line of its own, also after an immediate statement's
  // listing, which ends without a line end.
  if (file == nullptr && console.WhereX() != 1) console.WriteLine();
  writeLine("Module map");
  for (int index = 0; index < 256; ++index) {
    const std::string& name = names[index];
    if (name.empty()) continue;
    const int unit = index % 16 + 1;
    // Units 1..9 get a leading blank so that every name starts in column 6.
    writeLine((unit < 10 ? " " : "") + ModuleAddress(index) + "  " + name);
  }
  if (file != nullptr) file->Close();
}

}  // namespace kestrel
