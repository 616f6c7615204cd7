#include "platform/clock.h"
#include "platform/console.h"
#include "platform/pacer.h"
#include "platform/program.h"
#include "timetest/timetest.h"

namespace {

constexpr std::string_view Usage =
    "usage: timetest [/window] spec ...\n"
    "  spec:   [ordinal | LAST] [weekday [IN month] | month day] time\n"
    "  window: a time, 0:15 unless given; applies to the specs after it\n"
    "Ends with the number of the first spec that matches the current date and time,\n"
    "0 when none does or an argument is wrong.\n";

}  // namespace

int main(int argc, char** argv) {
  return kestrel::platform::ProgramMain(
      argc, argv, "timetest", Usage,
      [](const std::vector<std::string>& args) {
        const auto now = kestrel::platform::MakeSystemClock()->Now();
        const auto console = kestrel::platform::MakeStdoutConsole();
        const auto pacer = kestrel::platform::MakeTerminalPacer();
        return kestrel::timetest::RunTimeTest(args, now, *console, *pacer);
      },
      // None of the help and version words can be read as a time, a name or a window, so
      // wherever they stand they would only end the test with an error line.
      kestrel::platform::InfoWords::Anywhere);
}
