#include "driver/load.h"

#include <optional>

#include "driver/compile_first.h"
#include "driver/file_lines.h"
#include "driver/load_steps.h"
#include "driver/update.h"

namespace kestrel {

int FullLoad(Run& run) {
  auto cp290 = Contact(run);
  platform::TextReader source;
  FileLineSource lines(source);
  OpenSource(run, source);
  OpenModuleFile(run);
  EmptyBeforeTheWait(run, source, lines, cp290->Link());
  WaitForTheMinute(run);
  const CompiledSchedule load = CompileEmptied(run, lines);
  WriteModules(run, load);
  SetClock(run, cp290->Link());
  ReplayFullLoad(run, cp290->Link(), load.Frames());
  CommitLoadFiles(run, nullptr);
  Report(run, load, cp290.get(), nullptr, true);
  cp290->Close();
  ShowModuleMap(run, load);
  return Exit::Done;
}

int AddToCP290(Run& run) {
  auto cp290 = Contact(run);
  platform::TextReader source;
  FileLineSource lines(source);
  OpenSource(run, source);
  // The CP290's events are read before the wait for the whole minute (an upload takes up to
  // 17 s), so that the clock set after the compilation is still set to the second.
  const EventTable held = UploadBeforeCompiling(run.Screen, cp290->Link());
  WaitForTheMinute(run);
  const CompiledSchedule load = CompileSchedule(run, &lines, nullptr, OutputRow(run), &held);
  SetClock(run, cp290->Link());
  ReplayFrames(run.Screen, cp290->Link(), load.Frames());
  CommitLoadFiles(run, nullptr);
  Report(run, load, cp290.get(), nullptr, false);
  cp290->Close();
  ShowModuleMap(run, load);
  return Exit::Done;
}

int CarryOutStatement(Run& run) {
  auto cp290 = Contact(run);
  const CompiledSchedule load = CompileSchedule(run, nullptr, &cp290->Link(), OutputRow(run));
  ReplayFrames(run.Screen, cp290->Link(), load.Frames());
  CommitLoadFiles(run, nullptr);
  Report(run, load, cp290.get(), nullptr, false);
  cp290->Close();
  ShowModuleMap(run, load);
  return Exit::Done;
}

int UpdateCP290(Run& run) {
  ClockReply clock;
  auto cp290 = Contact(run, &clock);
  platform::TextReader source;
  FileLineSource lines(source);
  OpenSource(run, source);
  OpenModuleFile(run);
  // The CP290's events are read before the wait for the whole minute, so that the clock set
  // after the compilation is still set to the second; when it cannot tell what the CP290
  // holds, the load is a full one.
  const HeldForUpdate held =
      ReadEventsForUpdate(run.Screen, cp290->Link(), clock, BaseHouseByte(run.Config));
  // An update sends only the downloads that make the CP290's events the compiled ones, and
  // no base house code; a full load in its place empties the CP290 before the wait.
  if (!held.Events) EmptyBeforeTheWait(run, source, lines, cp290->Link());
  WaitForTheMinute(run);
  const CompiledSchedule load = held.Events ? CompileSchedule(run, &lines, nullptr, OutputRow(run))
                                            : CompileEmptied(run, lines);
  WriteModules(run, load);
  const std::optional<UpdatePlan> plan = PlanForUpdate(run.Screen, held, load.Events);
  SetClock(run, cp290->Link());
  if (plan) {
    ReplayFrames(run.Screen, cp290->Link(), UpdateFrames(load.Sends, *plan));
  } else {
    ReplayFullLoad(run, cp290->Link(), load.Frames());
  }
  CommitLoadFiles(run, plan ? &*plan : nullptr);
  Report(run, load, cp290.get(), plan ? &*plan : nullptr, true);
  cp290->Close();
  ShowModuleMap(run, load);
  return Exit::Done;
}

int CheckSchedule(Run& run) {
  platform::TextReader source;
  FileLineSource lines(source);
  if (!run.Options.Immediate) {
    OpenSource(run, source);
    ReadToday(run);
  }
  const int startRow = WriteCheckTop(run);
  const CompiledSchedule load =
      CompileSchedule(run, run.Options.Immediate ? nullptr : &lines, nullptr, startRow);
  CommitLoadFiles(run, nullptr);
  Report(run, load, nullptr, nullptr, false);
  ShowModuleMap(run, load);
  return Exit::Done;
}

}  // namespace kestrel
