// kestrel's main sequence.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

// The whole run, from the banner to the exit code; `words` are the arguments.
int KestrelMain(const std::vector<std::string>& words);

}  // namespace kestrel
