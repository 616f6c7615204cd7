// The hub's event log: the format of its lines (the time text among them, which `--since`
// compares as text, so that it is written in this one place), the file that kestreld
// appends to, and the one reader that kestreld and `kestrel --log` both use.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cp290/tables.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/result.h"

namespace kestrel::hubwire {

// One thing the house did, as one line of the event log says it.
struct HouseEvent {
  std::int64_t Time = 0;  // seconds since the epoch
  HouseIndex House = 0;
  std::uint16_t Units = 0;  // unit n (1..16) at bit 16 - n
  int Function = 0;         // FunctionOn .. FunctionBright (cp290/tables.h)
  int Level = 0;            // the CP290's dim level 0..15 for DIM and BRIGHT; -1 when not
                            // known (the CP290's buttons: its report has no level)
  std::string Source;       // "timer", "buttons", or the client's program ("kestrel", "mqtt")
};

// "2026-12-20 16:22:04": the log's time text, of a local time.
std::string LogTime(const platform::LocalTime& at);
// The same of a moment (seconds since the epoch), in local time.
std::string LogTime(std::int64_t time);
// The address as the event log writes it: "C3", "C1,3,5", "C" (no unit). The schedule's form
// ("C1&3&5", retrace's ScheduleAddressText) is another.
std::string LogAddressText(int house, std::uint16_t units);
// "On", "Off", "Fade", "Dim 40%", "Bright 40%".
std::string FunctionText(int function, int level);
// A name as one word of a line: blanks become "_" ("FRONT PORCH" is "FRONT_PORCH").
std::string OneWord(std::string name);
// One line of the event log: "2026-12-20 16:22:04 C3 Porch On timer"; the module names of
// the units that have one come after the address, joined by ",".
std::string EventLine(const HouseEvent& event, const std::array<std::string, 256>& names);

// The event log: one line per event, appended and flushed; once it would grow past
// `maxBytes` it becomes "<path>.1" (the one older file) and a new one begins.
class EventLog {
 public:
  EventLog(std::string path, long maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  ~EventLog();
  // A failure says why the line was not written (it is then lost; the hub goes on).
  Result<> Append(const std::string& line);
  const std::string& Path() const { return path_; }

 private:
  Result<> Open();
  std::string path_;
  long maxBytes_;
  std::FILE* file_ = nullptr;
  long size_ = 0;
};

// Hands `out` the lines of the log at `path`, each with its line end, its older file first,
// whose time is `since` or later (`since` as LogTime writes it, or a leading part of that:
// "2026-12-20"; "" for all). A file that is not there is no failure; one that cannot be
// read is passed over, and the first such failure is returned once the rest is read.
Result<> ReadEventLog(const std::string& path, const std::string& since,
                      const std::function<void(const std::string&)>& out);

// The lines of one log file from `since` on, as ReadEventLog takes them.
void ReadEventLines(platform::TextReader& reader, const std::string& since,
                    const std::function<void(const std::string&)>& out);

}  // namespace kestrel::hubwire
