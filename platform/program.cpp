#include "platform/program.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exe_trailer.h"
#include "platform/interrupt.h"
#include "platform/run_end.h"

namespace kestrel::platform {

bool ExecutableIntact() {
  // Read with read(2) in blocks of 64 KiB into a buffer that is not cleared first: the check
  // costs what reading the image costs, and not the program's size in memory.
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(TrailerSize)) {
    ::close(fd);
    return false;
  }
  constexpr std::size_t BlockSize = 64 * 1024;
  const std::unique_ptr<char[]> block(new char[BlockSize]);
  // Reads exactly `size` bytes; false at an error or an early end.
  const auto readFully = [fd](char* into, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::read(fd, into, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      into += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  std::uint32_t crc = 0;
  bool ok = true;
  for (auto left = static_cast<std::size_t>(info.st_size) - TrailerSize; ok && left > 0;) {
    const std::size_t n = std::min(left, BlockSize);
    ok = readFully(block.get(), n);
    if (ok) crc = Crc32(std::string_view(block.get(), n), crc);
    left -= n;
  }
  char trailer[TrailerSize];
  ok = ok && readFully(trailer, TrailerSize);
  ::close(fd);
  return ok && TrailerMatches(std::string_view(trailer, TrailerSize), crc);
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
