#include "platform/program.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

#include "platform/exe_trailer.h"
#include "platform/interrupt.h"
#include "platform/run_end.h"

namespace kestrel::platform {

bool ExecutableIntact() {
  // Read in large blocks (byte by byte, a sanitizer build spends a second on its own
  // image), but not in one piece: the check must not cost the program's size in memory.
  std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamsize size = in.tellg();
  if (size < static_cast<std::streamsize>(TrailerSize)) return false;
  in.seekg(0);
  constexpr std::streamsize BlockSize = 1 << 20;
  std::string block(static_cast<std::size_t>(BlockSize), '\0');
  std::uint32_t crc = 0;
  for (std::streamsize left = size - static_cast<std::streamsize>(TrailerSize); left > 0;) {
    const std::streamsize n = left < BlockSize ? left : BlockSize;
    if (!in.read(block.data(), n)) return false;
    crc = Crc32(std::string_view(block.data(), static_cast<std::size_t>(n)), crc);
    left -= n;
  }
  std::string trailer(TrailerSize, '\0');
  if (!in.read(trailer.data(), static_cast<std::streamsize>(TrailerSize))) return false;
  return TrailerMatches(trailer, crc);
}

int AnswerHelp(std::string_view usage) {
  std::cout << usage;
  return 0;
}

int AnswerVersion(std::string_view name) {
  std::cout << name << " " << KestrelVersion << "\n";
  return 0;
}

InfoRequest InfoRequestOf(std::string_view argument) {
  if (argument == "--help") return InfoRequest::Help;
  if (argument == "--version") return InfoRequest::Version;
  if (argument.size() != 2 || (argument[0] != '-' && argument[0] != '/')) return InfoRequest::None;
  switch (argument[1]) {
    case 'h':
    case 'H':
    case '?':
      return InfoRequest::Help;
    case 'v':
    case 'V':
      return InfoRequest::Version;
    default:
      return InfoRequest::None;
  }
}

int ProgramMain(int argc, char** argv, std::string_view name, std::string_view usage,
                const std::function<int(const std::vector<std::string>&)>& body, InfoWords where) {
  if (!ExecutableIntact()) {
    std::fputs("Internal Failure\n", stdout);
    std::fflush(stdout);
    // Run no more of a damaged image: the exit handlers and static destructors may need
    // symbols whose names the damage hit, and the exit code would then be the loader's.
    std::_Exit(0);
  }
  // A log that output is redirected to keeps every line written before whatever ends the run.
  if (isatty(fileno(stdout)) == 0) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  InstallStopSignals();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::size_t looked =
      where == InfoWords::First ? std::min<std::size_t>(args.size(), 1) : args.size();
  for (std::size_t i = 0; i < looked; ++i) {
    const InfoRequest request = InfoRequestOf(args[i]);
    if (request == InfoRequest::Help) return AnswerHelp(usage);
    if (request == InfoRequest::Version) return AnswerVersion(name);
  }
  try {
    const int code = body(args);
    std::cout.flush();
    std::fflush(stdout);
    // A closed output pipe met at the last writes, after the run's last check for a signal:
    // the output is lost as surely as after an earlier write, and the exit code says so.
    if (code == Exit::Done && PendingSignal() == SIGPIPE) return Exit::Signal + SIGPIPE;
    return code;
  } catch (const RunEnd& end) {
    if (!end.message.empty()) std::cout << end.message << "\n";
    std::cout.flush();
    std::fflush(stdout);
    return end.exitCode;
  }
}

}  // namespace kestrel::platform
