#include "platform/interrupt.h"

#include <csignal>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/run_end.h"
#include "platform/terminal.h"

namespace kestrel::platform {

namespace {

volatile std::sig_atomic_t pending = 0;

constexpr int StopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};

void OnStopSignal(int sig) {
  if (pending != 0 && sig != SIGPIPE) {
    // Asked twice: the run is not reaching a safe point, so it ends here.
    RestoreTerminal();
    _exit(128 + sig);
  }
  if (pending == 0) pending = sig;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "a signal";
  }
}

}  // namespace

void InstallStopSignals() {
  for (int sig : StopSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait that the signal interrupts returns, and its caller checks.
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
  }
}

int PendingSignal() {
  return pending;
}

void StopIfSignalled() {
  const int sig = pending;
  if (sig == 0) return;
  throw RunEnd{Exit::Signal + sig, std::string("Stopped by ") + SignalName(sig) +
                                       "; files not yet complete were left as they were"};
}

}  // namespace kestrel::platform
