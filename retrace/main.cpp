/*
 * Entry point that connects the real console, keyboard, pacer and serial ports to RunRetrace and
 * returns its result as the exit code. The work sits in a callback given to ProgramMain along with
 * the usage text. The upload is handed over as a function, so no serial port is opened here before
 * RunRetrace runs.
 */
#include "cp290/serial_link.h"
#include "cp290/upload.h"
#include "hubwire/client.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pacer.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/run_end.h"
#include "platform/serial.h"
#include "retrace/retrace.h"
#include "settings/settings.h"

namespace {

constexpr std::string_view Usage =
    "usage: retrace\n"
    "  Asks for the serial port of the CP290, reads the CP290's timer events and writes\n"
    "  them as a schedule, GENX10.PGM, in the current directory, named from X10.DAT.\n";

// The link is declared after the port it uses and so is destroyed before it. Both last for one
// call; a further upload starts with a new SerialPort.
kestrel::UploadResult UploadFrom(const std::string& device, kestrel::EventTable& table) {
  kestrel::platform::SerialPort port;
  const auto link = kestrel::OpenCp290Link(port, device, "retrace", kestrel::TerminalNotice);
  return kestrel::UploadEvents(*link, table);
}

}  // namespace

int main(int argc, char** argv) {
  return kestrel::platform::ProgramMain(
      argc, argv, "retrace", Usage,
      [](const std::vector<std::string>&) {
        // Checked first, so that a bad delay scale ends the run before the console, keyboard and
        // pacer are made.
        if (const std::string problem = kestrel::platform::DelayScaleProblem(); !problem.empty()) {
          throw kestrel::RunEnd{kestrel::Exit::BadOptions, problem};
        }
        const auto console = kestrel::platform::MakeStdoutConsole();
        const auto keyboard = kestrel::platform::MakeStdinKeyboard();
        const auto pacer = kestrel::platform::MakeTerminalPacer();
        // The console, keyboard and pacer are declared before env and therefore outlive it.
        kestrel::retrace::RetraceEnvironment env{*console,   *keyboard,
                                                 *pacer,     kestrel::retrace::SystemPorts(),
                                                 UploadFrom, kestrel::retrace::LocateModuleFile(),
                                                 ""};
        // An unreadable settings file does not stop the run; the question then starts at COM1.
        env.FirstPort = kestrel::retrace::PortFromSettings(kestrel::platform::ProgramDirectory() +
                                                           kestrel::SettingsFileName);
        // Whatever ends the run, the shell's prompt (or a last message) starts below the
        // screen's text.
        int code = 0;
        try {
          code = kestrel::retrace::RunRetrace(env);
        } catch (...) {
          console->MoveBelowOutput();
          // Rethrows the same exception, so a RunEnd keeps its exit code and message.
          throw;
        }
        console->MoveBelowOutput();
        return code;
      },
      // retrace takes no arguments: a help or version word answers wherever it stands.
      kestrel::platform::InfoWords::Anywhere);
}
