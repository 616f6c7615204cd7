#include "driver/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "calendar/calendar.h"
#include "driver/modes.h"
#include "driver/plan_options.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// An option word: "/X..." or, as on Unix, "-X...". "--word" is a long option.
bool IsOptionWord(const std::string& word) {
  return !word.empty() && (word[0] == '/' || word[0] == '-');
}

bool IsLongOption(const std::string& word) {
  return word.size() > 2 && word.rfind("--", 0) == 0;
}

// "/X..." or "-X..." in either case for an option letter X among `letters` (upper case).
// Only the second character selects an option, so "/HELP" asks for help too. "/H", "/?"
// and "/V" never load anything, even where they would be taken as a file name ("/F -h").
bool IsShortOption(const std::string& word, std::string_view letters) {
  return IsOptionWord(word) && !IsLongOption(word) && word.size() >= 2 &&
         letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(word[1])))) !=
             std::string_view::npos;
}

// The "/A" and "/F" name: the word from its fourth character, or else the whole next word.
// `added` tells whether the default extension was appended.
std::string TakeSourceName(const std::vector<std::string>& words, std::size_t& i, bool& added) {
  const std::string& word = words[i];
  std::string name;
  if (word.size() > 3) {
    name = word.substr(3);
  } else if (i + 1 < words.size()) {
    name = words[++i];
  }
  added = !platform::HasExtension(name) && (name.empty() || name.back() != '.');
  if (added) name += ".PGM";
  return name;
}

// The "/M" and "/E" name: from the fourth character when the third is ":", else the third.
std::string TakeOutputName(const std::string& word) {
  if (word.size() >= 3 && word[2] == ':') return word.substr(3);
  return word.size() > 2 ? word.substr(2) : std::string();
}

bool IsHelpWord(const std::string& word) {
  return word == "--help" || IsShortOption(word, "H?");
}

bool IsVersionWord(const std::string& word) {
  return word == "--version" || IsShortOption(word, "V");
}

// What the words have said about the mode so far.
struct ModeReading {
  PlanOptions Plan;
  ModeSet Named = 0;                     // the rows whose option was met
  std::vector<std::string> LongOptions;  // the long options met, without their values
};

// The words after the option of a mode that takes them, up to the next long option.
void TakeModeWords(const std::vector<std::string>& words, std::size_t& i, RunOptions& options) {
  while (i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0) {
    options.ModeWords.push_back(words[++i]);
  }
}

// Reads the word at i when it is a help or version word, a long option (with its value; i
// then moves on to it) or the short option of a mode (/U, /A, /S). These count before "/S"
// wherever they stand. True when the word was a long option and is done with.
bool ReadModeWord(const std::vector<std::string>& words, std::size_t& i, ModeReading& mode,
                  CommandLine& line) {
  const std::string& typed = words[i];
  if (IsHelpWord(typed)) line.Help = true;
  if (IsVersionWord(typed)) line.Version = true;
  for (const ModeRow& row : ModeRows()) {
    if (row.Letter != 0 && IsShortOption(typed, std::string_view(&row.Letter, 1))) {
      mode.Named |= Only(row.Kind);
    }
  }
  if (!IsLongOption(typed)) return false;
  mode.LongOptions.push_back(typed.substr(0, typed.find('=')));
  bool selects = false;
  for (const ModeRow& row : ModeRows()) {
    if (row.Option != typed) continue;
    selects = true;
    mode.Named |= Only(row.Kind);
    if (row.TakesWords) TakeModeWords(words, i, line.Options);
  }
  if (selects || typed == "--help" || typed == "--version") {
    // a mode's option; help and version are answered before the run starts
  } else if (const auto value = TakeOptionValue(words, i, "--at")) {
    line.Options.At = ParseAtTime(*value);
    if (!line.Options.At && line.Error.empty()) {
      line.Error = "--at needs a date and time as \"YYYY-MM-DD HH:MM\" or a date alone";
    }
  } else if (ReadPlanOption(words, i, mode.Plan, line.Error)) {
    // taken
  } else if (line.Error.empty()) {
    // A mistyped long option must not turn a check into a real load.
    line.Error = "Unknown option " + typed + " (see kestrel --help)";
  }
  return true;
}

// The rows that the words select: a row's option was met, and the option it needs besides.
ModeSet SelectedModes(const ModeReading& mode) {
  ModeSet selected = 0;
  for (const ModeRow& row : ModeRows()) {
    if ((mode.Named & Only(row.Kind)) == 0) continue;
    if (!row.With.empty() && std::find(mode.LongOptions.begin(), mode.LongOptions.end(),
                                       row.With) == mode.LongOptions.end()) {
      continue;
    }
    selected |= Only(row.Kind);
  }
  return selected;
}

// The mode: the last selected row, the full load when none is.
Mode ModeOf(ModeSet selected) {
  Mode kind = Mode::FullLoad;
  for (const ModeRow& row : ModeRows()) {
    if ((selected & Only(row.Kind)) != 0) kind = row.Kind;
  }
  return kind;
}

// The first reason why the selected modes do not go together: more than one check or tool,
// or a mode's refusal of another's option.
std::string ModeConflict(ModeSet selected) {
  ModeSet alone = 0, all = 0;
  for (const ModeRow& row : ModeRows()) {
    if (row.Group == ModeGroup::Load) continue;
    all |= Only(row.Kind);
    if ((selected & Only(row.Kind)) != 0) alone |= Only(row.Kind);
  }
  if (OptionNames(alone).size() > 1) {
    return OptionList(all, " and ") + " go one at a time";
  }
  for (const ModeRow& row : ModeRows()) {
    if ((selected & Only(row.Kind)) == 0) continue;
    for (const Refusal& refusal : row.Refuses) {
      if (refusal.Others == 0 || (Members(refusal.Others) & selected) == 0) continue;
      return std::string(refusal.Why) + ": it does not go with " +
             OptionList(refusal.Others, " or ");
    }
  }
  return "";
}

// Reads 1 to `most` digits at `at`; no sign, no blank: "-1" and " 7" are not numbers here.
bool ReadDigits(const std::string& text, std::size_t& at, int most, int& value) {
  value = 0;
  int count = 0;
  while (at < text.size() && count < most && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at++] - '0');
    ++count;
  }
  return count > 0;
}

bool ReadChar(const std::string& text, std::size_t& at, std::string_view allowed) {
  if (at >= text.size() || allowed.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<platform::LocalTime> ParseAtTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::size_t at = 0;
  if (!ReadDigits(text, at, 4, year) || !ReadChar(text, at, "-") ||
      !ReadDigits(text, at, 2, month) || !ReadChar(text, at, "-") ||
      !ReadDigits(text, at, 2, day)) {
    return std::nullopt;
  }
  // A date alone is the start of the day; a time is HH:MM with optional :SS.
  if (at < text.size()) {
    if (!ReadChar(text, at, " T") || !ReadDigits(text, at, 2, hour) || !ReadChar(text, at, ":") ||
        !ReadDigits(text, at, 2, minute)) {
      return std::nullopt;
    }
    if (at < text.size() && (!ReadChar(text, at, ":") || !ReadDigits(text, at, 2, second))) {
      return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
  }
  if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(month, year) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  platform::LocalTime t;
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Weekday = WeekdayOf(month, day, year);
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  return t;
}

namespace {

// The statement of "/S": the rest of the line, upper-cased, each word followed by a blank,
// then the end-of-source character 3.
std::string ImmediateTextOf(const std::vector<std::string>& words, std::size_t from) {
  std::string text = "/S ";
  for (std::size_t k = from; k < words.size(); ++k) {
    text += platform::UpperCase(words[k]);
    text += ' ';
  }
  return text + '\x03';
}

// Reads the option word at i ("/X..." or "-X...", "/X" being its upper-case form); /A and
// /F may take the next word as the schedule's name, and /S takes the rest of the line.
void ReadShortOption(const std::vector<std::string>& words, std::size_t& i, CommandLine& line) {
  RunOptions& options = line.Options;
  const std::string& typed = words[i];
  switch (std::toupper(static_cast<unsigned char>(typed[1]))) {
    case 'M':
      options.MapWanted = true;
      options.MapFileName = TakeOutputName(typed);
      break;
    case 'E':
      options.Listing = true;
      options.ListingFileName = TakeOutputName(typed);
      break;
    case 'C':
      options.ShowConfiguration = true;
      break;
    case 'R':
      options.RestoreWanted = true;
      break;
    case 'T':
      options.NoTransmit = true;
      break;
    case 'S':
      options.Immediate = true;
      options.Listing = true;
      options.ImmediateText = ImmediateTextOf(words, i + 1);
      i = words.size();
      break;
    case 'A':
      options.AddMode = true;
      [[fallthrough]];
    case 'F': {
      const std::size_t option = i;
      options.SourceFileName = TakeSourceName(words, i, options.SourceExtensionAdded);
      // The next word is the file whatever it begins with ("/F /var/lib/house.pgm"); only
      // the exact words that ask for the help or the version answer there too, so that they
      // never load anything.
      if (i != option) {
        const platform::InfoRequest request = platform::InfoRequestOf(words[i]);
        if (request == platform::InfoRequest::Help) line.Help = true;
        if (request == platform::InfoRequest::Version) line.Version = true;
      }
      break;
    }
    default:  // /U is one of the mode's words; others are ignored
      break;
  }
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  RunOptions& options = line.Options;
  ModeReading mode;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (ReadModeWord(words, i, mode, line)) continue;
    const std::string& typed = words[i];
    if (!IsOptionWord(typed)) {
      options.CommandWords.insert(options.CommandWords.begin(), platform::UpperCase(typed));
    } else if (typed.size() > 1) {  // "/" alone is nothing
      ReadShortOption(words, i, line);
    }
  }
  const ModeSet selected = SelectedModes(mode);
  options.Kind = ModeOf(selected);
  const ModeRow& row = RowOf(options.Kind);
  if (line.Error.empty()) line.Error = ModeConflict(selected);
  if (line.Error.empty()) {
    line.Error = PlanConflict(mode.Plan, options.Kind, options.At.has_value());
  }
  options.Days = mode.Plan.Days;
  options.Yes = mode.Plan.Yes;
  options.SvgFile = mode.Plan.SvgFile;
  options.HtmlFile = mode.Plan.HtmlFile;
  options.Since = mode.Plan.Since;
  if (row.Group == ModeGroup::Check) {
    // A check writes no file: the listing and the map go to the screen.
    options.Listing = true;
    options.ListingFileName.clear();
    options.MapFileName.clear();
  }
  return line;
}

}  // namespace kestrel
