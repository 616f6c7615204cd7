#include "driver/load_steps.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

#include "compiler/compiler.h"
#include "cp290/module_file.h"
#include "driver/check_header.h"
#include "driver/compile_first.h"
#include "driver/restore_map.h"
#include "driver/update.h"
#include "platform/paths.h"
#include "platform/run_end.h"
#include "ui/status_line.h"

namespace kestrel {

std::unique_ptr<Device> Contact(Run& run, ClockReply* clock) {
  ui::WriteStatusLine(run.Screen, "Establishing contact with the CP290\n");
  return ContactCP290(run.Screen, run.Keys, run.Pacer, run.Config, run.Compiler.Today,
                      run.Options.NoTransmit, clock);
}

// X10.DAT of a full load: created before anything is compiled or sent, it replaces the old
// one only once the downloads are through.
void OpenModuleFile(Run& run) {
  // A directory, a socket or links without end where X10.DAT belongs are refused, like a FIFO.
  platform::RequireRegularFileIfThere(run.ModuleFilePath);
  int err = 0;
  if (!run.ModuleFile.Create(run.ModuleFilePath, &err, true)) {
    // The line names the reason, as every other failed file operation's does.
    throw RunEnd{Exit::ModuleFileNotCreated,
                 "Unable to open " + run.ModuleFilePath +
                     (err != 0 ? std::string(": ") + std::strerror(err) : "")};
  }
}

// X10.DAT is written out before the load too (a full disk ends the run here, the CP290
// untouched); it replaces the old one once the load is through. One written ahead of the
// compilation that counts is kept when that compilation declares the same modules, and
// written anew when it does not.
void WriteModules(Run& run, const CompiledSchedule& load) {
  if (!run.ModuleFile.IsOpen()) return;
  if (run.ModulesWritten) {
    if (*run.ModulesWritten == load.ModuleRecords) return;
    run.ModuleFile.Abandon();
    OpenModuleFile(run);
  }
  WriteModuleFile(run.ModuleFile, load.ModuleRecords);
  run.ModulesWritten = load.ModuleRecords;
}

// The clock is read again once the contact (and any question it asked) and the wait for
// the whole minute are over: the schedule compiles against the time at which the CP290's
// clock is set.
void WaitForTheMinute(Run& run) {
  SynchronizeClock(run.Screen, run.Pacer, run.PcClock, run.SynchronizeTime);
  ReadToday(run);
}

// The CP290's clock, with the minute's tones after a wait for it.
void SetClock(Run& run, Cp290Link& link) {
  SetCP290Clock(link, run.PcClock, run.SynchronizeTime ? &run.Pacer : nullptr);
}

namespace {

// The listing file of /E:file holds `lines`. A listing written ahead of the compilation that
// counts is kept when that compilation lists the same, and written anew when it does not.
void WriteListingFile(Run& run, const std::vector<std::string>& lines) {
  if (run.Listing() != ListingTo::File) return;
  if (run.ListingWritten) {
    if (*run.ListingWritten == lines) return;
    run.ListingFile.Abandon();
    CreateOutput(run.ListingFile, run.Options.ListingFileName);
  }
  for (const std::string& line : lines) run.ListingFile.WriteLine(line);
  run.ListingWritten = lines;
}

// Shows a compilation from row `startRow` and writes its listing file; one that an error
// ended ends the run here.
void ShowCompiled(Run& run, const CompiledSchedule& compiled, int startRow) {
  // A diagnostic ends the listing where the schedule went wrong; a signal leaves it cut.
  WriteListingFile(run, compiled.Listing);
  run.ListingWhole = true;
  run.Warnings = compiled.WarningCount();
  ShowCompilation(run.Screen, run.Listing(), compiled, startRow);
}

}  // namespace

// The whole schedule compiles before anything that changes the CP290 goes out: an error
// leaves it as it was. Where the language needs the CP290's events (a run that adds to them,
// an immediate statement) the compilation reads them from `reads`, or starts from
// `uploaded`, the events read before the wait for the whole minute; with neither, a full
// load starts from the cleared CP290 it will leave. What it compiled is shown from row
// `startRow`.
CompiledSchedule CompileSchedule(Run& run, LineSource* lines, Cp290Link* reads, int startRow,
                                 const EventTable* uploaded) {
  const CompileInput input = lines == nullptr ? CompileInput::Immediate(run.Options.ImmediateText)
                                              : CompileInput::Lines(*lines);
  CompiledSchedule compiled = uploaded != nullptr
                                  ? CompileFirst(run.Compiler, input, *uploaded)
                                  : CompileFirst(run.Compiler, input, reads, &run.Screen);
  ShowCompiled(run, compiled, startRow);
  return compiled;
}

// A full load's steps before the wait for the whole minute: its base house code empties
// the CP290, and sent after the wait it would make the clock that much late. So the schedule
// compiles first as a check, against the time now: an error shows and ends the run as
// ever, nothing sent. X10.DAT and the listing file are written from it (the modules a
// schedule declares do not depend on the time; a full disk ends the run with the CP290
// untouched), then the base house code goes out. The source is read again for the
// compilation after the wait, which draws the same security minutes, so that it lists the
// same unless the time or an edit of the schedule changed what it does; that compilation
// is the one that counts, and X10.DAT and the listing follow it.
void EmptyBeforeTheWait(Run& run, platform::TextReader& source, LineSource& lines,
                        Cp290Link& link) {
  ReadToday(run);
  const std::minstd_rand draws = run.Compiler.Random;
  const CompiledSchedule check = CompileFirst(run.Compiler, CompileInput::Lines(lines));
  if (!check.Compiled()) ShowCompiled(run, check, OutputRow(run));
  WriteModules(run, check);
  WriteListingFile(run, check.Listing);
  try {
    SetBaseHouseCode(link, run.Config);
  } catch (const RunEnd& end) {
    // The schedule has compiled: a CP290 that does not take the base house code ends the
    // run as one that stops answering during the load does, the compilation shown and its
    // listing in place.
    if (end.exitCode < Exit::Signal) ShowCompiled(run, check, OutputRow(run));
    throw;
  }
  run.Compiler.Random = draws;
  source.Rewind();
}

// The compilation after the wait, of a full load whose base house code has gone out: it
// compiles against the time at which the clock is set. In the rare run where it no longer
// compiles (a condition on the time, a schedule edited meanwhile) the CP290 is empty, and
// the end says so.
CompiledSchedule CompileEmptied(Run& run, LineSource& lines) {
  try {
    return CompileSchedule(run, &lines, nullptr, OutputRow(run));
  } catch (const RunEnd& end) {
    if (end.exitCode != Exit::ScheduleError && end.exitCode != Exit::EmptySource) throw;
    throw RunEnd{end.exitCode,
                 "The CP290 now holds no events: its base house code went out before the "
                 "wait for the minute, when the schedule still compiled\nCorrect the "
                 "schedule and run kestrel again"};
  }
}

void CommitLoadFiles(Run& run, const UpdatePlan* plan) {
  if (run.ModuleFile.IsOpen()) run.ModuleFile.Close();
  if (run.Listing() != ListingTo::File) return;
  if (plan != nullptr) run.ListingFile.WriteLine(PlanSummary(*plan));
  run.ListingFile.Close();
}

void Report(Run& run, const CompiledSchedule& load, Device* cp290, const UpdatePlan* plan,
            bool fullLoad) {
  const ListingTo listing = run.Listing();
  // What the update did: at the end of the listing file (CommitLoadFiles), on a line of its
  // own below the listing on the screen, or alone.
  if (plan != nullptr && listing == ListingTo::Screen) {
    // A direct command's listing ends without a line end: the summary starts its own line.
    if (run.Screen.WhereX() != 1) run.Screen.Write("\n");
    run.Screen.WriteLine(PlanSummary(*plan));
  }
  if (listing != ListingTo::Screen) run.Screen.WriteLine();
  if (!run.Options.Immediate) {
    run.Screen.WriteLine(std::to_string(load.Events.NextSlot + 1) + " Events used");
  }
  if (plan != nullptr && listing == ListingTo::None) run.Screen.WriteLine(PlanSummary(*plan));
  // Emptying the CP290 is how a schedule without timed events is loaded; said in a line of
  // its own, so that an accident shows in the log.
  if (fullLoad && cp290 != nullptr && cp290->Transmits() && !load.HoldsEvents()) {
    run.Screen.WriteLine("The CP290 now holds no events.");
  }
  if (run.Options.RestoreWanted) {
    PowerFailRestore(run.Screen, load.Names, load.Restores,
                     cp290 != nullptr ? &cp290->Link() : nullptr);
  }
}

void ShowModuleMap(Run& run, const CompiledSchedule& load) {
  if (run.Options.MapWanted) {
    ModuleMap(run.Screen, load.Names, run.Options.MapFileName.empty() ? nullptr : &run.MapFile);
  }
  // The shell's prompt comes on a line of its own (an immediate statement's listing ends
  // without a line end).
  run.Screen.MoveBelowOutput();
}

void CreateOutput(platform::TextWriter& file, const std::string& name) {
  int err = 0;
  if (!file.Create(name, &err)) throw platform::FileFailure(name, err, platform::FileOp::Write);
}

void OpenSource(Run& run, platform::TextReader& reader) {
  std::string name = run.Options.SourceFileName;
  if (!platform::HasDirectoryPart(name)) name = run.HomeDirectory + name;
  run.SourceFileName = name;
  if (reader.Open(name)) return;
  // The default extension is written ".PGM"; on a file system that tells case apart, a
  // schedule saved as "guests.pgm" is what "/F guests" means when no "guests.PGM" is there.
  if (run.Options.SourceExtensionAdded) {
    const std::string lower = name.substr(0, name.size() - 4) + ".pgm";
    if (reader.Open(lower)) {
      run.SourceFileName = lower;
      return;
    }
  }
  // After the configuration screen (a first run, most often) the end says first that the
  // settings are kept and where the schedule goes: a missing schedule is not a lost setup.
  std::string message;
  if (run.Configured) {
    message = "The settings are saved in " + run.ProgramDirectory + SettingsFileName + ".\n" +
              "Write the schedule in " + name +
              " (its language: " + platform::ManualPageCommand("kestrel-schedule", 5) +
              ") and run kestrel again.\n";
  }
  throw RunEnd{Exit::NoSource, message + "Unable to find " + name};
}

int OutputRow(const Run& run) {
  return ui::LayoutRow(run.Screen, 8);
}

void ReadToday(Run& run) {
  ReadClock(run.PcClock, run.Compiler.Today);
  SetSunTimes(run.Compiler.Today, PlaceOf(run.Config));
}

int WriteCheckTop(Run& run) {
  run.Screen.GotoXY(1, OutputRow(run));
  WriteCheckHeader(run.Screen, run.Compiler.Today, PlaceOf(run.Config), run.Compiler.CommandWords);
  return run.Screen.WhereY();
}

// A full load's frames. A stop signal on the way leaves the CP290 with part of the schedule;
// the run's last line says how much, and what loads the rest.
void ReplayFullLoad(Run& run, Cp290Link& link, const std::vector<Frame>& frames) {
  int acknowledged = 0;
  try {
    ReplayFrames(run.Screen, link, frames, &acknowledged);
  } catch (const RunEnd& end) {
    if (end.exitCode < Exit::Signal) throw;
    const auto isEvent = [](const Frame& frame) { return KindOf(frame) == FrameKind::SlotWrite; };
    const auto loaded = std::count_if(frames.begin(), frames.begin() + acknowledged, isEvent);
    const auto events = std::count_if(frames.begin(), frames.end(), isEvent);
    // The frame being sent when the signal came may have reached the CP290 without its
    // acknowledgement reaching the run: what it holds is known to within that frame.
    const bool inFlight = acknowledged < static_cast<int>(frames.size()) &&
                          isEvent(frames[static_cast<std::size_t>(acknowledged)]);
    std::string held = std::to_string(loaded) + " of the " + std::to_string(events) + " events";
    if (inFlight) {
      held += ", or " + std::to_string(loaded + 1) + " if it took the one being sent";
    }
    throw RunEnd{end.exitCode, end.message + "; the CP290 holds " + held +
                                   "; run kestrel --update to load the rest"};
  }
}

}  // namespace kestrel
