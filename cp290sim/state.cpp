/*
 * Turns the device memory into a text of one keyword line per item and back, and keeps that text
 * in a file. Writing leaves out free slots and graphics blocks that are all 0, and reading starts
 * from a fresh DeviceMemory, so whatever has no line keeps its default there. A key added on one
 * side has to be added on the other, because an unknown key is refused. Reading hands over the
 * memory when the whole text was accepted, and saving goes through a temporary file.
 */
#include "cp290sim/state.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace kestrel::sim {

namespace {

// Compared with the whole line when reading, so even a trailing blank makes the file unrecognised.
constexpr const char* Header = "cp290sim-state 1";

// Takes exactly two digits in either case and leaves out alone on failure. For "7F" the value goes
// from 7 to 0x70 and then to 0x7F.
bool ParseHexByte(const std::string& word, std::uint8_t& out) {
  if (word.size() != 2) return false;
  unsigned value = 0;
  for (char c : word) {
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<unsigned>(c - 'a' + 10);
    else
      return false;
  }
  out = static_cast<std::uint8_t>(value);
  return true;
}

bool ParseInt(const std::string& word, long long low, long long high, long long& out) {
  if (word.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old value would look like a
  // failure here. The test of *end refuses a word with a tail, such as "12x".
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace

std::string StateText(const DeviceMemory& m) {
  std::string out = std::string(Header) + "\n";
  char line[128];
  std::snprintf(line, sizeof line, "clockset %d\n", m.ClockSet ? 1 : 0);
  out += line;
  out += "basehouse " + HexBytes(&m.BaseHouse, 1) + "\n";
  // Day bits, time of day, and the host time (seconds since the epoch) it was read at.
  std::snprintf(line, sizeof line, "clock %02X %02d:%02d %.3f\n", m.ClockDayBits,
                m.ClockMinuteOfDay / 60, m.ClockMinuteOfDay % 60, m.ClockReference);
  out += line;
  std::snprintf(line, sizeof line, "checked %" PRId64 "\n", m.CheckedMinute);
  out += line;
  for (std::size_t n = 0; n < m.Slots.size(); ++n) {
    // A first byte of 0xFF marks a free slot; its other seven bytes are not kept.
    if (m.Slots[n][0] == 0xFF) continue;
    out += "slot " + std::to_string(n) + " " + HexBytes(m.Slots[n].data(), 8) + "\n";
  }
  // The graphics memory in blocks of 8, those not all 0.
  for (std::size_t at = 0; at < m.Graphics.size(); at += 8) {
    const auto* block = m.Graphics.data() + at;
    if (std::all_of(block, block + 8, [](std::uint8_t b) { return b == 0; })) continue;
    // The number is the device address and not the offset: the block at offset 8 is written as
    // 1032.
    out += "graphics " + std::to_string(GraphicsStart + at) + " " + HexBytes(block, 8) + "\n";
  }
  return out;
}

// Fills a local memory and copies it out at the very end, so a failure at any line leaves the
// caller's memory as it was. After the header the lines may come in any order, and a repeated one
// replaces the earlier.
bool ParseState(const std::string& text, DeviceMemory& memory, std::string& error, double now) {
  DeviceMemory m;
  bool clockSeen = false, checkedSeen = false;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool headerSeen = false;
  while (std::getline(in, line)) {
    ++number;
    // A file with CRLF line ends would otherwise fail the header comparison, which looks at the
    // whole line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty() || w[0][0] == '#') continue;
    // Returns false so that a caller can report and leave in one statement. The number counts
    // blank and comment lines too, as an editor does.
    const auto fail = [&](const char* what) {
      error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    if (!headerSeen) {
      if (line != Header) return fail("not a cp290sim state file");
      headerSeen = true;
      continue;
    }
    long long value = 0;
    if (w[0] == "clockset") {
      if (w.size() != 2 || !ParseInt(w[1], 0, 1, value)) return fail("clockset is 0 or 1");
      m.ClockSet = value == 1;
    } else if (w[0] == "basehouse") {
      if (w.size() != 2 || !ParseHexByte(w[1], m.BaseHouse)) return fail("bad basehouse");
    } else if (w[0] == "clock") {
      long long hour = 0, minute = 0;
      char* end = nullptr;
      // The order of these tests matters: the word count comes before any indexing, and the length
      // of 5 before the colon is looked at. "7:05" is refused and "07:05" gives 425.
      if (w.size() != 4 || !ParseHexByte(w[1], m.ClockDayBits) || w[2].size() != 5 ||
          w[2][2] != ':' || !ParseInt(w[2].substr(0, 2), 0, 23, hour) ||
          !ParseInt(w[2].substr(3, 2), 0, 59, minute)) {
        return fail("clock is DAYBITS HH:MM REFERENCE");
      }
      errno = 0;
      const double reference = std::strtod(w[3].c_str(), &end);
      // Written as a negated range so that NaN, which strtod accepts as a word, is refused as
      // well: its comparisons are false.
      if (errno != 0 || *end != '\0' || !(reference > -1e15 && reference < 1e15)) {
        return fail("bad clock reference");
      }
      m.ClockMinuteOfDay = static_cast<int>(hour * 60 + minute);
      m.ClockReference = reference;
      clockSeen = true;
    } else if (w[0] == "checked") {
      if (w.size() != 2 || !ParseInt(w[1], -1000000000000LL, 1000000000000LL, value)) {
        return fail("bad checked minute");
      }
      m.CheckedMinute = value;
      checkedSeen = true;
    } else if (w[0] == "slot") {
      if (w.size() != 10 || !ParseInt(w[1], 0, 127, value)) return fail("slot is N and 8 bytes");
      auto& slot = m.Slots[static_cast<std::size_t>(value)];
      for (std::size_t i = 0; i < 8; ++i) {
        if (!ParseHexByte(w[i + 2], slot[i])) return fail("slot bytes are 2 hex digits");
      }
    } else if (w[0] == "graphics") {
      // The address need not be a multiple of 8. The highest, 2040, gives offset 1016, and its 8
      // bytes end exactly at the end of the graphics memory.
      if (w.size() != 10 ||
          !ParseInt(w[1], GraphicsStart, GraphicsStart + GraphicsSize - 8, value)) {
        return fail("graphics is ADDRESS (1024..2040) and 8 bytes");
      }
      auto* block = m.Graphics.data() + (value - GraphicsStart);
      for (std::size_t i = 0; i < 8; ++i) {
        if (!ParseHexByte(w[i + 2], block[i])) return fail("graphics bytes are 2 hex digits");
      }
    } else {
      return fail("unknown key");
    }
  }
  // Also reached by a file that holds nothing but blank lines and comments.
  if (!headerSeen) {
    error = "empty state file";
    return false;
  }
  if (!clockSeen) {
    // A file written by hand without a clock: the clock starts at the host's local time
    // (the day too), and events already past today do not run.
    const auto t = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&t, &local);
    m.ClockMinuteOfDay = local.tm_hour * 60 + local.tm_min;
    // tm_wday counts from Sunday as 0, while bit 0 here is Monday: Wednesday is 3, gives (3 + 6) %
    // 7 = 2 and so 0x04, and Sunday gives 0x40.
    m.ClockDayBits = static_cast<std::uint8_t>(1u << ((local.tm_wday + 6) % 7));
    // Moved back to the start of the minute, as ClockMinuteOfDay holds no seconds. At 07:05:30 the
    // minute is 425 and the reference lies 30 s earlier.
    m.ClockReference = now - local.tm_sec;
    if (!checkedSeen) m.CheckedMinute = m.ClockMinuteOfDay;
  }
  memory = m;
  return true;
}

// A file that does not exist returns false like other failures, with error filled in, but also
// sets missing, so the caller can tell it from one that cannot be read or parsed.
bool LoadStateFile(const std::string& path, DeviceMemory& memory, bool& missing, std::string& error,
                   double now) {
  missing = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    missing = errno == ENOENT;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = path + ": read failed";
    return false;
  }
  if (!ParseState(text.str(), memory, error, now)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// Writes the text beside the target and renames it over the old file, so a reader finds either the
// old state or the new one and not half of it. A failure on the way leaves the old file in place.
bool SaveStateFile(const std::string& path, const DeviceMemory& memory, std::string& error) {
  const std::string temp = path + ".tmp";
  const std::string text = StateText(memory);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = temp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can still report a write error, so it comes first, and the rename is not tried if it
  // fails.
  if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace kestrel::sim
