// The state of one run of the control program, passed explicitly to every stage.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "compiler/lexer/tokenizer.h"
#include "cp290/frames.h"
#include "cp290/tables.h"
#include "driver/settings/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/sound.h"

namespace kestrel {

struct RunOptions {
  bool AddMode = false;
  bool Listing = false;
  bool ListingToFile = false;
  bool MapWanted = false;
  bool MapToFile = false;
  bool RestoreWanted = false;
  bool NoTransmit = false;
  bool Immediate = false;
};

struct Run {
  Run(platform::Console& console, platform::Keyboard& keyboard, platform::Sound& sound,
      platform::Clock& clock)
      : Screen(console), Keys(keyboard), Speaker(sound), PcClock(clock) {}

  platform::Console& Screen;
  platform::Keyboard& Keys;
  platform::Sound& Speaker;
  platform::Clock& PcClock;

  Settings Config;
  bool SynchronizeTime = false;
  SettingsFile ConfigFile;

  RunOptions Options;
  std::vector<std::string> CommandWords;  // newest first
  std::string ImmediateText;              // "/S ..." with the final character 3

  std::string ProgramDirectory;
  std::string HomeDirectory;
  std::string ModuleFilePath;
  std::string SourceFileName = "X10.PGM";

  TodayRecord Today;
  EventTable Events;
  ModuleTables Modules;
  Tokenizer Tok;
  std::string StatusText;

  Cp290Link* Link = nullptr;  // the CP290, once contacted
  platform::TextWriter ListingFile;
  platform::TextWriter MapFile;
  platform::TextWriter ModuleFile;
  int ModuleRecordCount = 0;

  std::minstd_rand Random{std::random_device{}()};  // security minutes
};

// Writes one listing line to the listing file when the listing goes to a file, else to the
// console.
inline void WriteListingLine(Run& run, std::string_view line) {
  if (run.Options.ListingToFile) {
    run.ListingFile.WriteLine(line);
  } else {
    run.Screen.WriteLine(line);
  }
}

}  // namespace kestrel
