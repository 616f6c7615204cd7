#include "timetest/timetest.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "calendar/calendar.h"
#include "platform/text.h"

namespace kestrel::timetest {
namespace {

// Each name with the least number of leading letters that identify it.
using platform::KeywordEntry;
using platform::MatchKeyword;

constexpr std::array<KeywordEntry, 7> WeekdayNames = {{{2, "SUNDAY"},
                                                       {1, "MONDAY"},
                                                       {2, "TUESDAY"},
                                                       {1, "WEDNESDAY"},
                                                       {2, "THURSDAY"},
                                                       {1, "FRIDAY"},
                                                       {2, "SATURDAY"}}};

constexpr std::array<KeywordEntry, 12> MonthNames = {{{2, "JANUARY"},
                                                      {1, "FEBRUARY"},
                                                      {3, "MARCH"},
                                                      {2, "APRIL"},
                                                      {3, "MAY"},
                                                      {3, "JUNE"},
                                                      {3, "JULY"},
                                                      {2, "AUGUST"},
                                                      {1, "SEPTEMBER"},
                                                      {1, "OCTOBER"},
                                                      {1, "NOVEMBER"},
                                                      {1, "DECEMBER"}}};

constexpr KeywordEntry LastKeyword = {2, "LAST"};

// Numbers written on the command line are capped here: far beyond any day, ordinal or
// minute count that can match, and far from overflowing an int.
constexpr int NumberCap = 1'000'000;

constexpr int MinutesPerDay = 24 * 60;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t LeadingDigits(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && IsDigit(text[count])) ++count;
  return count;
}

int DigitsValue(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value >= NumberCap) return NumberCap;
  }
  return value;
}

// An argument that was wrong: ends the evaluation with exit code 0.
struct Failure {
  std::string Message;
};

struct Specification {
  int Ordinal = -1;
  bool Last = false;
  bool In = false;
  int Weekday = -1;
  int Month = -1;
  int DayOfMonth = -1;
  int Time = 0;  // minutes after midnight
};

class Evaluator {
 public:
  Evaluator(const std::vector<std::string>& arguments, const platform::LocalTime& now)
      : arguments_(arguments), now_(now) {}

  int Evaluate() {
    int result = 0;
    int specNumber = 1;
    while (index_ < arguments_.size()) {
      NextArgument();
      if (!current_.empty() && current_[0] == '/') {
        window_ = ParseTime(current_.substr(1));
        continue;
      }
      const Specification spec = ReadSpecification();
      if (result == 0 && Matches(spec)) result = specNumber;
      ++specNumber;
    }
    return result;
  }

  // The argument the error line names: the one taken last, as it was typed.
  const std::string& Typed() const { return typed_; }

 private:
  // Past the last argument the current argument is empty; the error line then still names
  // the last argument typed, which is where the missing part belongs.
  void NextArgument() {
    if (index_ < arguments_.size()) {
      typed_ = arguments_[index_];
      current_ = platform::UpperCase(typed_);
    } else {
      current_.clear();
    }
    ++index_;
  }

  static void Fail(std::string message) { throw Failure{std::move(message)}; }

  // A time of day in minutes after midnight, from `text` and possibly an AM/PM marker in
  // the next argument.
  int ParseTime(std::string text) {
    if (const auto colon = text.find(':'); colon != std::string::npos) text.erase(colon, 1);

    // Bring the leading digits to four, hours then minutes: 8 is 0800, 12 is 1200, 830 is 0830.
    switch (LeadingDigits(text)) {
      case 1:
        text = "0" + text.substr(0, 1) + "00" + text.substr(1);
        break;
      case 2:
        text = text.substr(0, 2) + "00" + text.substr(2);
        break;
      case 3:
        text = "0" + text;
        break;
      default:
        break;
    }

    if (text.size() < 2 || !IsDigit(text[0]) || !IsDigit(text[1])) Fail("Time expected");
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    text.erase(0, 2);

    const std::size_t minuteDigits = LeadingDigits(text);
    if (minuteDigits == 0) Fail("Time expected");
    const int minutes = DigitsValue(std::string_view(text).substr(0, minuteDigits));
    std::string marker = text.substr(minuteDigits);

    if (marker.empty() && index_ < arguments_.size()) {
      const std::string next = platform::UpperCase(arguments_[index_]);
      if (!next.empty() && (next[0] == 'A' || next[0] == 'P')) {
        typed_ = arguments_[index_];
        current_ = next;
        ++index_;
        marker = next;
      }
    }

    int time = hours * 60 + minutes;
    const auto letter = marker.find_first_of("AP");
    if (letter != std::string::npos && marker[letter] == 'P') {
      // PM on an hour of 12 or more keeps only the minutes: 12:30 PM is 0:30.
      time = hours < 12 ? time + 12 * 60 : minutes;
    }
    if (time >= MinutesPerDay) Fail("Time invalid");
    return time;
  }

  Specification ReadSpecification() {
    Specification spec;

    if (MatchKeyword(current_, LastKeyword)) {
      spec.Last = true;
      spec.Ordinal = DaysInMonth(now_.Month, now_.Year);
      NextArgument();
    } else if (!current_.empty() && IsDigit(current_[0])) {
      const std::size_t digits = LeadingDigits(current_);
      const std::string_view suffix = std::string_view(current_).substr(digits);
      if (suffix == "ST" || suffix == "ND" || suffix == "RD" || suffix == "TH") {
        spec.Ordinal = DigitsValue(std::string_view(current_).substr(0, digits));
        NextArgument();
      }
    }

    // Weekdays are tried before months, so F is Friday and M Monday.
    for (int i = 6; i >= 0; --i) {
      if (MatchKeyword(current_, WeekdayNames[static_cast<std::size_t>(i)])) {
        spec.Weekday = i;
        break;
      }
    }
    if (spec.Weekday >= 0) {
      NextArgument();
      if (spec.Ordinal >= 0 && current_ == "IN") {
        spec.In = true;
        NextArgument();
      }
    }

    if (spec.Weekday < 0 || spec.In) {
      for (int i = 11; i >= 0; --i) {
        if (MatchKeyword(current_, MonthNames[static_cast<std::size_t>(i)])) {
          spec.Month = i;
          break;
        }
      }
      if (spec.Month >= 0) {
        NextArgument();
        if (!spec.In) {
          const std::size_t digits = LeadingDigits(current_);
          if (digits == 0 || digits != current_.size()) Fail("Date expected");
          spec.DayOfMonth = DigitsValue(current_);
          NextArgument();
        }
      } else if (spec.In) {
        Fail("Month name required");
      }
    }

    spec.Time = ParseTime(current_);
    return spec;
  }

  bool Matches(const Specification& spec) const {
    const int now = now_.Hour * 60 + now_.Minute;
    if (spec.Time < now - window_ || spec.Time > now + window_) return false;
    if (spec.Month >= 0 && spec.Month != now_.Month - 1) return false;
    if (spec.Weekday >= 0 && spec.Weekday != now_.Weekday) return false;
    if (spec.DayOfMonth > 0 && spec.DayOfMonth != now_.Day) return false;
    if (spec.Ordinal > 0) {
      if (spec.Weekday < 0 && spec.Month < 0) return now_.Day == spec.Ordinal;
      if (spec.Last) return spec.Ordinal - now_.Day < 7;
      const int weekOfMonth = (now_.Day + 6) / 7;  // 1 for days 1..7, 2 for 8..14, ...
      return weekOfMonth == spec.Ordinal;
    }
    return true;
  }

  const std::vector<std::string>& arguments_;
  const platform::LocalTime now_;
  std::size_t index_ = 0;
  std::string current_;
  std::string typed_;
  int window_ = 15;  // minutes either side of a time that still match
};

}  // namespace

TimeTestOutcome EvaluateTimeTest(const std::vector<std::string>& arguments,
                                 const platform::LocalTime& now) {
  Evaluator evaluator(arguments, now);
  try {
    return TimeTestOutcome{evaluator.Evaluate(), {}};
  } catch (const Failure& failure) {
    return TimeTestOutcome{0, evaluator.Typed() + ": " + failure.Message};
  }
}

int RunTimeTest(const std::vector<std::string>& arguments, const platform::LocalTime& now,
                platform::Console& console, platform::Pacer& pacer) {
  const TimeTestOutcome outcome = EvaluateTimeTest(arguments, now);
  if (!outcome.ErrorLine.empty()) {
    console.WriteLine(outcome.ErrorLine);
    console.Flush();
    pacer.Tone(440, 400);
  }
  return outcome.ExitCode;
}

}  // namespace kestrel::timetest
