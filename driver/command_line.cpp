#include "driver/command_line.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "calendar/calendar.h"
#include "platform/paths.h"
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

bool IsImmediateOption(const std::string& word) {
  return IsShortOption(word, "S");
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

void CreateOutput(platform::TextWriter& file, const std::string& name) {
  int err = 0;
  if (!file.Create(name, &err)) throw platform::FileFailure(name, err, platform::FileOp::Write);
}

}  // namespace

std::optional<platform::LocalTime> ParseAtTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sep = 0;
  int consumed = 0;
  int dateLength = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &dateLength) == 3 &&
      static_cast<std::size_t>(dateLength) == text.size()) {
    consumed = dateLength;  // a date alone: the start of the day
  } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &sep, &hour,
                         &minute, &consumed) != 6 ||
             (sep != ' ' && sep != 'T')) {
    return std::nullopt;
  }
  std::string rest = text.substr(static_cast<std::size_t>(consumed));
  if (!rest.empty()) {
    int more = 0;
    if (std::sscanf(rest.c_str(), ":%2d%n", &second, &more) != 1 ||
        static_cast<std::size_t>(more) != rest.size()) {
      return std::nullopt;
    }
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

EarlyOptions ReadEarlyOptions(const std::vector<std::string>& words) {
  EarlyOptions early;
  bool addMode = false, immediate = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (IsImmediateOption(word)) {
      immediate = true;
      break;
    }
    if (IsShortOption(word, "U")) {
      early.Update = true;
    } else if (IsShortOption(word, "A")) {
      addMode = true;
    } else if (word == "--help" || IsShortOption(word, "H?")) {
      early.Help = true;
    } else if (word == "--version" || IsShortOption(word, "V")) {
      early.Version = true;
    } else if (word == "--check") {
      early.Check = true;
    } else if (word == "--update") {
      early.Update = true;
    } else if (const auto value = TakeOptionValue(words, i, "--at")) {
      early.At = ParseAtTime(*value);
      if (!early.At) {
        early.Error = "--at needs a date and time as \"YYYY-MM-DD HH:MM\" or a date alone";
      }
    } else if (ReadPlanOption(words, i, early.Plan, early.Error)) {
      // taken
    } else if (IsLongOption(word) && early.Error.empty()) {
      // A mistyped long option must not turn a check into a real load.
      early.Error = "Unknown option " + word + " (see kestrel --help)";
    }
  }
  // An update makes the device hold exactly one whole schedule, read back from it: adding
  // to what it holds, one statement or a run without the device has nothing to update.
  if (early.Update && early.Error.empty()) {
    if (addMode) early.Error = "--update loads a whole schedule: it does not go with /A";
    if (immediate) early.Error = "--update loads a whole schedule: it does not go with /S";
    if (early.Check) early.Error = "--update needs the CP290: it does not go with --check";
    if (early.Plan.SunTable || early.Plan.DeviceTool()) {
      early.Error =
          "--update loads a schedule: it does not go with --sun-table, --status, "
          "--set-clock or --erase";
    }
  }
  return early;
}

void ReadCommandLine(Run& run, const std::vector<std::string>& words, bool createFiles) {
  RunOptions& options = run.Options;
  CompileOptions& compile = run.Compiler.Options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& typed = words[i];
    const std::string word = platform::UpperCase(typed);
    if (IsLongOption(word)) {
      if (word == "--AT" || word == "--DAYS" || word == "--SINCE") ++i;  // taken before the run started
      if (word == "--UPDATE") options.Update = true;
      continue;
    }
    if (!IsOptionWord(word)) {
      run.Compiler.CommandWords.insert(run.Compiler.CommandWords.begin(), word);
      continue;
    }
    if (word.size() == 1) continue;  // "/" alone
    switch (word[1]) {
      case 'M':
        options.MapWanted = true;
        if (std::string name = TakeOutputName(typed); !name.empty()) {
          options.MapToFile = true;
          if (createFiles) CreateOutput(run.MapFile, name);
        }
        break;
      case 'E':
        compile.Listing = true;
        if (std::string name = TakeOutputName(typed); !name.empty()) {
          compile.ListingToFile = true;
          if (createFiles) CreateOutput(run.Compiler.ListingFile, name);
        }
        break;
      case 'C':
        run.ConfigFile.ShowConfiguration = true;
        break;
      case 'R':
        compile.RestoreWanted = true;
        break;
      case 'T':
        compile.NoTransmit = true;
        break;
      case 'U':
        options.Update = true;
        break;
      case 'S': {
        compile.Immediate = true;
        compile.Listing = true;
        std::string text = "/S ";
        for (std::size_t k = i + 1; k < words.size(); ++k) {
          text += platform::UpperCase(words[k]);
          text += ' ';
        }
        text += '\x03';
        run.ImmediateText = text;
        return;
      }
      case 'A':
        compile.AddMode = true;
        [[fallthrough]];
      case 'F':
        run.SourceFileName = TakeSourceName(words, i, run.SourceExtensionAdded);
        break;
      default:
        break;
    }
  }
}

}  // namespace kestrel
