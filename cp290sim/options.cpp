/*
 * Turns text into settings and commands for the simulator: the argument list fills a SimOptions,
 * and a line of the control FIFO becomes a ControlCommand. Both paths share the same number
 * parsers, which check a text in full and against a range before handing out a value. Failures
 * come back as false with a message in `error`; nothing here prints or exits, and main.cpp puts
 * the usage text after a command-line error. Neither path keeps state between calls.
 */
#include "cp290sim/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cp290/tables.h"

namespace kestrel::sim {

// The ranges and defaults quoted here are plain text, separate from the limits in ParseSimOptions
// and ParseControlLine and the initial values in SimOptions, so a change to one needs the other.
// ParseSimOptions has no branch for --help or --version and would reject them as unknown.
const char* const SimUsage =
    "usage: cp290sim [options]\n"
    "A simulated X10 CP290 on a pseudo-terminal. Prints the terminal's device path on the\n"
    "first line of standard output and serves one program after another on it until\n"
    "SIGTERM or SIGINT.\n"
    "\n"
    "  --state FILE         keep the device memory in FILE (created cold when missing)\n"
    "  --show               with --state: print the memory as a table and exit\n"
    "  --cold               start cold: empty memory, base house A, clock not set\n"
    "  --log FILE           append power-line traffic (\"DATE HH:MM ADDRESS COMMAND\") and\n"
    "                       each frame received (\"# ...\") to FILE\n"
    "  --log-times          start each line of the log with the host's time as the line\n"
    "                       is written, in seconds since the epoch (\"1766275200.125 \")\n"
    "  --link PATH          also make PATH a symbolic link to the device\n"
    "  --wire FILE          append every byte received from the program to FILE, raw\n"
    "  --control FIFO       make FIFO and take commands from it, one a line: \"run SLOT\"\n"
    "                       carries out the event in SLOT now; \"press C3 ON\" (ON, OFF,\n"
    "                       FADE, DIM L, BRIGHT L; L the level 0..15) is a command from the\n"
    "                       front buttons; \"garbage N\" sends N bytes of noise (1..4096)\n"
    "  --exit-after SECONDS end after this many seconds (0..86400)\n"
    "  --report-delay MS    report a command MS after it went out (a direct command's\n"
    "                       after its acknowledgement; 0..60000, default 900); until\n"
    "                       the report has been sent, frames are lost\n"
    "  --min-sync N         answer a frame only after a run of at least N 0xFF bytes\n"
    "                       (1..100, default 5, as a real CP290)\n"
    "\n"
    "Faults:\n"
    "  --no-answer          never answer anything, carry out nothing\n"
    "  --answer-after N     leave the first N clock requests unanswered (0..1000000)\n"
    "  --drop-acks N        carry out the next N frames of commands 0..3 but send no\n"
    "                       acknowledgement (0..1000000)\n"
    "  --bad-upload-checksum  send a wrong checksum at the end of each upload\n"
    "  --short-upload       cut each upload reply off after 3 slots\n"
    "  --status S           report status byte S (0..255) in place of the real one\n"
    "  --latency MS         wait MS before each answer (0..60000)\n"
    "  --extra-ack-byte     send one byte more after each acknowledgement's status\n"
    "  --no-report          send no report when a command has gone out on the power line\n"
    "\n"
    "Times in milliseconds, and the pace of 600 baud (16.7 ms a byte), are multiplied by\n"
    "$KESTREL_DELAY_SCALE (default 1).\n"
    "  --help, --version\n";

namespace {

// Leaves `out` untouched on failure. strtod reports overflow only through errno, hence the reset
// beforehand, and `*end` must be the terminator, so "5x" fails. The isfinite test is what stops
// "nan", for which both range comparisons are false.
bool ParseNumber(const std::string& text, double low, double high, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

// Goes through double, so "1e3" is accepted as 1000 and "5.0" as 5, while "2.5" fails the floor
// test.
bool ParseWhole(const std::string& text, long low, long high, long& out) {
  double value = 0;
  if (!ParseNumber(text, static_cast<double>(low), static_cast<double>(high), value) ||
      value != std::floor(value)) {
    return false;
  }
  out = static_cast<long>(value);
  return true;
}

}  // namespace

// Stops at the first bad argument, with the options before it already stored, so `options` is
// usable only after true. Fields not named keep the caller's values, and the last of a repeated
// value option wins.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options,
                     std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves `i` onto the value, so the loop's own increment then steps past it. `arg` still refers
    // to the option, which keeps its name in the messages. The next argument is taken whatever it
    // looks like: "--log --cold" logs to a file named "--cold".
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    const auto number = [&](double low, double high, double& out) {
      if (!value(v)) return false;
      if (!ParseNumber(v, low, high, out)) {
        error = arg + ": not a number in the range: " + v;
        return false;
      }
      return true;
    };
    const auto whole = [&](long low, long high, long& out) {
      if (!value(v)) return false;
      if (!ParseWhole(v, low, high, out)) {
        error = arg + ": not a whole number in the range: " + v;
        return false;
      }
      return true;
    };
    bool ok = true;
    long n = 0;
    if (arg == "--state")
      ok = value(options.StateFile);
    else if (arg == "--log")
      ok = value(options.LogFile);
    else if (arg == "--link")
      ok = value(options.Link);
    else if (arg == "--wire")
      ok = value(options.WireFile);
    else if (arg == "--control")
      ok = value(options.Control);
    else if (arg == "--log-times")
      options.LogTimes = true;
    else if (arg == "--cold")
      options.Cold = true;
    else if (arg == "--show")
      options.Show = true;
    else if (arg == "--exit-after")
      ok = number(0, 86400, options.ExitAfter);
    else if (arg == "--report-delay")
      ok = number(0, 60000, options.ReportDelayMs);
    else if (arg == "--latency")
      ok = number(0, 60000, options.LatencyMs);
    else if (arg == "--no-answer")
      options.DeviceFaults.NoAnswer = true;
    else if (arg == "--answer-after")
      ok = whole(0, 1000000, options.DeviceFaults.AnswerAfter);
    else if (arg == "--drop-acks")
      ok = whole(0, 1000000, options.DeviceFaults.DropAcks);
    else if (arg == "--bad-upload-checksum")
      options.DeviceFaults.BadUploadChecksum = true;
    else if (arg == "--short-upload")
      options.DeviceFaults.ShortUpload = true;
    else if (arg == "--extra-ack-byte")
      options.DeviceFaults.ExtraAckByte = true;
    else if (arg == "--no-report")
      options.DeviceFaults.NoReport = true;
    else if (arg == "--min-sync") {
      // `n` bridges the long that ParseWhole writes and the int field. On failure it is still 0
      // and gets stored, but the check after the chain returns false.
      ok = whole(1, 100, n);
      options.MinSync = static_cast<int>(n);
    } else if (arg == "--status") {
      ok = whole(0, 255, n);
      options.DeviceFaults.Status = static_cast<int>(n);
    } else {
      error = "unknown option: " + arg;
      ok = false;
    }
    if (!ok) return false;
  }
  // Tested after the loop so that --show and --state may come in either order.
  if (options.Show && options.StateFile.empty()) {
    error = "--show needs --state FILE";
    return false;
  }
  return true;
}

// Accepts any letter case and any run of blanks, tabs or carriage returns between words.
bool ParseControlLine(const std::string& line, ControlCommand& command, std::string& error) {
  std::vector<std::string> words;
  std::string word;
  // The added blank ends the last word, so no flush is needed after the loop.
  for (char c : line + " ") {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
  }
  long n = 0;
  // A rejected line leaves this default, which reads as Run of slot 0, so callers must check the
  // result before acting on it.
  command = ControlCommand{};
  if (words.size() == 2 && words[0] == "RUN" && ParseWhole(words[1], 0, 127, n)) {
    command.What = ControlCommand::Kind::Run;
    command.Slot = static_cast<int>(n);
    return true;
  }
  if (words.size() == 2 && words[0] == "GARBAGE" && ParseWhole(words[1], 1, 4096, n)) {
    command.What = ControlCommand::Kind::Garbage;
    command.Count = static_cast<int>(n);
    return true;
  }
  if ((words.size() == 3 || words.size() == 4) && words[0] == "PRESS") {
    const std::string& address = words[1];
    long unit = 0;
    const std::string& f = words[2];
    // 0 marks an unknown word and is refused below; the other values are the low nibble of
    // FunctionLevel.
    const int function = f == "ON"       ? 2
                         : f == "OFF"    ? 3
                         : f == "FADE"   ? 4
                         : f == "DIM"    ? 5
                         : f == "BRIGHT" ? 6
                                         : 0;
    const bool needsLevel = function == 5 || function == 6;
    long level = 0;
    // The order matters: the word count is compared before words[3] is read, so "press A1 dim"
    // fails without reaching past the end. A level after ON, OFF or FADE is refused too. The
    // letter check keeps the table index within 0..15.
    if (address.size() >= 2 && address[0] >= 'A' && address[0] <= 'P' &&
        ParseWhole(address.substr(1), 1, 16, unit) && function != 0 &&
        (words.size() == 4) == needsLevel && (!needsLevel || ParseWhole(words[3], 0, 15, level))) {
      command.What = ControlCommand::Kind::Press;
      command.House = kestrel::HouseCodeTable[static_cast<std::size_t>(address[0] - 'A')];
      command.Units = kestrel::UnitBit(static_cast<int>(unit));
      // Level in the high nibble, function in the low: "DIM 8" gives 8 << 4 | 5 = 0x85. Without a
      // level the high nibble is 0, so ON gives 0x02.
      command.FunctionLevel = static_cast<std::uint8_t>(level << 4 | function);
      return true;
    }
  }
  error = "not a command: " + line;
  return false;
}

}  // namespace kestrel::sim
