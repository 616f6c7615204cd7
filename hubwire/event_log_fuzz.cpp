// The event log's two sides on arbitrary bytes. Writing: an event with any names and source
// is one line that leads with its time, so that a name cannot forge or split a line, and
// `--since` (which compares the time text) sees every line where its time says. Reading: a
// log file of any bytes and any `--since` text from a client give exactly the lines whose
// time text is that or later, each whole, in the file's order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hubwire/event_log.h"

namespace {

using namespace kestrel::hubwire;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The lines of a log file's bytes from `since` on, read as the hub and `kestrel --log` read
// each file of the log (from memory: a file for each input would cost more than the rest).
std::vector<std::string> Read(const std::string& text, const std::string& since) {
  kestrel::platform::TextReader reader;
  reader.OpenText(text, "events.log");
  std::vector<std::string> lines;
  ReadEventLines(reader, since, [&](const std::string& l) { lines.push_back(l); });
  return lines;
}

void CheckWriting(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return;
  HouseEvent event;
  std::int64_t time = 0;
  std::memcpy(&time, data, 4);  // any moment a 32-bit clock reaches
  event.Time = time;
  event.House = data[4] & 15;
  event.Units = static_cast<std::uint16_t>(data[5] << 8 | data[6]);
  event.Function = data[7] % 8;
  event.Level = data[7] / 8 % 17 - 1;
  const std::string rest(reinterpret_cast<const char*>(data + 8), size - 8);
  const std::size_t cut = rest.find('|');
  // The name of the house's first unit (the line names each addressed unit that has one).
  static std::array<std::string, 256> names;
  static std::size_t named = 0;
  names[named].clear();
  named = static_cast<std::size_t>(event.House * 16);
  names[named] = rest.substr(0, cut);
  event.Source = cut == std::string::npos ? "" : rest.substr(cut + 1);
  const std::string line = EventLine(event, names);
  Check(line.starts_with(LogTime(event.Time) + " "));
  for (const char c : line) Check(c != '\n' && c != '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: where the `--since` text ends and the file begins.
  const std::size_t sinceLength = std::size_t{data[0]} % 32 < size - 1 ? data[0] % 32 : size - 1;
  const std::string since(reinterpret_cast<const char*>(data + 1), sinceLength);
  const char* file = reinterpret_cast<const char*>(data + 1 + sinceLength);
  const std::size_t fileSize = size - 1 - sinceLength;
  CheckWriting(data + 1, size - 1);

  const std::string text(file, fileSize);
  const std::vector<std::string> all = Read(text, "");
  const std::vector<std::string> from = Read(text, since);
  std::size_t next = 0;
  for (const std::string& line : all) {
    Check(!line.empty() && line.back() == '\n');
    Check(line.find('\n') == line.size() - 1);
    const std::string bare = line.substr(0, line.size() - 1);
    if (bare.compare(0, since.size(), since) < 0) continue;
    Check(next < from.size() && from[next] == line);
    ++next;
  }
  Check(next == from.size());
  return 0;
}
