// cp290sim: a simulated X10 CP290 on a pseudo-terminal, for trying and testing the suite
// without the hardware.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cp290sim/device.h"
#include "cp290sim/options.h"
#include "cp290sim/server.h"
#include "cp290sim/state.h"
#include "platform/pacer.h"
#include "platform/program.h"
#include "platform/run_end.h"

namespace {

// The exit code of a command line the simulator cannot use.
constexpr int UsageError = 2;

double HostNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

int SimMain(const std::vector<std::string>& args) {
  using namespace kestrel::sim;
  SimOptions options;
  std::string error;
  if (!ParseSimOptions(args, options, error)) {
    throw kestrel::RunEnd{UsageError, "cp290sim: " + error + "\n" + SimUsage};
  }
  if (const std::string problem = kestrel::platform::DelayScaleProblem(); !problem.empty()) {
    throw kestrel::RunEnd{UsageError, "cp290sim: " + problem};
  }
  const double now = HostNow();
  DeviceMemory memory;
  memory.Clear(now);
  bool fresh = true;
  if (!options.StateFile.empty() && !options.Cold) {
    bool missing = false;
    if (LoadStateFile(options.StateFile, memory, missing, error, now)) {
      fresh = false;
    } else if (!missing || options.Show) {
      throw kestrel::RunEnd{UsageError, "cp290sim: " + error};
    }
  }
  if (options.Show) {
    std::fputs(ShowMemory(memory, now).c_str(), stdout);
    return 0;
  }
  if (fresh && !options.StateFile.empty() && !SaveStateFile(options.StateFile, memory, error)) {
    throw kestrel::RunEnd{UsageError, "cp290sim: " + error};
  }
  Device device(memory, options.DeviceFaults);
  return Serve(options, kestrel::platform::DelayScale(), device);
}

}  // namespace

int main(int argc, char** argv) {
  // No option of the simulator looks like "-h" or "/?", so these answer wherever they stand.
  return kestrel::platform::ProgramMain(argc, argv, "cp290sim", kestrel::sim::SimUsage, SimMain,
                                        kestrel::platform::InfoWords::Anywhere);
}
