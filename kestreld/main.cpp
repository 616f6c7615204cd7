// kestreld: the hub that owns the CP290's serial port and serves every other program.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "cp290/serial_link.h"
#include "hubwire/socket_path.h"
#include "kestreld/bridges.h"
#include "kestreld/hub.h"
#include "kestreld/hub_settings.h"
#include "kestreld/web_auth.h"
#include "platform/pacer.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/result.h"
#include "platform/run_end.h"
#include "platform/socket.h"

namespace {

// The errors for wrong options append this text to their own message, and main hands it to
// ProgramMain as well.
constexpr std::string_view Usage =
    "usage: kestreld [--foreground] [--hold-limit SECONDS] | --hash-password [USER]\n"
    "  The hub of the CP290: keeps its serial port open, relays for kestrel and retrace,\n"
    "  logs what the house does and keeps each module's state.\n"
    "  --foreground  stay attached to the terminal (messages on standard error); without\n"
    "                it kestreld goes to the background once its socket listens, unless\n"
    "                systemd runs it\n"
    "  --hold-limit SECONDS  a run that holds the CP290's line and says nothing for this\n"
    "                long (default 120, at least 1) loses the line to the next\n"
    "  Socket: $KESTREL_SOCKET, else $RUNTIME_DIRECTORY/kestreld.sock (the service's\n"
    "  /run/kestrel), else $XDG_RUNTIME_DIR/kestrel/kestreld.sock.\n"
    "  --hash-password [USER]  read a password (twice at a terminal) and print the\n"
    "                line of the web page's password file for USER (default: the\n"
    "                user running it); the password itself is never shown\n"
    "  SIGHUP reads X10.DAT again; SIGTERM ends it.\n";

// Gets the path to listen on in three steps: choose a place, create its directory if it names one,
// and warn when kestrel and retrace would not find it. Only the first two can fail; after the
// warning the hub still starts at that path.
kestrel::Result<std::string> SocketPath() {
  const std::optional<kestrel::hubwire::SocketPlace> place = kestrel::hubwire::ListenPlace();
  if (!place) {
    return kestrel::Error{
        kestrel::Exit::Failed,
        "kestreld: no place for the socket: set KESTREL_SOCKET or XDG_RUNTIME_DIR"};
  }
  if (!place->Directory.empty()) {
    // An empty string from MakeSocketDirectory means success; any other text becomes the reason
    // the hub does not start.
    if (std::string error = kestrel::platform::MakeSocketDirectory(place->Directory, 0755);
        !error.empty()) {
      return kestrel::Error{kestrel::Exit::Failed, "kestreld: " + error};
    }
  }
  if (!kestrel::hubwire::ClientsLookAt(place->Path)) {
    std::fprintf(stderr,
                 "kestreld: kestrel and retrace do not look for the hub at %s; set "
                 "KESTREL_SOCKET to it for them\n",
                 place->Path.c_str());
  }
  return place->Path;
}

// Into the background: the parent ends once the child listens.
kestrel::Result<> Detach() {
  // A fork carries over only the calling thread, so this has to run before anything starts a
  // thread the hub needs, such as the one MqttBridge starts in its constructor.
  const pid_t child = ::fork();
  if (child < 0)
    return kestrel::Error{kestrel::Exit::Failed, "kestreld: cannot go to the background"};
  // _Exit skips destructors, exit handlers and stream flushing, so the parent does not tear down
  // the Hub object that the child goes on using.
  if (child > 0) std::_Exit(0);
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // If /dev/null cannot be opened, the three standard streams stay as they were and the hub goes
  // on.
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  return {};
}

// One line of standard input, not echoed when it is a terminal.
std::optional<std::string> ReadSecretLine(const char* prompt) {
  const bool terminal = ::isatty(0);
  termios saved{};
  if (terminal) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    ::tcgetattr(0, &saved);
    // A copy is changed so that the saved settings can be put back after the line is read.
    // TCSAFLUSH also discards input typed before the switch, which would otherwise count as part
    // of the password.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool got = false;
  for (int c; (c = std::getchar()) != EOF;) {
    // Tells an empty line from the end of input: a bare newline gives an empty string, while EOF
    // with nothing before it gives nullopt.
    got = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
    if (line.size() > 1024) break;
  }
  if (terminal) {
    ::tcsetattr(0, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!got) return std::nullopt;
  return line;
}

// --hash-password [USER]: the password file's line "USER:HASH" on standard output.
int HashPasswordMain(const std::vector<std::string>& args) {
  // args[0] is the option itself, so two entries mean that a user was named. A colon in the name
  // would blur where USER ends in the line "USER:HASH".
  if (args.size() > 2 ||
      (args.size() == 2 &&
       (args[1].empty() || args[1].find(':') != std::string::npos || args[1].front() == '-'))) {
    kestrel::EndRun(
        {kestrel::Exit::UsageError,
         "kestreld: --hash-password takes one user name (without \":\")\n" + std::string(Usage)});
  }
  std::string user = args.size() == 2 ? args[1] : "";
  if (user.empty()) {
    const passwd* me = ::getpwuid(::geteuid());
    user = me ? me->pw_name : "kestrel";
  }
  const std::optional<std::string> password = ReadSecretLine("Password: ");
  if (!password || password->empty()) {
    kestrel::EndRun({kestrel::Exit::UsageError, "kestreld: no password given"});
  }
  // The password is asked for again only at a terminal, where the typing cannot be seen; from a
  // pipe one line is enough.
  if (::isatty(0)) {
    const std::optional<std::string> again = ReadSecretLine("The same password again: ");
    if (!again || *again != *password) {
      kestrel::EndRun({kestrel::Exit::UsageError, "kestreld: the passwords differ"});
    }
  }
  const std::string hash = kestrel::hub::HashPassword(*password);
  if (hash.empty()) {
    kestrel::EndRun({kestrel::Exit::Failed, "kestreld: the password cannot be hashed"});
  }
  std::printf("%s:%s\n", user.c_str(), hash.c_str());
  return 0;
}

// The options of the hub itself: --foreground, --hold-limit SECONDS.
struct HubArgs {
  bool Foreground = false;
  int HoldLimitMs = 120000;
};

HubArgs ReadHubArgs(const std::vector<std::string>& args) {
  HubArgs read;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--foreground" || arg == "-f") {
      read.Foreground = true;
    } else if (arg == "--hold-limit") {
      const std::string value = i + 1 < args.size() ? args[++i] : "";
      // Six digits at most keep both stoi and the product below within an int: 999999 seconds
      // become 999999000 ms, under the limit of 2147483647. A sign, a space or a missing value
      // fails the test too.
      const bool digits = !value.empty() && value.size() <= 6 &&
                          value.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || std::stoi(value) < 1) {
        kestrel::EndRun({kestrel::Exit::UsageError,
                         "kestreld: --hold-limit takes a whole number of seconds from 1 up\n" +
                             std::string(Usage)});
      }
      read.HoldLimitMs = std::stoi(value) * 1000;
    } else {
      kestrel::EndRun({kestrel::Exit::UsageError,
                       "kestreld: unknown option: " + arg + "\n" + std::string(Usage)});
    }
  }
  return read;
}

int HubMain(const std::vector<std::string>& args) {
  // Recognised only as the first argument; anywhere else ReadHubArgs ends the run with it as an
  // unknown option. It branches off before the settings are read, so hashing a password does not
  // depend on them.
  if (!args.empty() && args[0] == "--hash-password") return HashPasswordMain(args);
  const HubArgs hubArgs = ReadHubArgs(args);
  const bool foreground = hubArgs.Foreground;
  const int holdLimitMs = hubArgs.HoldLimitMs;
  if (const std::string problem = kestrel::platform::DelayScaleProblem(); !problem.empty()) {
    kestrel::EndRun({kestrel::Exit::UsageError, "kestreld: " + problem});
  }
  const kestrel::hub::HubSettings settings = kestrel::OrEnd(kestrel::hub::ReadHubSettings());
  for (const std::string& warning : settings.Warnings)
    std::fprintf(stderr, "kestreld: %s\n", warning.c_str());
  kestrel::hub::HubOptions options;
  options.Device = settings.Device;
  options.SocketPath = kestrel::OrEnd(SocketPath());
  options.HolderSilenceMs = holdLimitMs;
  // The wait follows the delay scale but does not fall below 50 ms: a scale of 1 gives 3000 ms,
  // while 0.01 would give 30 and becomes 50.
  options.RetryMs = std::max(50, static_cast<int>(3000 * kestrel::platform::DelayScale()));
  const std::string home = kestrel::platform::ProgramDirectory();
  options.ModuleFile = home + "X10.DAT";
  if (auto found = kestrel::platform::FindAlongPath("X10.DAT", home)) options.ModuleFile = *found;
  options.LogPath = home + "kestreld.log";
  options.StatePath = home + "kestreld.state";
  // The socket is the port's: whoever may use the port may use the hub.
  struct stat device {};
  // When the device cannot be looked up, for example because it is not plugged in, the socket gets
  // the process's own effective group.
  options.SocketGroup = ::stat(options.Device.c_str(), &device) == 0 ? device.st_gid : ::getegid();

  // The signals are read by the main loop; no thread of the hub takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // New threads inherit the signal mask, so the block has to come before the hub and its bridges
  // are made. A thread started earlier could still receive SIGTERM and end the process by the
  // default action.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  // A write to a peer that has gone then fails with EPIPE instead of ending the whole process.
  std::signal(SIGPIPE, SIG_IGN);

  kestrel::hub::Hub hub(options);
  // Listening comes before Detach, so a failure still reaches the terminal and the exit code that
  // the caller sees.
  if (const kestrel::Result<> listening = hub.Listen(); !listening) {
    kestrel::EndRun({listening.Failure().Code, "kestreld: " + listening.Failure().Message});
  }
  // Either variable counts as a sign that systemd started the process. Detaching would then end
  // the very process systemd started.
  const bool systemd = !kestrel::platform::Environment("NOTIFY_SOCKET").empty() ||
                       !kestrel::platform::Environment("INVOCATION_ID").empty();
  if (!foreground && !systemd) kestrel::OrEnd(Detach());
  for (auto& bridge : kestrel::hub::MakeBridges(hub, settings)) hub.AddBridge(std::move(bridge));
  return hub.Run();
}

}  // namespace

int main(int argc, char** argv) {
  return kestrel::platform::ProgramMain(argc, argv, "kestreld", Usage, HubMain,
                                        kestrel::platform::InfoWords::Anywhere);
}
