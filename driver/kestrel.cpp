#include "driver/kestrel.h"

#include <memory>
#include <optional>

#include "calendar/calendar.h"
#include "calendar/daylight_saving.h"
#include "compiler/compiler.h"
#include "cp290/module_file.h"
#include "cp290/serial_link.h"
#include "driver/check_header.h"
#include "driver/command_line.h"
#include "driver/compile_first.h"
#include "driver/config/banner.h"
#include "driver/config/config_screen.h"
#include "driver/contact.h"
#include "driver/plan_days.h"
#include "driver/restore_map.h"
#include "driver/run.h"
#include "driver/status.h"
#include "driver/update.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/serial.h"
#include "ui/status_line.h"

namespace kestrel {

namespace {

// Opens the schedule source, or ends the run with exit code 6.
void OpenSource(Run& run, platform::TextReader& reader) {
  if (!platform::HasDirectoryPart(run.SourceFileName)) {
    run.SourceFileName = run.HomeDirectory + run.SourceFileName;
  }
  if (reader.Open(run.SourceFileName)) return;
  // The default extension is written ".PGM"; on a file system that tells case apart, a
  // schedule saved as "guests.pgm" is what "/F guests" means when no "guests.PGM" is there.
  if (run.SourceExtensionAdded) {
    const std::string lower = run.SourceFileName.substr(0, run.SourceFileName.size() - 4) + ".pgm";
    if (reader.Open(lower)) {
      run.SourceFileName = lower;
      return;
    }
  }
  throw RunEnd{6, "Unable to find " + run.SourceFileName};
}

int MainSequence(Run& run, const std::vector<std::string>& words, const EarlyOptions& early) {
  const bool check = early.Check;
  const PlanOptions& plan = early.Plan;
  // Runs that look and plan write no file and show no configuration screen.
  const bool writesNoFile = check || plan.SunTable || plan.Status || plan.Send || plan.Log;
  RunOptions& options = run.Options;
  CompileOptions& compile = run.Compiler.Options;
  run.Compiler.StatusText.clear();
  ShowBanner(run.Screen);

  // Tables and files.
  options = RunOptions{};
  compile = CompileOptions{};
  run.SynchronizeTime = false;
  run.Compiler.Tok.LineEcho.clear();
  run.Compiler.Tok.LineNumber = 0;
  run.ProgramDirectory = platform::ProgramDirectory();
  run.ConfigFile.Init(run.ProgramDirectory + "Kestrel.INI");
  std::vector<std::string> settingWarnings;
  LoadSettings(run.Config, run.SynchronizeTime, run.ConfigFile, &settingWarnings);
  for (const std::string& warning : settingWarnings) run.Screen.WriteLine(warning);
  ClearEvents(run.Compiler.Events);
  run.Compiler.CommandWords.clear();
  ClearModules(run.Compiler.Modules);
  if (auto found = platform::FindAlongPath("X10.DAT", run.ProgramDirectory)) {
    run.ModuleFilePath = *found;
    run.HomeDirectory = platform::DirectoryPart(*found);
  } else {
    run.HomeDirectory = run.ProgramDirectory;
    run.ModuleFilePath = run.HomeDirectory + "X10.DAT";
  }
  run.SourceFileName = "X10.PGM";

  ReadCommandLine(run, words, !writesNoFile && !plan.DeviceTool());
  if (check) {
    // A check writes no file: the listing and the map go to the screen.
    compile.Listing = true;
    compile.ListingToFile = false;
    options.MapToFile = false;
  }

  if (run.ConfigFile.ShowConfiguration && !writesNoFile) {
    ConfigurationScreen(run);
    run.Compiler.Tok.LineBuffer.clear();
    run.Compiler.Tok.LineEcho.clear();
    ShowBanner(run.Screen);
  }

  ReadClock(run.PcClock, run.Compiler.Today);
  {
    const Place place = PlaceOf(run.Config);
    const TodayRecord& today = run.Compiler.Today;
    if (auto warning = ZoneOffsetWarning(place.DaylightSaving, place.TimeZone, today.Year,
                                         today.Month, today.Day)) {
      run.Screen.WriteLine(*warning);
    }
  }
  if (RunPlanTool(run, plan)) return 0;

  platform::SerialPort port;
  std::unique_ptr<Cp290Link> link;
  ClockReply deviceClock;
  if (!check) {
    ui::WriteStatusLine(run.Screen, "Establishing contact with the CP290\n");
    link = ContactCP290(run, port, &deviceClock);
  }
  run.Link = link.get();
  const bool fullLoad = !compile.Immediate && !compile.AddMode;

  platform::TextReader source;
  FileLineSource lines(source);
  std::optional<HeldForUpdate> held;  // what the CP290 holds, read for an update
  if (!compile.Immediate) {
    OpenSource(run, source);
    if (fullLoad && !check) {
      // X10.DAT replaces the old one only once the whole load is done.
      if (platform::FileExists(run.ModuleFilePath) && !platform::RegularFile(run.ModuleFilePath)) {
        throw platform::NotRegularFile(run.ModuleFilePath);
      }
      int err = 0;
      if (!run.Compiler.ModuleFile.Create(run.ModuleFilePath, &err, true)) {
        throw RunEnd{7, "Unable to open " + run.ModuleFilePath};
      }
      BeginModuleFile(run.Compiler.ModuleFile, run.Compiler.ModuleRecordCount);
    }
    // An update reads the CP290's events before the wait for the whole minute, so that the
    // clock set after the compilation is still set to the second; when it cannot tell
    // what the CP290 holds, the load is a full one.
    if (options.Update && !check) held = ReadEventsForUpdate(run, deviceClock);
    // The clock is read again once the contact (and any question it asked) and the wait
    // for the whole minute are over: the schedule compiles against the time at which the
    // CP290's clock is set.
    if (!check) SynchronizeClock(run);
    ReadClock(run.PcClock, run.Compiler.Today);
  }

  SetSunTimes(run.Compiler.Today, PlaceOf(run.Config));
  int startRow = 8;  // below the banner and the status lines
  if (check) {
    run.Screen.GotoXY(1, startRow);
    WriteCheckHeader(run);
    if (plan.Days > 0) {
      if (compile.Immediate) throw RunEnd{1, "--days needs a schedule, not /S"};
      CheckDays(run, lines, plan.Days);
      return 0;
    }
    startRow = run.Screen.WhereY();
  }
  CompileInput input =
      compile.Immediate ? CompileInput::Immediate(run.ImmediateText) : CompileInput::Lines(lines);
  input.StartRow = startRow;
  // The whole schedule compiles before anything that changes the CP290 goes out: an error
  // leaves it as it was. A run that adds to its events or carries out one statement reads
  // them from the CP290 itself; a full load starts from the cleared CP290 it will leave.
  const CompiledLoad load = CompileFirst(run.Compiler, input, fullLoad ? nullptr : link.get());
  // X10.DAT is written out before the load too (a full disk ends the run here, the CP290
  // untouched); it replaces the old one once the load is through.
  const bool moduleFile = fullLoad && run.Compiler.ModuleFile.IsOpen();
  if (moduleFile) FinishModuleFile(run.Compiler.ModuleFile, run.Compiler.ModuleRecordCount);
  // An update sends only the downloads that make the CP290's events the compiled ones, and
  // no base house code.
  std::optional<UpdatePlan> update;
  if (held) update = PlanForUpdate(run, *held);
  if (!check) {
    if (fullLoad && !update) SetBaseHouseCode(run);
    if (!compile.Immediate) SetCP290Clock(run);
    if (!update) {
      ReplayFrames(run.Screen, *link, load.Frames);
    } else if (!compile.NoTransmit) {
      ReplayFrames(run.Screen, *link, UpdateFrames(load.Frames, *update));
    }
  }
  // What the update did: at the end of the listing, or on a line of its own below.
  if (update && compile.Listing) WriteListingLine(run.Compiler, PlanSummary(*update));

  if (compile.ListingToFile) run.Compiler.ListingFile.Close();
  if (!compile.Listing || compile.ListingToFile) run.Screen.WriteLine();
  if (!compile.Immediate) {
    run.Screen.WriteLine(std::to_string(run.Compiler.Events.NextSlot + 1) + " Events used");
  }
  if (update && !compile.Listing) run.Screen.WriteLine(PlanSummary(*update));
  // Emptying the CP290 is how a schedule without timed events is loaded; said in a line of
  // its own, so that an accident shows in the log.
  if (fullLoad && !check && !compile.NoTransmit && !load.HoldsEvents()) {
    run.Screen.WriteLine("The CP290 now holds no events.");
  }
  if (compile.RestoreWanted) PowerFailRestore(run);
  if (moduleFile) run.Compiler.ModuleFile.Close();
  port.Close();
  run.Link = nullptr;
  if (options.MapWanted) ModuleMap(run);
  // The shell's prompt comes on a line of its own (an immediate statement's listing ends
  // without a line end).
  run.Screen.MoveBelowOutput();
  return 0;
}

}  // namespace

int KestrelMain(const std::vector<std::string>& words) {
  const EarlyOptions early = ReadEarlyOptions(words);
  if (early.Help) return platform::AnswerHelp(KestrelUsage);
  if (early.Version) return platform::AnswerVersion("kestrel");
  if (!early.Error.empty()) throw RunEnd{1, early.Error};
  if (const std::string conflict = PlanConflict(early.Plan, early.Check, early.At.has_value());
      !conflict.empty()) {
    throw RunEnd{1, conflict};
  }

  auto console = platform::MakeStdoutConsole();
  auto keyboard = platform::MakeStdinKeyboard();
  auto sound = platform::MakeTerminalSound();
  std::unique_ptr<platform::Clock> clock;
  if (early.At) {
    clock = std::make_unique<platform::FixedClock>(*early.At);
  } else {
    clock = platform::MakeSystemClock();
  }
  Run run(*console, *keyboard, *sound, *clock);
  try {
    const int code = MainSequence(run, words, early);
    console->Flush();
    return code;
  } catch (const RunEnd& end) {
    if (!end.message.empty()) {
      console->MoveBelowOutput();
      console->WriteLine(end.message);
    }
    int code = end.exitCode;
    // A run that ended by itself (a diagnostic, a missing file) leaves its listing and map
    // as far as they got, as a record of what happened; after a signal they stay as they
    // were. X10.DAT is replaced only by a load that completed.
    if (code < 128) {
      try {
        run.Compiler.ListingFile.Close();
        run.MapFile.Close();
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
