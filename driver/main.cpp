// kestrel: compiles a schedule and loads it into the X10 CP290.
#include "driver/kestrel.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  return kestrel::platform::ProgramMain(argc, argv, "kestrel", kestrel::KestrelUsage,
                                        kestrel::KestrelMain);
}
