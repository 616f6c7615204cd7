#include "driver/command_line.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "calendar/calendar.h"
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

// The words that choose the mode, as far as they are read.
struct ModeWords {
  PlanOptions Plan;
  bool Check = false;   // --check
  bool Update = false;  // --update, -u, /U
  bool Add = false;     // /A: refused with --update
};

// Reads the word at i when it is a help or version word, a long option (with its value; i
// then moves on to it), /U or /A. These count before "/S" wherever they stand. True when
// the word was a long option and is done with.
bool ReadModeWord(const std::vector<std::string>& words, std::size_t& i, ModeWords& mode,
                  CommandLine& line) {
  const std::string& typed = words[i];
  if (IsHelpWord(typed)) line.Help = true;
  if (IsVersionWord(typed)) line.Version = true;
  if (IsShortOption(typed, "U")) mode.Update = true;
  if (IsShortOption(typed, "A")) mode.Add = true;
  if (!IsLongOption(typed)) return false;
  if (typed == "--help" || typed == "--version") {
    // answered before the run starts
  } else if (typed == "--check") {
    mode.Check = true;
  } else if (typed == "--update") {
    mode.Update = true;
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

// The mode that the options select; a tool replaces the load.
Mode ModeOf(const PlanOptions& plan, bool check, bool update, const RunOptions& options) {
  if (plan.SunTable) return Mode::SunTable;
  if (plan.Chart) return Mode::Chart;
  if (plan.Status) return Mode::Status;
  if (plan.SetClock) return Mode::SetClock;
  if (plan.Erase) return Mode::Erase;
  if (plan.Send) return Mode::Send;
  if (plan.Log) return Mode::Log;
  if (check) return plan.Days > 0 ? Mode::CheckDays : Mode::Check;
  if (update) return Mode::Update;
  if (options.Immediate) return Mode::Immediate;
  if (options.AddMode) return Mode::Add;
  return Mode::FullLoad;
}

// An update makes the device hold exactly one whole schedule, read back from it: adding to
// what it holds, one statement or a run without the device has nothing to update.
std::string UpdateConflict(const PlanOptions& plan, bool check, bool add,
                           const RunOptions& options) {
  std::string error;
  if (add) error = "--update loads a whole schedule: it does not go with /A";
  if (options.Immediate) error = "--update loads a whole schedule: it does not go with /S";
  if (check) error = "--update needs the CP290: it does not go with --check";
  if (plan.SunTable || plan.Chart || plan.DeviceTool()) {
    error =
        "--update loads a schedule: it does not go with --sun-table, --chart, --status, "
        "--set-clock, --erase, --send or --log";
  }
  return error;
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

// A chart draws what the loads of a whole schedule do.
std::string ChartConflict(bool add, const RunOptions& options) {
  if (add) return "--chart draws a whole schedule's load: it does not go with /A";
  if (options.Immediate) return "--chart draws a schedule: it does not go with /S";
  return "";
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
  ModeWords mode;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (ReadModeWord(words, i, mode, line)) continue;
    const std::string& typed = words[i];
    if (!IsOptionWord(typed)) {
      options.CommandWords.insert(options.CommandWords.begin(), platform::UpperCase(typed));
    } else if (typed.size() > 1) {  // "/" alone is nothing
      ReadShortOption(words, i, line);
    }
  }
  if (mode.Update && line.Error.empty()) {
    line.Error = UpdateConflict(mode.Plan, mode.Check, mode.Add, options);
  }
  if (line.Error.empty()) {
    line.Error = PlanConflict(mode.Plan, mode.Check, options.At.has_value());
  }
  if (mode.Plan.Chart && line.Error.empty()) line.Error = ChartConflict(mode.Add, options);
  options.Kind = ModeOf(mode.Plan, mode.Check, mode.Update, options);
  options.Days = mode.Plan.Days;
  options.Yes = mode.Plan.Yes;
  options.SvgFile = mode.Plan.SvgFile;
  options.HtmlFile = mode.Plan.HtmlFile;
  options.SendWords = mode.Plan.SendWords;
  options.Since = mode.Plan.Since;
  if (mode.Check) {
    // A check writes no file: the listing and the map go to the screen.
    options.Listing = true;
    options.ListingFileName.clear();
    options.MapFileName.clear();
  }
  return line;
}

}  // namespace kestrel
