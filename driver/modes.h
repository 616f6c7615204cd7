// kestrel's run modes, one row each: the option that selects the mode, what it does not go
// with, its lines of the help, how its run starts and the function that is the mode. The
// command line, the help and the start of a run read the rows, so that a new mode is one
// row and one function.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"

namespace kestrel {

// How a mode's run starts: a look writes no file and shows no configuration screen; a
// device tool may show the screen; a load also creates the listing and map files it names.
enum class Start { Look, DeviceTool, Load };

// What a mode goes with: the loads take /A and /S; a check or a tool goes with no other
// check or tool.
enum class ModeGroup { Load, Check, Tool };

// A set of modes, a bit for each; AnyTool stands for every mode of ModeGroup::Tool.
using ModeSet = std::uint32_t;
constexpr ModeSet Only(Mode kind) {
  return ModeSet{1} << static_cast<unsigned>(kind);
}
inline constexpr ModeSet AnyTool = ModeSet{1} << 31;

// What a mode does not go with: the modes whose options it refuses, and why, as the first
// half of the message ("--update loads a whole schedule"; ": it does not go with /A"
// follows, naming the options).
struct Refusal {
  ModeSet Others = 0;
  std::string_view Why;
};

struct ModeRow {
  Mode Kind;
  // The option that selects the mode: a long one ("--check"), or a short one by its letter
  // ('A': /A, -A), or both ("--update", 'U'); neither for the full load, the mode without one.
  std::string_view Option = {};
  char Letter = 0;
  // An option the mode needs besides its own: "--check" with "--days" is the check of days.
  std::string_view With = {};
  ModeGroup Group = ModeGroup::Load;
  // --days and --at go with it.
  bool Plans = false;
  // The words after its option, up to the next long option, are its own (RunOptions::ModeWords).
  bool TakesWords = false;
  // It sets the CP290's clock, or checks what a run that does would do: a clock change of the
  // system that day is noted at the start.
  bool NotesClockChange = false;
  // In the order they are looked at; the first that meets another mode's option is told.
  Refusal Refuses[4] = {};
  // Its lines of the help, each ending in "\n".
  std::string_view Usage = {};
  Start Begin = Start::Look;
  int (*Function)(Run& run) = nullptr;
};

// The rows; a later row's mode wins over an earlier one's that it goes with (a check over
// /A and /S, /S over /A).
std::span<const ModeRow> ModeRows();
const ModeRow& RowOf(Mode kind);

// The modes of the set, AnyTool turned into the tools' own bits.
ModeSet Members(ModeSet modes);
// The modes that --days and --at go with.
ModeSet PlanningModes();

// The option that selects the row, as the help and the messages write it: "--check", "/A".
std::string OptionName(const ModeRow& row);
// The options that select the modes of the set, each once, in the rows' order.
std::vector<std::string> OptionNames(ModeSet modes);
// The same joined with ", " and, before the last, `last` (" or ", " and ").
std::string OptionList(ModeSet modes, std::string_view last);

// kestrel --help: the modes' lines from the rows, then the options that go with them.
std::string KestrelUsage();

}  // namespace kestrel
