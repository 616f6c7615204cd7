#include "platform/program.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/exe_trailer.h"
#include "platform/run_end.h"

namespace kestrel::platform {

bool ExecutableIntact() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  if (!in) return false;
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return TrailerValid(image);
}

int ProgramMain(int argc, char** argv, std::string_view name, std::string_view usage,
                const std::function<int(const std::vector<std::string>&)>& body) {
  if (!ExecutableIntact()) {
    std::fputs("Internal Failure\n", stdout);
    return 0;
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "--help") {
    std::cout << usage;
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::cout << name << " " << KestrelVersion << "\n";
    return 0;
  }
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
