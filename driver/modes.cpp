/*
 * Keeps one constant table of the run modes and answers from it which options select a mode and
 * what the help says. Mode sets travel as bit masks: Members turns the tools' shared bit into
 * single bits, OptionNames picks the rows whose bits are set, and OptionList joins their names.
 * KestrelUsage puts the help together from the same rows. Nothing here changes during a run, so
 * the functions can be called in any order.
 */
#include "driver/modes.h"

#include <algorithm>

#include "driver/chart.h"
#include "driver/hub_tools.h"
#include "driver/load.h"
#include "driver/plan_days.h"
#include "driver/status.h"

namespace kestrel {

namespace {

// The rows, in the order of the help. A check and the tools come after the loads, so that
// one of them is the mode where /A or /S goes with it; the tools exclude one another.
constexpr ModeRow Modes[] = {
    {.Kind = Mode::FullLoad, .NotesClockChange = true, .Begin = Start::Load, .Function = FullLoad},
    {.Kind = Mode::Update,
     .Option = "--update",
     .Letter = 'U',
     .NotesClockChange = true,
     .Refuses = {{Only(Mode::Check), "--update needs the CP290"},
                 {AnyTool, "--update loads a schedule"},
                 {Only(Mode::Immediate), "--update loads a whole schedule"},
                 {Only(Mode::Add), "--update loads a whole schedule"}},
     .Usage = "  -u, --update  read the CP290's events back and load only those that differ,\n"
              "             with no base house code (a full load when the CP290's differs)\n",
     .Begin = Start::Load,
     .Function = UpdateCP290},
    {.Kind = Mode::Add,
     .Letter = 'A',
     .NotesClockChange = true,
     .Usage = "  /A name    add the schedule in name to the events already in the CP290\n",
     .Begin = Start::Load,
     .Function = AddToCP290},
    {.Kind = Mode::Immediate,
     .Letter = 'S',
     .NotesClockChange = true,
     .Usage = "  /S words   carry out one statement now, e.g. /S A1 ON (the rest of the line)\n",
     .Begin = Start::Load,
     .Function = CarryOutStatement},
    {.Kind = Mode::Check,
     .Option = "--check",
     .Group = ModeGroup::Check,
     .Plans = true,
     .NotesClockChange = true,
     .Usage = "  --check    compile as a full load with the listing, without the CP290; write no "
              "file\n",
     .Function = CheckSchedule},
    {.Kind = Mode::CheckDays,
     .Option = "--check",
     .With = "--days",
     .Group = ModeGroup::Check,
     .Plans = true,
     .NotesClockChange = true,
     .Usage = "  --check --days N  compile for each of N days (1..400) at the same time; list\n"
              "             the days whose events differ from the day before's load (security\n"
              "             minutes are not compared)\n",
     .Function = CheckDaysMode},
    {.Kind = Mode::SunTable,
     .Option = "--sun-table",
     .Group = ModeGroup::Tool,
     .Plans = true,
     .Usage = "  --sun-table [--days N]  sunrise, sunset, day length a day (7 days by default)\n",
     .Function = SunTable},
    {.Kind = Mode::Chart,
     .Option = "--chart",
     .Group = ModeGroup::Tool,
     .Plans = true,
     .NotesClockChange = true,
     .Refuses = {{Only(Mode::Add), "--chart draws a whole schedule's load"},
                 {Only(Mode::Immediate), "--chart draws a schedule"}},
     .Usage = "  --chart [--days N] [--svg FILE] [--html FILE]  draw what each module does\n"
              "             over N days (1..31, 7 by default), loaded each day at the same time\n",
     .Function = ChartMode},
    {.Kind = Mode::Status,
     .Option = "--status",
     .Group = ModeGroup::Tool,
     .Usage = "  --status   show the CP290's clock, base house, events and their next runs\n",
     .Function = ShowCP290Status},
    {.Kind = Mode::SetClock,
     .Option = "--set-clock",
     .Group = ModeGroup::Tool,
     .NotesClockChange = true,
     .Usage = "  --set-clock  set the CP290's clock only\n",
     .Begin = Start::DeviceTool,
     .Function = SetClockOnly},
    {.Kind = Mode::Erase,
     .Option = "--erase",
     .Group = ModeGroup::Tool,
     .Usage = "  --erase [--yes]  empty the CP290 (asks first; unattended it needs --yes)\n",
     .Begin = Start::DeviceTool,
     .Function = EraseCP290},
    {.Kind = Mode::Send,
     .Option = "--send",
     .Group = ModeGroup::Tool,
     .TakesWords = true,
     .Usage = "  --send MODULE COMMAND  one direct command, e.g. --send A1 ON, --send PORCH DIM\n"
              "             40%, through kestreld without the contact (COMMAND: ON, OFF, DIM p%,\n"
              "             BRIGHT p%; MODULE: a name of X10.DAT or an address A1..P16)\n",
     .Function = SendCommandMode},
    {.Kind = Mode::Log,
     .Option = "--log",
     .Group = ModeGroup::Tool,
     .Usage = "  --log [--since DATE]  what the house did, from kestreld's event log\n",
     .Function = EventLogMode},
};

}  // namespace

std::span<const ModeRow> ModeRows() {
  return Modes;
}

// Searches by Kind, not by position, so the rows need not stand in the order of the enum.
const ModeRow& RowOf(Mode kind) {
  for (const ModeRow& row : Modes) {
    if (row.Kind == kind) return row;
  }
  // Reached only for a kind that has no row. The answer is the full load as long as that row stays
  // at the top of the table.
  return Modes[0];
}

// Other bits pass through unchanged: AnyTool | Only(Mode::Check) gives the check's bit and one for
// each of the seven tools, while a set without AnyTool comes back as it went in.
ModeSet Members(ModeSet modes) {
  // AnyTool is bit 31 and belongs to no mode, so it is taken out. A mode's own number has to stay
  // below 31, or its bit would be mistaken for it.
  ModeSet members = modes & ~AnyTool;
  for (const ModeRow& row : Modes) {
    if ((modes & AnyTool) != 0 && row.Group == ModeGroup::Tool) members |= Only(row.Kind);
  }
  return members;
}

ModeSet PlanningModes() {
  ModeSet modes = 0;
  for (const ModeRow& row : Modes) {
    if (row.Plans) modes |= Only(row.Kind);
  }
  return modes;
}

// A long option wins over the letter: the update, which has both, is named --update, and a mode
// with neither gives an empty string.
std::string OptionName(const ModeRow& row) {
  if (!row.Option.empty()) return std::string(row.Option);
  // The braces make a string of two characters, such as /A. Parentheses would call the constructor
  // that takes a count and a character, and give 47 copies of the letter, 47 being the code of the
  // slash.
  return row.Letter != 0 ? std::string{'/', row.Letter} : std::string();
}

std::vector<std::string> OptionNames(ModeSet modes) {
  const ModeSet members = Members(modes);
  std::vector<std::string> names;
  for (const ModeRow& row : Modes) {
    const std::string name = OptionName(row);
    if ((members & Only(row.Kind)) == 0 || name.empty()) continue;
    // Check and CheckDays are both selected by --check, so without this test a set with both would
    // list it twice.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::string OptionList(ModeSet modes, std::string_view last) {
  const std::vector<std::string> names = OptionNames(modes);
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // `last` replaces the comma before the final name and has to bring its own blanks. The
    // planning modes with " or " give "--check, --sun-table or --chart"; two names get `last`
    // alone, and one name gets no separator.
    if (i > 0) list += i + 1 == names.size() ? last : std::string_view(", ");
    list += names[i];
  }
  return list;
}

std::string KestrelUsage() {
  std::string usage =
      "usage: kestrel [options] [words...]\n"
      "Compiles a schedule (X10.PGM by default) against today's date, the sun times and the\n"
      "words given, and loads its events into the X10 CP290.\n"
      "\n"
      "Modes (without one, a full load):\n";
  // Nothing is put between the rows, so each text must bring its own line breaks. The full load's
  // text is empty and adds nothing.
  for (const ModeRow& row : Modes) usage += row.Usage;
  // The list after --at is built from the Plans flags, so a mode that gains the flag is named here
  // without touching the text. The exit codes are plain text and have to be kept in step by hand.
  usage +=
      "Options:\n"
      "  /F name    compile the schedule in name (default extension .PGM)\n"
      "  /C         show the configuration screen\n"
      "  /E[:file]  list what is compiled (to the screen, or to file)\n"
      "  /M[:file]  print the module map at the end (to the screen, or to file)\n"
      "  /R         after the schedule, send each module its latest scheduled command\n"
      "  /T         send nothing that changes the CP290 (the CP290 is still contacted)\n"
      "  --at \"YYYY-MM-DD HH:MM\"  with " +
      OptionList(PlanningModes(), " or ") +
      ": as of that\n"
      "             time (a date alone is the start of that day)\n"
      "  --help (also /?, /H, -h), --version (also /V, -v): print and touch nothing\n"
      "Each option may be written with \"-\" for \"/\" (-E, -F name). Other words are the\n"
      "command words that the schedule's IF conditions test.\n"
      "Exit codes: 0 done, 1 schedule error, bad port or options that do not go\n"
      "together, 5 clock override refused, 6 no source, 7 module file not created, 8 empty\n"
      "source, 9 CP290 never acknowledged a command, 10 end of keyboard input, 11 upload\n"
      "error, 12 serial port busy, 13 CP290 did not respond, 14 the system's zone is not\n"
      "the house's (set HouseZone), 2/3/5/100/101 file errors, 128+n stopped by signal n.\n";
  return usage;
}

}  // namespace kestrel
