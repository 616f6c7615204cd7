// The steps that the run modes which compile a schedule put together: the schedule's file,
// today's record, the contact, X10.DAT and the listing file, the compilation before and
// after the wait for the whole minute, the frames, and what a load reports at its end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compiler/compiled.h"
#include "cp290/update_plan.h"
#include "driver/contact.h"
#include "driver/run.h"
#include "platform/files.h"

namespace kestrel {

// The row below the banner and the status lines, where a load's output starts (further down
// when the start-up lines took the room above it).
int OutputRow(const Run& run);

// Opens the schedule source named on the command line (in the home directory when the name
// has no directory part) into `reader` and sets run.SourceFileName, or ends the run with
// exit code 6.
void OpenSource(Run& run, platform::TextReader& reader);

// Reads the PC clock into today's record, with the sun times of the settings' place.
void ReadToday(Run& run);

// Starts the output file `name` into `file`, or ends the run with the file's failure.
void CreateOutput(platform::TextWriter& file, const std::string& name);

// The top of a check: the header at row 8; the row below it, where the listing starts.
int WriteCheckTop(Run& run);

// The contact with the CP290 (or its stand-in under /T), with its clock read into `clock`
// when asked for.
std::unique_ptr<Device> Contact(Run& run, ClockReply* clock = nullptr);

// X10.DAT of a full load: created before anything is compiled or sent, it replaces the old
// one only once the downloads are through (CommitLoadFiles).
void OpenModuleFile(Run& run);

// X10.DAT is written out before the load too (a full disk ends the run here, the CP290
// untouched), and written anew when a later compilation declares other modules than the
// one that wrote it.
void WriteModules(Run& run, const CompiledSchedule& load);

// The wait for the whole minute, when the settings ask for it; then today's record anew.
void WaitForTheMinute(Run& run);

// The CP290's clock, with the minute's tones after a wait for it.
void SetClock(Run& run, Cp290Link& link);

// The schedule (from `lines`, or the immediate statement when `lines` is null) compiled
// before anything that changes the CP290 goes out, shown from row `startRow` and written to
// the listing file; an error ends the run here. The CP290's events come from `reads`, or
// from `uploaded`, the events read before the wait; with neither, a full load starts from
// the cleared CP290 it will leave.
CompiledSchedule CompileSchedule(Run& run, LineSource* lines, Cp290Link* reads, int startRow,
                                 const EventTable* uploaded = nullptr);

// A full load's steps before the wait for the whole minute: the schedule compiles as a
// check, X10.DAT and the listing file are written from it, and the base house code empties
// the CP290. `source` is rewound for the compilation after the wait.
void EmptyBeforeTheWait(Run& run, platform::TextReader& source, LineSource& lines, Cp290Link& link);

// The compilation after the wait of a full load whose base house code has gone out; one
// that no longer compiles ends the run saying that the CP290 is empty.
CompiledSchedule CompileEmptied(Run& run, LineSource& lines);

// A full load's frames; a stop signal on the way ends the run saying how much of the
// schedule the CP290 holds.
void ReplayFullLoad(Run& run, Cp290Link& link, const std::vector<Frame>& frames);

// The downloads are through: the load's files take their place. X10.DAT names what the
// CP290 now holds (also when the restore after it is cut short); the listing file gets the
// update's summary (`plan`, when there is one) at its end.
void CommitLoadFiles(Run& run, const UpdatePlan* plan);

// What the run did, below the listing: the events used, the update's summary, an emptied
// CP290 after a full load, and the power-fail restore of /R through `cp290`.
void Report(Run& run, const CompiledSchedule& load, Device* cp290, const UpdatePlan* plan,
            bool fullLoad);

// The module map of /M, on the screen or in its file, and the shell's prompt below it all.
void ShowModuleMap(Run& run, const CompiledSchedule& load);

}  // namespace kestrel
