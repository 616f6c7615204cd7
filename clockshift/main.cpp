#include <iostream>

#include "clockshift/clockshift.h"
#include "platform/clock.h"
#include "platform/program.h"

namespace {

constexpr std::string_view Usage =
    "usage: clockshift ON | OFF\n"
    "  ON moves the clock one hour forward, OFF one hour back; the date never changes.\n"
    "  Between 23:00 and 0:59 a shift that would cross midnight leaves the clock alone;\n"
    "  any other word leaves it alone too. Exit code 1 when the system refuses the setting.\n";

}  // namespace

// Only the first word counts, so only a first word of help or version answers; it sets no
// clock.
int main(int argc, char** argv) {
  return kestrel::platform::ProgramMain(
      argc, argv, "clockshift", Usage, [](const std::vector<std::string>& args) {
        return kestrel::clockshift::ShiftClock(args, *kestrel::platform::MakeSystemClock(),
                                               std::cerr);
      });
}
