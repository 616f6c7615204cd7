#include "chart/model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/text.h"

namespace kestrel {

namespace {

constexpr int DayMinutes = 1440;
constexpr int SecurityWindow = 15;  // a security event's minute wanders within 15 minutes

// An event on its way into the chart, with what orders events of the same minute: an older
// load's events run before a newer load's commands, and a load's own in slot order.
struct Pending {
  ChartEvent Event;
  int Load = 0;
  int Order = 0;
};

// The modules of a house byte and unit mask, as module indexes.
std::vector<int> ModulesOf(std::uint8_t house, std::uint16_t units) {
  std::vector<int> modules;
  const int houseIndex = HouseIndexOf(house);
  for (int unit = 1; unit <= 16; ++unit) {
    if (units & UnitBit(unit)) modules.push_back(houseIndex * 16 + unit - 1);
  }
  return modules;
}

// Fills function and percentage from a function/level byte; false for a code that is no
// command.
bool TakeCommand(const DirectCommand& command, ChartEvent& event) {
  event.Function = command.Function();
  if (event.Function < FunctionOn || event.Function > FunctionBright) return false;
  event.Percent = static_cast<int>(std::lround(PercentFromLevel(command.Level())));
  return true;
}

// The name before the description, with any control character shown as "?" (the text
// chart goes to a terminal).
std::string NamePart(const std::string& text) {
  return platform::Printable(text.substr(0, text.find(':')));
}

}  // namespace

ChartState ChartEvent::State() const {
  switch (Function) {
    case FunctionOn:
      return ChartState::On;
    case FunctionDim:
    case FunctionBright:
      return Percent >= 100 ? ChartState::On : ChartState::Dim;
    default:
      return ChartState::Off;  // OFF, and FADE, which fades the lamp out
  }
}

std::string ChartCommandText(const ChartEvent& event) {
  const std::string name = FunctionName(event.Function);
  if (name.empty()) return "?";
  if (event.Function != FunctionDim && event.Function != FunctionBright) return name;
  return name + " " + std::to_string(event.Percent) + "%";
}

std::string MinuteText(int minuteOfDay) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", minuteOfDay / 60, minuteOfDay % 60);
  return text;
}

std::string CasedName(const std::string& name) {
  std::string cased = name;
  bool first = true;
  for (char& c : cased) {
    if (!first && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ' ') first = false;
  }
  return cased;
}

std::string ModuleLabel(const std::array<std::string, 256>& names, int module) {
  const std::string name = NamePart(names[static_cast<std::size_t>(module)]);
  if (name.empty()) return ModuleAddress(module);
  for (std::size_t other = 0; other < names.size(); ++other) {
    if (static_cast<int>(other) != module && NamePart(names[other]) == name) {
      return CasedName(name) + " " + ModuleAddress(module);
    }
  }
  return CasedName(name);
}

const ChartSpan& SpanAt(const ChartRow& row, int minute) {
  auto it = std::upper_bound(row.Spans.begin(), row.Spans.end(), minute,
                             [](int m, const ChartSpan& span) { return m < span.End; });
  if (it == row.Spans.end()) --it;
  return *it;
}

namespace {

// The module names the chart shows: each module's latest declaration over the loads.
std::array<std::string, 256> LatestNames(const std::vector<DayLoad>& loads) {
  std::array<std::string, 256> names;
  for (const DayLoad& load : loads) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!load.Names[i].empty()) names[i] = load.Names[i];
    }
  }
  return names;
}

// A timer event as the chart draws it, its minute of the day in Start (a security event's
// window start); nothing for an event that is no command, has no time or no module.
std::optional<ChartEvent> DrawnEvent(const TimerEvent& event) {
  ChartEvent drawn;
  if (!TakeCommand(event.Command(), drawn) || event.Hour() > 23 || event.Minute() > 59) {
    return std::nullopt;
  }
  drawn.Security = event.Security();
  drawn.Start = event.Hour() * 60 + event.Minute();
  if (drawn.Security) {
    // Minutes past :59 fold back by 15, so a window never leaves its hour.
    drawn.Start = event.Hour() * 60 + std::min<int>(event.Minute(), 60 - SecurityWindow);
    drawn.Length = SecurityWindow;
  }
  drawn.Modules = ModulesOf(event.House(), event.Units());
  if (drawn.Modules.empty()) return std::nullopt;
  return drawn;
}

// The days (chart day indexes) on which an event of load `k` may run: that day and the
// next, the only ones before the next load replaces it.
std::vector<int> RunDays(const TimerEvent& event, const DayLoad& load, int k) {
  std::vector<int> days;
  switch (event.Mode() & ~EventMode::Security) {
    case EventMode::Weekly:
      for (int j = k; j <= k + 1; ++j) {
        if (event.Days() >> ((load.WeekdayIndex + j - k) % 7) & 1) days.push_back(j);
      }
      break;
    case EventMode::Today:
      days.push_back(k);
      break;
    case EventMode::Tomorrow:
      days.push_back(k + 1);
      break;
    default:
      break;
  }
  return days;
}

// Every run of load `k`'s commands and events within the stretch that load holds the
// CP290: from its minute (exclusive for events) to the next load's minute, the last load's
// to the end of the chart.
void AddLoadRuns(const std::vector<DayLoad>& loads, int k, int loadMinute,
                 std::vector<Pending>& pending) {
  const DayLoad& load = loads[static_cast<std::size_t>(k)];
  const int days = static_cast<int>(loads.size());
  const int loaded = k * DayMinutes + loadMinute;
  const int last = k + 1 < days ? loaded + DayMinutes : days * DayMinutes - 1;
  int order = 0;
  for (const DirectCommand& command : load.Commands) {
    Pending p{ChartEvent{}, k, order++};
    if (!TakeCommand(command, p.Event)) continue;
    p.Event.Start = loaded;
    p.Event.AtLoad = true;
    p.Event.Modules = ModulesOf(command.House, command.Units);
    if (!p.Event.Modules.empty()) pending.push_back(std::move(p));
  }
  for (const TimerEvent& event : load.Events) {
    const std::optional<ChartEvent> drawn = DrawnEvent(event);
    if (!drawn) continue;
    for (int j : RunDays(event, load, k)) {
      const int at = j * DayMinutes + drawn->Start;
      if (at <= loaded || at > last) continue;
      Pending p{*drawn, k, order};
      p.Event.Start = at;
      pending.push_back(std::move(p));
    }
    ++order;
  }
}

std::vector<ChartEvent> InTimeOrder(std::vector<Pending> pending) {
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    if (a.Event.Start != b.Event.Start) return a.Event.Start < b.Event.Start;
    if (a.Load != b.Load) return a.Load < b.Load;
    return a.Order < b.Order;
  });
  std::vector<ChartEvent> events;
  events.reserve(pending.size());
  for (Pending& p : pending) events.push_back(std::move(p.Event));
  return events;
}

// One row, unknown throughout, per module that an event addresses, and the labels of the
// declared modules that have none; returns each module's row index (-1 for none).
std::array<int, 256> AddRows(Chart& chart, const std::array<std::string, 256>& names) {
  std::array<int, 256> rowOf;
  rowOf.fill(-1);
  for (const ChartEvent& event : chart.Events) {
    for (int module : event.Modules) rowOf[static_cast<std::size_t>(module)] = 0;
  }
  for (int module = 0; module < 256; ++module) {
    if (rowOf[static_cast<std::size_t>(module)] < 0) {
      if (!names[static_cast<std::size_t>(module)].empty()) {
        chart.Idle.push_back(ModuleLabel(names, module));
      }
      continue;
    }
    rowOf[static_cast<std::size_t>(module)] = static_cast<int>(chart.Rows.size());
    ChartRow row;
    row.Module = module;
    row.Label = ModuleLabel(names, module);
    row.Spans.push_back(ChartSpan{0, chart.Minutes(), ChartState::Unknown, 0, false, -1});
    chart.Rows.push_back(std::move(row));
  }
  return rowOf;
}

// Each event cuts its modules' lines at its minute (or its window) and starts the state it
// leaves.
void CutSpans(Chart& chart, const std::array<int, 256>& rowOf) {
  const int end = chart.Minutes();
  for (std::size_t i = 0; i < chart.Events.size(); ++i) {
    const ChartEvent& event = chart.Events[i];
    const ChartState state = event.State();
    const int percent = state == ChartState::Dim ? event.Percent : 0;
    for (int module : event.Modules) {
      std::vector<ChartSpan>& spans =
          chart.Rows[static_cast<std::size_t>(rowOf[static_cast<std::size_t>(module)])].Spans;
      // A later event of the same minute, or one within a window, takes over from there.
      while (!spans.empty() && spans.back().Start >= event.Start) spans.pop_back();
      if (!spans.empty()) spans.back().End = event.Start;
      const bool window = event.Length > 1;
      const int settled = window ? std::min(end, event.Start + event.Length) : event.Start;
      if (window) {
        spans.push_back(ChartSpan{event.Start, settled, state, percent, true, static_cast<int>(i)});
      }
      if (settled < end) {
        spans.push_back(ChartSpan{settled, end, state, percent, false, static_cast<int>(i)});
      }
    }
  }
}

// Neighbours in the same state become one span (an ON while on changes nothing).
void MergeSpans(ChartRow& row) {
  std::vector<ChartSpan> merged;
  for (const ChartSpan& span : row.Spans) {
    if (span.End <= span.Start) continue;
    if (!merged.empty() && !span.Window && !merged.back().Window &&
        merged.back().State == span.State && merged.back().Percent == span.Percent) {
      merged.back().End = span.End;
    } else {
      merged.push_back(span);
    }
  }
  row.Spans = std::move(merged);
}

}  // namespace

Chart BuildChart(const std::vector<DayLoad>& loads, int loadMinute) {
  Chart chart;
  chart.LoadMinute = loadMinute;
  for (const DayLoad& load : loads) {
    chart.Days.push_back(
        ChartDay{load.Year, load.Month, load.Day, load.WeekdayIndex, load.Sunrise, load.Sunset});
  }
  std::vector<Pending> pending;
  const int days = static_cast<int>(loads.size());
  for (int k = 0; k < days; ++k) AddLoadRuns(loads, k, loadMinute, pending);
  chart.Events = InTimeOrder(std::move(pending));
  const std::array<int, 256> rowOf = AddRows(chart, LatestNames(loads));
  CutSpans(chart, rowOf);
  for (ChartRow& row : chart.Rows) MergeSpans(row);
  return chart;
}

}  // namespace kestrel
