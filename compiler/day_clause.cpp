#include <cmath>

#include "calendar/calendar.h"
#include "compiler/parser.h"

namespace kestrel {

namespace {

constexpr int EveryDay = 127;
// Years beyond this are refused: no schedule names them, and day numbers must stay small.
constexpr double LastYear = 9999;

// A run-once event: today, or tomorrow when its time has passed.
int RunOnceMode(int mode, double eventTime, const TodayRecord& today) {
  if (mode == EventMode::None) return mode;
  return (mode & EventMode::Security) +
         (eventTime < today.Now ? EventMode::Tomorrow : EventMode::Today);
}

// The whole part of a number that must lie in lo..hi, else the error `diagnostic`.
int WholeNumber(Parser& p, double lo, double hi, Diagnostic diagnostic) {
  const double v = std::trunc(ReadSignedNumber(p, false, diagnostic));
  if (v < lo || v > hi) p.Fail(diagnostic);
  return static_cast<int>(v);
}

// Steps over an EXCEPT, telling whether there was one.
bool ReadExcept(Parser& p) {
  if (!p.IsWord("EXCEPT")) return false;
  p.Next();
  return true;
}

// A date range after ON or BETWEEN: it narrows the days, or under EXCEPT takes them out. A
// range that fails leaves every day under EXCEPT; otherwise the event never runs (EventMode::None).
void ApplyRangeClause(Parser& p, DateRange range, bool except, int& mode, int& mask) {
  if (ApplyDateRange(p, range, mask)) {
    if (except) mask ^= EveryDay;
  } else if (except) {
    mask = EveryDay;
  } else {
    mode = EventMode::None;
  }
  p.Next();
}

}  // namespace

DayClause ParseDayClause(Parser& p, int mode, double eventTime, bool pastMidnight) {
  const TodayRecord& today = p.comp.Today;
  int mask = EveryDay;
  p.Next();
  if (p.AtLineEnd()) return {RunOnceMode(mode, eventTime, today), mask};

  bool except = ReadExcept(p);
  if (p.IsWord("ON")) {
    ApplyRangeClause(p, DateRange::Single, except, mode, mask);
    return {mode, mask};
  }
  if (except) p.Fail(Diagnostic::ExceptMisplaced);

  if (p.IsWord("TODAY") || p.IsWord("TOMORROW")) {
    if (mode != EventMode::None) {
      mode = (mode & EventMode::Security) +
             (p.Text == "TODAY" && !pastMidnight ? EventMode::Today : EventMode::Tomorrow);
    }
    p.Next();
    return {mode, mask};
  }

  p.Back();
  mask = ParseDaySet(p);
  p.Next();
  except = ReadExcept(p);
  if (p.IsWord("BETWEEN")) {
    ApplyRangeClause(p, DateRange::Between, except, mode, mask);
  } else if (except) {
    p.Fail(Diagnostic::ExceptMisplaced);
  }
  if (p.IsWord("STARTING")) {
    if (!ApplyDateRange(p, DateRange::Starting, mask)) mode = EventMode::None;
    p.Next();
  }
  if (p.IsWord("UNTIL")) {
    if (!ApplyDateRange(p, DateRange::Until, mask)) mode = EventMode::None;
    p.Next();
  }
  return {mode, mask};
}

int ParseDaySet(Parser& p) {
  p.Next();
  if (p.Kind != Word) p.Fail(Diagnostic::DaysInvalid);
  if (MatchKeyword(p.Text, EverydayKeyword) || MatchKeyword(p.Text, DailyKeyword)) return EveryDay;

  // Names are combined as a set: a day named twice, or inside WEEKDAYS as well, is still
  // that one day.
  int mask = 0;
  for (;;) {
    // One separator between names. "MON-FRI" reads like a range and is two days: said in a
    // warning once the second name is read.
    const bool dash = mask != 0 && p.IsSymbol("-");
    if (p.Kind == Symbol) p.Next();
    int bits = 0;
    if (MatchKeyword(p.Text, WeekendsKeyword)) {
      bits = 96;
    } else if (MatchKeyword(p.Text, WeekdaysKeyword)) {
      bits = 31;
    } else {
      for (int i = 0; i < 7 && bits == 0; ++i) {
        if (MatchKeyword(p.Text, DayNames[i])) bits = 1 << i;
      }
    }
    if (bits == 0) break;
    if (dash) p.Warn(Diagnostic::DashIsNoRange);
    mask |= bits;
    p.Next();
    if (p.Kind != Word && p.Kind != Symbol) break;
  }
  if (mask == 0) p.Fail(Diagnostic::DaysInvalid);
  p.Back();
  return mask;
}

Date ParseDate(Parser& p) {
  Date date;
  date.Month = WholeNumber(p, 1, 12, Diagnostic::MonthInvalid);
  p.Next();
  if (!p.IsSymbol("/")) p.Fail(Diagnostic::SlashMissing);
  date.Day = WholeNumber(p, 1, LongestMonth(date.Month), Diagnostic::DayInvalid);
  p.Next();
  if (p.IsSymbol("/")) {
    date.Year = WholeNumber(p, 0, LastYear, Diagnostic::YearInvalid);
    date.HasYear = true;
    if (date.Year < 100) date.Year += p.comp.Today.Year / 100 * 100;
  } else {
    p.Back();
  }
  return date;
}

bool ApplyDateRange(Parser& p, DateRange kind, int& mask) {
  const TodayRecord& today = p.comp.Today;
  Date d1 = ParseDate(p);
  Date d2;
  switch (kind) {
    case DateRange::Single:
      d2 = d1;
      break;
    case DateRange::Between:
      p.Next();
      if (!p.IsWord("AND") && !p.IsSymbol("&")) p.Fail(Diagnostic::AndMissing);
      d2 = ParseDate(p);
      break;
    case DateRange::Starting:
      d2 = Date{12, 31, 3000, true};
      break;
    case DateRange::Until:
      d2 = d1;
      d1 = Date{1, 1, 1960, true};
      break;
  }

  if (!d1.HasYear && !d2.HasYear) {
    d1.Year = d2.Year = today.Year;
    // A range over the turn of the year: the part of it that the coming days can reach.
    if (d1.Month > d2.Month) {
      if (today.Month <= d2.Month) {
        --d1.Year;
      } else {
        ++d2.Year;
      }
    }
  } else if (!d1.HasYear) {
    d1.Year = today.Year;
  } else if (!d2.HasYear) {
    d2.Year = today.Year;
  }

  const double first = DayNumberOf(d1.Month, d1.Day, d1.Year);
  const double last = DayNumberOf(d2.Month, d2.Day, d2.Year);
  int window = 0;
  for (int k = 0; k < 7; ++k) {
    const double day = today.DayNumber + k;
    if (first <= day && day <= last) window |= 1 << ((today.WeekdayIndex + k) % 7);
  }
  mask &= window;
  return mask != 0;
}

}  // namespace kestrel
