#include "platform/program.h"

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

int ProgramMain(int argc, char** argv, std::string_view name, std::string_view usage,
                const std::function<int(const std::vector<std::string>&)>& body) {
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
  if (!args.empty() && args[0] == "--help") return AnswerHelp(usage);
  if (!args.empty() && args[0] == "--version") return AnswerVersion(name);
  try {
    const int code = body(args);
    std::cout.flush();
    std::fflush(stdout);
    return code;
  } catch (const RunEnd& end) {
    if (!end.message.empty()) std::cout << end.message << "\n";
    std::cout.flush();
    std::fflush(stdout);
    return end.exitCode;
  }
}

}  // namespace kestrel::platform
