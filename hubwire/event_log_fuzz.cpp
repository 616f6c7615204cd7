// The event log's two sides on arbitrary bytes. Writing: an event with any names and source
// is one line that leads with its time, so that a name cannot forge or split a line, and
// `--since` (which compares the time text) sees every line where its time says. Reading: a
// log file of any bytes and any `--since` text from a client give exactly the lines whose
// time text is that or later, each whole, in the file's order.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hubwire/event_log.h"

namespace {

using namespace kestrel::hubwire;

void Check(bool condition) {
  if (!condition) std::abort();
}

// One file for the whole run, rewritten for each input: in memory (/dev/shm) where there is
// one, since a disk's file system makes the target several times slower.
const std::string& LogPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    for (std::string top :
         {std::string("/dev/shm"), std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")}) {
      std::string dir = top + "/kestrel-event-log-fuzz-XXXXXX";
      if (mkdtemp(dir.data()) != nullptr) return dir + "/events.log";
    }
    std::abort();
  }();
  return path;
}

std::vector<std::string> Read(const std::string& since) {
  std::vector<std::string> lines;
  const auto read =
      ReadEventLog(LogPath(), since, [&](const std::string& l) { lines.push_back(l); });
  Check(static_cast<bool>(read));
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
  static std::array<std::string, 256> names;
  const std::string name = rest.substr(0, cut);
  for (int unit = 0; unit < 16; ++unit)
    names[static_cast<std::size_t>(event.House * 16 + unit)] = name;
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

  std::ofstream(LogPath(), std::ios::binary | std::ios::trunc)
      .write(file, static_cast<std::streamsize>(fileSize));
  const std::vector<std::string> all = Read("");
  const std::vector<std::string> from = Read(since);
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
