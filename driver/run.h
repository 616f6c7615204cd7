// The state of one run of the control program, passed explicitly to every stage.
#pragma once

#include <string>

#include "compiler/compilation.h"
#include "cp290/frames.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/sound.h"
#include "settings/settings.h"

namespace kestrel {

// What the command line asks for beyond the compilation's own options.
struct RunOptions {
  bool MapWanted = false;
  bool MapToFile = false;
  bool Update = false;  // --update: change only the events that differ from the device's
};

struct Run {
  Run(platform::Console& console, platform::Keyboard& keyboard, platform::Sound& sound,
      platform::Clock& clock)
      : Screen(console), Keys(keyboard), Speaker(sound), PcClock(clock), Compiler(console) {}

  platform::Console& Screen;
  platform::Keyboard& Keys;
  platform::Sound& Speaker;
  platform::Clock& PcClock;

  Settings Config;
  bool SynchronizeTime = false;
  SettingsFile ConfigFile;

  RunOptions Options;
  std::string ImmediateText;  // "/S ..." with the final character 3

  std::string ProgramDirectory;
  std::string HomeDirectory;
  std::string ModuleFilePath;
  std::string SourceFileName = "X10.PGM";
  bool SourceExtensionAdded = false;  // "/A" or "/F" gave a name without one: ".PGM" was added

  // The schedule's compilation: its options, today's record, the command words, the event
  // and module tables, the tokenizer and the listing and module files.
  Compilation Compiler;

  Cp290Link* Link = nullptr;  // the CP290, once contacted
  platform::TextWriter MapFile;
};

}  // namespace kestrel
