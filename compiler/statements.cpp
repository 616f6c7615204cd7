#include <cmath>
#include <optional>
#include <random>

#include "compiler/compiler.h"
#include "compiler/parser.h"

namespace kestrel {

namespace {

struct Command {
  int Function = FunctionOn;
  double Percent = 0;  // DIM and BRIGHT only
  int Level = 0;

  // The CP290's function and level byte: the level in the high nibble.
  std::uint8_t FunctionLevel() const { return FunctionLevelByte(Function, Level); }
};

std::string ListingLine(const Compilation& comp, const Section& section, const Command& command,
                        const TimerEvent& event) {
  std::string line = comp.Options.Immediate ? section.ModuleAddressText + "  " : "    ";
  return line + ListedEventText(event, command.Percent);
}

TimerEvent BuildEvent(Compilation& comp, const Section& section, int mode, int days,
                      double eventTime, std::uint8_t functionLevel) {
  // Whole minutes, folded into the day so that the CP290 never gets hour 24.
  long minutes = static_cast<long>(std::round(eventTime * 60)) % 1440;
  if (minutes < 0) minutes += 1440;
  int minute = static_cast<int>(minutes % 60);
  if ((mode & EventMode::Security) && comp.Options.DrawSecurityMinutes) {
    // Security events wander by up to 14 minutes within their hour.
    minute += std::uniform_int_distribution<int>(0, 14)(comp.Random);
    if (minute >= 60) minute -= 15;
  }
  TimerEvent event;
  event.SetMode(mode);
  event.SetDays(days);
  event.SetTime(static_cast<int>(minutes / 60), minute);
  event.SetCommand(section.CommandOf(functionLevel));
  return event;
}

}  // namespace

void ListLine(Compilation& comp, std::string line) {
  CompiledSchedule& out = comp.Out;
  out.Output.push_back(Shown{Shown::Kind::ListingLine, out.Listing.size(), {}});
  out.Listing.push_back(std::move(line));
}

void LoadUploaded(Compilation& comp) {
  std::optional<int> firstFree;
  if (comp.ReadEvents) firstFree = comp.ReadEvents(comp.Events);
  // Nothing to read, or a CP290 that holds no events: the table stays as it is.
  if (firstFree) comp.Events.NextSlot = *firstFree;
  comp.Events.EventsLoaded = true;
}

double LatestPastRun(const TodayRecord& today, double eventTime, int days) {
  int d = today.WeekdayIndex % 7;
  double t = eventTime;
  auto stepBack = [&] {
    d = d == 0 ? 6 : d - 1;
    t -= 24;
  };
  if (t > today.Now + 0.017) stepBack();  // today's run is still to come
  while (!(days >> d & 1) && t > NoRecordedTime) stepBack();
  return t;
}

namespace {

// The command word of a statement, with DIM's or BRIGHT's percentage; none (the word put
// back) for a word that is no command.
std::optional<Command> ReadCommand(Parser& p) {
  Command command;
  if (p.IsWord("DIM") || p.IsWord("BRIGHT")) {
    command.Function = p.Text == "DIM" ? FunctionDim : FunctionBright;
    command.Percent = ReadSignedNumber(p, false, Diagnostic::DimmerInvalid);
    // Only the low four bits of the level reach the CP290: 150 % would be stored as 47 %.
    if (command.Percent > 100) p.Fail(Diagnostic::DimmerTooHigh);
    p.Next();
    if (!p.IsSymbol("%")) p.Back();
    command.Level = LevelFromPercent(command.Percent);
  } else if (p.IsWord("ON") || p.IsWord("OFF") || p.IsWord("FADE")) {
    command.Function = p.Text == "ON" ? FunctionOn : p.Text == "OFF" ? FunctionOff : FunctionFade;
  } else {
    p.Back();
    return std::nullopt;
  }
  return command;
}

// A statement with a time: its event into a free slot, or out of the slot that holds it
// (CANCEL), listed; a weekly event's latest run may be the section's restore command.
void CompileTimedStatement(Parser& p, Section& section, const Command& command, bool cancel) {
  Compilation& comp = p.comp;
  EventTable& events = comp.Events;
  if ((cancel || comp.Options.Immediate || comp.Options.AddMode) && !events.EventsLoaded) {
    LoadUploaded(comp);
  }
  const TimeClause time = ParseTimeClause(p);
  const DayClause day = ParseDayClause(p, time.Mode, time.EventTime, time.PastMidnight);
  const int mode = day.Mode;
  if (mode == EventMode::None) return;
  const TimerEvent event =
      BuildEvent(comp, section, mode, day.Days, time.EventTime, command.FunctionLevel());
  int found = -1;
  if (cancel) {
    found = FindEvent(events, event);
    if (found >= 0) {
      comp.Out.Sends.push_back(SlotCancel{found, event});
      FreeSlot(events, found);
    }
  } else {
    const int slot = AllocateSlot(events);
    if (slot < 0) p.Fail(Diagnostic::TooManyEvents);
    comp.Out.Sends.push_back(SlotWrite{slot, event});
    StoreEvent(events, slot, event);
  }

  ListLine(comp, ListingLine(comp, section, command, event));
  if (cancel) {
    ListLine(comp,
             found >= 0 ? "          *** cancelled" : "          *** Not found, not canceled");
  }
  comp.Out.Output.push_back(Shown{Shown::Kind::Event, 0, {}});

  if ((mode & ~EventMode::Security) == EventMode::Weekly) {
    // The section's last command for a restore after a power failure.
    const double t = LatestPastRun(comp.Today, time.EventTime, day.Days);
    if (t >= section.LatestRunTime) {
      section.LatestRunTime = t;
      section.LatestRunCommand = section.CommandOf(command.FunctionLevel());
    }
  }
}

}  // namespace

bool CompileStatement(Parser& p, Section& section) {
  Compilation& comp = p.comp;
  p.Next();
  if (p.Kind != Word) {
    p.Back();
    return false;
  }
  const bool cancel = p.Text == "CANCEL";
  if (cancel) p.Next();
  const std::optional<Command> command = ReadCommand(p);
  if (!command) return false;

  p.Next();
  if (p.AtLineEnd() && !cancel) {
    // No time: a direct command, for the power line when the load is sent.
    comp.Out.Sends.push_back(section.CommandOf(command->FunctionLevel()));
    comp.Out.Output.push_back(
        Shown{Shown::Kind::Echo, 0,
              (comp.Options.Immediate ? section.ModuleAddressText + " " : "") +
                  ShortCommandText(command->Function, command->Percent)});
  } else {
    p.Back();
    CompileTimedStatement(p, section, *command, cancel);
  }

  p.IgnoreRestOfLine();
  return true;
}

}  // namespace kestrel
