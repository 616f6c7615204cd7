// Serving the simulated CP290 on a pseudo-terminal, one program after another.
#pragma once

#include <string>

#include "cp290sim/device.h"
#include "cp290sim/options.h"

namespace kestrel::sim {

// Opens the pseudo-terminal, prints its device path on the first line of standard output
// and serves until SIGTERM, SIGINT or --exit-after. `device` starts from the loaded memory;
// every change is written to options.StateFile when one is given. Returns the exit code;
// a failure to set up writes one line to standard error.
int Serve(const SimOptions& options, double delayScale, Device& device);

}  // namespace kestrel::sim
