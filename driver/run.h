// The state of one run of the control program: what a run mode puts together from the
// command line, the settings, the paths and the compilation, and hands out piece by piece.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compiler/compilation.h"
#include "cp290/module_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/pacer.h"
#include "settings/settings.h"

namespace kestrel {

// What a run does; the command line selects one by the table of driver/modes.cpp, which has a
// row for each.
enum class Mode {
  FullLoad,   // the schedule replaces the CP290's events
  Add,        // /A: the schedule is added to the CP290's events
  Immediate,  // /S: one statement carried out now
  Update,     // --update: only the events that differ are loaded
  Check,      // --check: compiled with the listing, the CP290 untouched
  CheckDays,  // --check --days N: the days on which a reload changes what the CP290 holds
  SunTable,   // --sun-table
  Chart,      // --chart: each module's state over the coming days
  Status,     // --status
  SetClock,   // --set-clock
  Erase,      // --erase
  Send,       // --send: one direct command, through kestreld when it runs
  Log,        // --log: kestreld's event log
};
// One past the last mode.
inline constexpr int ModeCount = static_cast<int>(Mode::Log) + 1;

// The command line, read once.
struct RunOptions {
  Mode Kind = Mode::FullLoad;
  // The schedule: its file, or one statement ("/S ..." with the final character 3).
  std::string SourceFileName = "X10.PGM";
  bool SourceExtensionAdded = false;  // "/A" or "/F" gave a name without one: ".PGM" was added
  bool AddMode = false;               // /A (also with --check)
  bool Immediate = false;             // /S (also with --check)
  std::string ImmediateText;
  std::vector<std::string> CommandWords;  // upper case, newest first
  bool Listing = false;                   // /E
  std::string ListingFileName;            // /E:file; "" for the screen
  bool MapWanted = false;                 // /M
  std::string MapFileName;                // /M:file; "" for the screen
  bool RestoreWanted = false;             // /R
  bool NoTransmit = false;                // /T
  bool ShowConfiguration = false;         // /C
  std::optional<platform::LocalTime> At;  // --at
  int Days = 0;                           // --days N, 0 when not given
  bool Yes = false;                       // --yes
  std::string SvgFile;                    // --chart --svg FILE
  std::string HtmlFile;                   // --chart --html FILE
  std::vector<std::string> ModeWords;     // a mode's own words: --send MODULE COMMAND [LEVEL]
  std::optional<std::string> Since;       // --log --since DATE
};

struct Run {
  Run(platform::Console& console, platform::Keyboard& keyboard, platform::Pacer& pacer,
      platform::Clock& clock)
      : Screen(console), Keys(keyboard), Pacer(pacer), PcClock(clock) {}

  platform::Console& Screen;
  platform::Keyboard& Keys;
  platform::Pacer& Pacer;
  platform::Clock& PcClock;

  RunOptions Options;

  Settings Config;
  bool SynchronizeTime = false;
  SettingsFile ConfigFile;
  bool Configured = false;  // the configuration screen ran, and saved, in this run

  std::string ProgramDirectory;
  std::string HomeDirectory;
  std::string ModuleFilePath;
  std::string SourceFileName;  // the schedule's path, once it is open

  // The schedule's compilation: its options, today's record, the command words, the event
  // and module tables and the tokenizer.
  Compilation Compiler;

  platform::TextWriter ListingFile;  // /E:file
  // The lines the listing file holds so far: a full load writes them before it empties the
  // CP290, so that a full disk ends the run with the CP290 untouched.
  std::optional<std::vector<std::string>> ListingWritten;
  platform::TextWriter MapFile;
  platform::TextWriter ModuleFile;  // X10.DAT of a full load, once it is created
  // The records X10.DAT holds so far: written, like the listing, before the CP290 is emptied.
  std::optional<std::vector<ModuleRecord>> ModulesWritten;
  // Where the listing goes: the screen, the listing file, or nowhere (progress dots).
  ListingTo Listing() const {
    if (!Options.Listing) return ListingTo::None;
    return Options.ListingFileName.empty() ? ListingTo::Screen : ListingTo::File;
  }
  // The compilation ended, with its last line or with its own diagnostic: the listing holds
  // all that it will, and an early end still puts it in place as the record of the run.
  bool ListingWhole = false;
  int Warnings = 0;  // the schedule's warnings, for the run's last line
};

}  // namespace kestrel
