#include "driver/kestrel.h"

#include <memory>
#include <optional>
#include <string_view>

#include "calendar/calendar.h"
#include "calendar/daylight_saving.h"
#include "compiler/lexer/diagnostics.h"
#include "driver/command_line.h"
#include "driver/config/banner.h"
#include "driver/config/config_screen.h"
#include "driver/load_steps.h"
#include "driver/modes.h"
#include "driver/run.h"
#include "driver/zone_check.h"
#include "platform/pacer.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/run_end.h"
#include "settings/house_zone.h"
#include "ui/status_line.h"

namespace kestrel {

namespace {

// What every mode starts with: the banner, the settings, the module file's place, the
// compilation's options, the listing and map files, the configuration screen when it is
// asked for or there are no settings yet, and today's date and time.
void StartRun(Run& run, Start start) {
  const RunOptions& options = run.Options;
  ShowBanner(run.Screen);
  run.ProgramDirectory = platform::ProgramDirectory();
  run.ConfigFile.Init(run.ProgramDirectory + SettingsFileName);
  std::vector<std::string> settingWarnings;
  LoadSettings(run.Config, run.SynchronizeTime, run.ConfigFile, &settingWarnings);
  // The house's zone, when it is set, is the zone of every local time the run reads.
  const std::string houseZone = LoadHouseZone(run.ConfigFile, &settingWarnings);
  if (!houseZone.empty()) UseZone(houseZone);
  for (const std::string& warning : settingWarnings) run.Screen.WriteLine(warning);
  if (options.ShowConfiguration) run.ConfigFile.ShowConfiguration = true;
  if (auto found = platform::FindAlongPath("X10.DAT", run.ProgramDirectory)) {
    run.ModuleFilePath = *found;
    run.HomeDirectory = platform::DirectoryPart(*found);
  } else {
    run.HomeDirectory = run.ProgramDirectory;
    run.ModuleFilePath = run.HomeDirectory + "X10.DAT";
  }

  CompileOptions& compile = run.Compiler.Options;
  compile.AddMode = options.AddMode;
  compile.Immediate = options.Immediate;
  run.Compiler.CommandWords = options.CommandWords;
  if (start == Start::Load) {
    if (!options.MapFileName.empty()) CreateOutput(run.MapFile, options.MapFileName);
    if (run.Listing() == ListingTo::File) CreateOutput(run.ListingFile, options.ListingFileName);
  }

  if (run.ConfigFile.ShowConfiguration && start != Start::Look) {
    ConfigurationScreen(run.Screen, run.Keys, run.Pacer, run.Config, run.SynchronizeTime,
                        run.ConfigFile);
    run.Configured = true;
    ShowBanner(run.Screen);
  }

  ReadToday(run);
  const TodayRecord& today = run.Compiler.Today;
  CheckTheZone(run, houseZone);
  // A run that sets the CP290's clock, or checks what such a run would do, before the
  // system clock changes that day leaves the CP290 an hour off after the change.
  if (RowOf(options.Kind).NotesClockChange) {
    if (auto note = ClockChangeNote(today.Reading)) {
      run.Screen.WriteLine(*note);
    }
  }
  // The status line and the listing go below whatever the start-up lines took.
  ui::KeepLayoutBelowStartupLines(run.Screen);
}

// The run's last line when the schedule had warnings: the run ends with exit code 0 and
// loads what the warnings left, so a log read from its end must still show them.
void ReportWarnings(platform::Console& console, int count) {
  if (count == 0) return;
  console.MoveBelowOutput();
  console.WriteLine(count == 1 ? std::string("There was 1 warning (see above).")
                               : "There were " + std::to_string(count) + " warnings (see above).");
}

}  // namespace

int KestrelMain(const std::vector<std::string>& words) {
  const CommandLine line = ReadCommandLine(words);
  if (line.Help) return platform::AnswerHelp(KestrelUsage());
  if (line.Version) return platform::AnswerVersion("kestrel");
  if (!line.Error.empty()) throw RunEnd{Exit::ScheduleError, line.Error};
  if (const std::string problem = platform::DelayScaleProblem(); !problem.empty()) {
    throw RunEnd{Exit::ScheduleError, problem};
  }

  auto console = platform::MakeStdoutConsole();
  auto keyboard = platform::MakeStdinKeyboard();
  auto pacer = platform::MakeTerminalPacer();
  std::unique_ptr<platform::Clock> clock;
  if (line.Options.At) {
    clock = std::make_unique<platform::FixedClock>(*line.Options.At);
  } else {
    clock = platform::MakeSystemClock();
  }
  Run run(*console, *keyboard, *pacer, *clock);
  run.Options = line.Options;
  try {
    const ModeRow& mode = RowOf(run.Options.Kind);
    StartRun(run, mode.Begin);
    const int code = mode.Function(run);
    ReportWarnings(*console, run.Warnings);
    console->Flush();
    return code;
  } catch (const RunEnd& end) {
    if (!end.message.empty()) {
      console->MoveBelowOutput();
      console->WriteLine(end.message);
    }
    int code = end.exitCode;
    // An early end leaves the listing and the map as they were, unless the run wrote them
    // whole: a listing whose compilation ended (with its diagnostic, if any) is the record
    // of what happened; the map is written only at the very end. X10.DAT is replaced only
    // once the downloads are through.
    if (code < Exit::Signal && run.ListingWhole) {
      try {
        run.ListingFile.Close();
      } catch (const RunEnd& failed) {
        console->WriteLine(failed.message);
        code = failed.exitCode;
      }
    }
    console->Flush();
    return code;
  }
}

}  // namespace kestrel
