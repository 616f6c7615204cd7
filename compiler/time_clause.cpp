#include <cmath>

#include "compiler/parser.h"

namespace kestrel {

namespace {

// Brings a time of day into 0 <= t < 24.
double FoldIntoDay(double time) {
  time = std::fmod(time, 24.0);
  if (time < 0) time += 24.0;
  if (time >= 24.0) time = 0;  // a tiny negative remainder rounds up to 24
  return time;
}

bool IsFourDigits(const std::string& text) {
  if (text.size() != 4) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

TimeClause ParseTimeClause(Parser& p) {
  bool security = false;
  int mode = EventMode::Weekly;
  p.Next();
  if (p.Kind == Symbol || p.IsWord("AT")) {
    if (p.Text == "@" || p.Text == "AT") {
    } else if (p.Text == "~") {
      security = true;
    } else {
      p.Fail(Diagnostic::MarkerMissing);
    }
    p.Next();
  }
  bool pastMidnight = false;
  const double time = ParseTimeExpr(p, &pastMidnight);
  p.Next();
  if (p.IsWord("IF")) {
    if (!EvalCondition(p, time)) mode = EventMode::None;
  } else {
    p.Back();
  }
  if (security && mode != EventMode::None) mode |= EventMode::Security;
  return {mode, time, pastMidnight};
}

namespace {

// A clock time that begins with the number just read: HHMM, or H[:MM] AM or PM.
double ParseClockTime(Parser& p) {
  const double v = p.Value();
  if (IsFourDigits(p.Text)) {
    // HHMM on the 24-hour clock; the last two digits are minutes.
    const double hours = std::trunc(v / 100);
    const double time = hours + (v - hours * 100) / 60;
    if (time >= 24) p.Fail(Diagnostic::TimeInvalid);
    return time;
  }
  if (v > 12) p.Fail(Diagnostic::TimeInvalid);
  double time = v;
  p.Next();
  if (p.Kind == Symbol) {
    if (p.Text != ":") p.Fail(Diagnostic::TimeInvalid);
    if (p.Next() != Number) p.Fail(Diagnostic::TimeInvalid);
    const double minutes = p.Value();
    if (minutes >= 60) p.Fail(Diagnostic::TimeInvalid);
    time += minutes / 60;
    p.Next();
  }
  if (p.IsWord("PM")) {
    if (time < 12) time += 12;
  } else if (p.IsWord("AM")) {
    if (time >= 12) time -= 12;
  } else {
    p.Fail(Diagnostic::AmPmMissing);
  }
  return time;
}

// A time named by the word just read (SUNRISE, SUNSET, NOW), with its increment or
// decrement in minutes or as H:MM.
double ParseNamedTime(Parser& p, bool& pastMidnight) {
  const TodayRecord& today = p.comp.Today;
  double time;
  bool fromNow = false;
  if (p.Text == "SUNRISE") {
    time = today.Sunrise;
  } else if (p.Text == "SUNSET") {
    time = today.Sunset;
  } else if (p.Text == "NOW") {
    time = today.Now + 0.017;
    fromNow = true;
  } else {
    p.Fail(Diagnostic::TimeInvalid);
  }
  p.Next();
  p.Back();
  if (p.Kind == Symbol) {
    const double h = ReadSignedNumber(p, true, Diagnostic::IncrementInvalid);
    // "- 0:45": the sign of a zero hour count survives as -0.
    const double sign = h < 0 || (h == 0 && std::signbit(h)) ? -1 : 1;
    p.Next();
    double offset;
    if (!p.Text.empty() && p.Text[0] == ':') {
      const double minutes = ReadSignedNumber(p, false, Diagnostic::IncrementInvalid);
      offset = sign * (std::fabs(h) + minutes / 60);
    } else {
      offset = h / 60;
      p.Back();
    }
    time += offset;
  }
  // A time from NOW that runs past midnight comes tomorrow; folded, as a sun time outside
  // the day is, since an event time is always a time of day.
  pastMidnight = fromNow && time >= 24;
  return FoldIntoDay(time);
}

}  // namespace

double ParseTimeExpr(Parser& p, bool* pastMidnight) {
  bool past = false;
  if (pastMidnight != nullptr) *pastMidnight = false;
  if (p.Kind == Number) return ParseClockTime(p);
  if (p.Kind == Word) {
    const double time = ParseNamedTime(p, past);
    if (pastMidnight != nullptr) *pastMidnight = past;
    return time;
  }
  p.Fail(Diagnostic::TimeInvalid);
}

}  // namespace kestrel
