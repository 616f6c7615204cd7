/*
 * Turns house events into log lines, appends them to a size-limited file and reads them back. A
 * line starts with a fixed-width local time and the reader filters on that text alone, so format
 * and filter must change together. The writer opens its file at the first append and drops it
 * after a failed write, so that the next append starts afresh. Reading shares no state with the
 * writer.
 */
#include "hubwire/event_log.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cp290/tables.h"
#include "platform/files.h"

namespace kestrel::hubwire {

namespace {

std::string Percent(int level) {
  return std::to_string(static_cast<int>(std::lround(PercentFromLevel(level)))) + "%";
}

Error FileError(const std::string& path, const std::string& why) {
  return Error{Exit::WriteFailed, path + ": " + why};
}

}  // namespace

std::string LogTime(const platform::LocalTime& at) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", at.Year, at.Month, at.Day,
                at.Hour, at.Minute, at.Second);
  return text;
}

std::string LogTime(std::int64_t time) {
  return LogTime(platform::LocalTimeAt(time));
}

std::string LogAddressText(int house, std::uint16_t units) {
  std::string text(1, static_cast<char>('A' + (house & 15)));
  bool first = true;
  // Unit 1 is the top bit, so counting up lists the units in ascending order: house 2 with units
  // 0xA000 becomes "C1,3".
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(units & UnitBit(unit))) continue;
    if (!first) text += ",";
    text += std::to_string(unit);
    first = false;
  }
  return text;
}

std::string FunctionText(int function, int level) {
  const std::string name = FunctionName(function);
  if (name.empty()) return "Function" + std::to_string(function);
  const bool withLevel = (function == FunctionDim || function == FunctionBright) && level >= 0;
  return withLevel ? name + " " + Percent(level) : name;
}

std::string OneWord(std::string name) {
  for (char& c : name) {
    if (c == ' ' || c == '\t') c = '_';
  }
  return name;
}

std::string EventLine(const HouseEvent& event, const std::array<std::string, 256>& names) {
  std::string line = LogTime(event.Time) + " " + LogAddressText(event.House, event.Units);
  std::string named;
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(event.Units & UnitBit(unit))) continue;
    // Each house has sixteen names: C3 is at 2 * 16 + 3 - 1 = 34. The mask keeps the index within
    // 0..255.
    const std::string& name = names[static_cast<std::size_t>((event.House & 15) * 16 + unit - 1)];
    if (name.empty()) continue;
    if (!named.empty()) named += ",";
    named += OneWord(name);
  }
  if (!named.empty()) line += " " + named;
  line += " " + FunctionText(event.Function, event.Level) + " " + event.Source;
  // One event, one line: a control character of a name (a CR that X10.DAT kept) would end
  // or garble the line, and `--log` would show it raw.
  for (char& c : line) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, compare
    // below 0x20 and be replaced.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return line;
}

EventLog::~EventLog() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<> EventLog::Open() {
  const int fd =
      ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return FileError(path_, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return FileError(path_, "not a regular file");
  }
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    ::close(fd);
    return FileError(path_, std::strerror(errno));
  }
  // Counting starts from the bytes already there, so a file kept from an earlier run counts
  // towards the limit.
  size_ = static_cast<long>(info.st_size);
  return {};
}

Result<> EventLog::Append(const std::string& line) {
  const long length = static_cast<long>(line.size()) + 1;
  // With a limit of 100 and 80 bytes written, a line of 30 characters would make 111, so the file
  // is moved aside first. An empty file is not moved, so a line longer than the limit is still
  // written.
  if (file_ != nullptr && size_ > 0 && size_ + length > maxBytes_) {
    std::fclose(file_);
    file_ = nullptr;
    const std::string older = path_ + ".1";
    if (std::rename(path_.c_str(), older.c_str()) != 0) {
      return FileError(older, std::strerror(errno));
    }
  }
  if (file_ == nullptr) {
    if (Result<> opened = Open(); !opened) return opened;
  }
  if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF ||
      std::fflush(file_) != 0) {
    // The reason is taken before fclose, which may change errno.
    const Error error = FileError(path_, std::strerror(errno));
    std::fclose(file_);
    // After a failed write size_ may not match the disk; with no file open, the next append opens
    // it again and reads the size anew.
    file_ = nullptr;
    return error;
  }
  size_ += length;
  return {};
}

// Compares only as many characters as `since` has: "2026-12-20" keeps that whole day and later
// ones, and skips a line of the 19th.
void ReadEventLines(platform::TextReader& reader, const std::string& since,
                    const std::function<void(const std::string&)>& out) {
  std::string line;
  while (reader.ReadLine(line)) {
    // The time leads each line, so that text order is time order.
    if (!since.empty() && line.compare(0, since.size(), since) < 0) continue;
    out(line + "\n");
  }
}

Result<> ReadEventLog(const std::string& path, const std::string& since,
                      const std::function<void(const std::string&)>& out) {
  Result<> result;
  for (const std::string& file : {path + ".1", path}) {
    Result<> read = Attempt([&] {
      platform::TextReader reader;
      if (!platform::FileExists(file) || !reader.Open(file)) return;
      ReadEventLines(reader, since, out);
    });
    if (!read && result) result = read;
  }
  return result;
}

}  // namespace kestrel::hubwire
