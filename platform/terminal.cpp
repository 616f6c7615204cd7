#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

// term.h defines many short macros; it comes last and nothing below uses those names.
#include <term.h>

namespace kestrel::platform {

namespace {

// Padding ("$<5>", "$<2*/>") is for hardware terminals; the sequences go out without it.
std::string WithoutPadding(const char* text) {
  std::string result;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    result.push_back(*p);
  }
  return result;
}

std::string Capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return WithoutPadding(value);
}

Terminfo LoadTerminfo(int fd) {
  Terminfo info;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return info;
  int error = 0;
  if (setupterm(nullptr, fd, &error) != 0) return info;
  info.Known = true;
  info.cup = Capability("cup");
  info.el = Capability("el");
  info.clear = Capability("clear");
  info.cvvis = Capability("cvvis");
  info.cnorm = Capability("cnorm");
  info.ss = Capability("Ss");
  info.smkx = Capability("smkx");
  info.rmkx = Capability("rmkx");
  const char* keyNames[8] = {"kcub1", "kcuf1", "kcuu1", "kcud1", "khome", "kend", "kich1", "kdch1"};
  for (int i = 0; i < 8; ++i) info.keys[i] = Capability(keyNames[i]);
  return info;
}

// What a signal handler may need. Plain data with constant initialisation, written only
// while the owning console or keyboard registers or clears its part.
constexpr std::size_t MaxSequence = 128;

struct OutputRecord {
  volatile std::sig_atomic_t active = 0;
  int fd = -1;
  char undo[MaxSequence] = {};
  std::size_t undoLength = 0;
  char redo[MaxSequence] = {};
  std::size_t redoLength = 0;
};

struct RestoreRecord {
  volatile std::sig_atomic_t inputActive = 0;
  int inputFd = -1;
  termios saved{};
  termios active{};
  OutputRecord outputs[2];
  bool hooksInstalled = false;
};

RestoreRecord restore;

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGTSTP};

void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void Reapply() {
  for (const OutputRecord& part : restore.outputs) {
    if (part.active) WriteAll(part.fd, part.redo, part.redoLength);
  }
  if (restore.inputActive) tcsetattr(restore.inputFd, TCSADRAIN, &restore.active);
}

void OnSignal(int sig);

void Catch(int sig) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void OnSignal(int sig) {
  const int savedErrno = errno;
  RestoreTerminal();
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  if (sig == SIGTSTP) {
    // Stop with the terminal given back; on continuing, take it again.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    Catch(SIGTSTP);
    Reapply();
    errno = savedErrno;
    return;
  }
  // Die of the same signal, so the parent sees the usual status.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  errno = savedErrno;
}

void InstallHooks() {
  if (restore.hooksInstalled) return;
  restore.hooksInstalled = true;
  for (int sig : HandledSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // A signal that the parent had ignored (nohup, a background job) stays ignored, and a
    // handler someone else installed stays theirs.
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
    Catch(sig);
  }
  std::atexit(RestoreTerminal);
}

void Store(char* target, std::size_t& length, std::string_view text) {
  // A sequence too long for the record is left out rather than cut in the middle.
  length = text.size() <= MaxSequence ? text.size() : 0;
  std::memcpy(target, text.data(), length);
}

// Changes to the record happen with the handled signals blocked, so a handler never sees a
// half-written part.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HandledSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

const Terminfo& TerminalStrings(int fd) {
  static const Terminfo info = LoadTerminfo(fd);
  return info;
}

std::string CursorAddress(const Terminfo& info, int column, int row) {
  if (!info.cup.empty()) {
    const char* text = tiparm(info.cup.c_str(), row - 1, column - 1);
    if (text != nullptr) return WithoutPadding(text);
  }
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string WithParameter(const std::string& capability, int value) {
  const char* text = tiparm(capability.c_str(), value);
  return text != nullptr ? WithoutPadding(text) : std::string();
}

void RegisterInputModes(int fd, const termios& saved, const termios& active) {
  SignalsBlocked blocked;
  InstallHooks();
  restore.inputFd = fd;
  restore.saved = saved;
  restore.active = active;
  restore.inputActive = 1;
}

void ClearInputModes() {
  SignalsBlocked blocked;
  restore.inputActive = 0;
}

void RegisterOutput(RestorePart part, int fd, std::string_view undo, std::string_view redo) {
  SignalsBlocked blocked;
  InstallHooks();
  OutputRecord& record = restore.outputs[static_cast<int>(part)];
  record.fd = fd;
  Store(record.undo, record.undoLength, undo);
  Store(record.redo, record.redoLength, redo);
  record.active = 1;
}

void ClearOutput(RestorePart part) {
  SignalsBlocked blocked;
  restore.outputs[static_cast<int>(part)].active = 0;
}

void RestoreTerminal() {
  for (const OutputRecord& part : restore.outputs) {
    if (part.active) WriteAll(part.fd, part.undo, part.undoLength);
  }
  if (restore.inputActive) tcsetattr(restore.inputFd, TCSADRAIN, &restore.saved);
}

}  // namespace kestrel::platform
