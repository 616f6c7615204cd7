// Placeholder entry point; replaced by the program itself.
#include "platform/program.h"

int main(int argc, char** argv) {
  return kestrel::platform::ProgramMain(argc, argv, "kestrel", "usage: kestrel\n",
                                        [](const std::vector<std::string>&) { return 0; });
}
