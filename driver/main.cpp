// kestrel: compiles a schedule and loads it into the X10 CP290.
#include "driver/kestrel.h"
#include "driver/modes.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  static const std::string usage = kestrel::KestrelUsage();
  return kestrel::platform::ProgramMain(argc, argv, "kestrel", usage, kestrel::KestrelMain);
}
