#include "cp290sim/server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "cp290sim/options.h"
#include "cp290sim/state.h"

namespace kestrel::sim {

namespace {

// The host's clock in seconds since the epoch (what faketime fakes).
double HostNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Pacing and timeouts run on the monotonic clock, so setting the host's time does not stretch or
// cut a wait. Values from here must not be mixed with HostNow.
double MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + ts.tv_nsec / 1e6;
}

void SleepUntilMs(double deadlineMs) {
  for (;;) {
    // The time left is worked out anew each round, because a signal can end nanosleep early. With
    // 1234.5 ms left the sleep is 1 s and 234500000 ns.
    const double left = deadlineMs - MonotonicMs();
    if (left <= 0) return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(left / 1000.0);
    ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec) * 1000.0) * 1e6);
    nanosleep(&ts, nullptr);
  }
}

// Owns one descriptor and closes it when destroyed or replaced; -1 stands for none. Copying is
// deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

class Log {
 public:
  bool Open(const std::string& path, bool times) {
    times_ = times;
    // Without a path the log counts as open, but file_ stays null and Line does nothing, so
    // callers need not ask whether logging is on.
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
  }
  ~Log() {
    if (file_) std::fclose(file_);
  }
  void Line(const std::string& text) {
    if (!file_) return;
    if (times_) std::fprintf(file_, "%.3f ", HostNow());
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    // Flushed after each line, so that someone following the file sees an event when it happens
    // and not when the buffer fills.
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  bool times_ = false;
};

// The power-line line: the host's date, the device's time, the address and the command.
std::string PowerLineText(const Transmission& t, double now) {
  // The date comes from the host clock and the hour and minute from the transmission, so the two
  // can disagree when the device's clock is set differently.
  const time_t seconds = static_cast<time_t>(now);
  tm local{};
  localtime_r(&seconds, &local);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, t.At.Hour, t.At.Minute);
  return text + AddressText(t.House, t.Units) + " " + CommandText(t.FunctionLevel);
}

// Bytes the device sends once it is done with something that keeps it busy: a command on
// the power line (its report) or the self-test (its result).
struct PendingReport {
  // On the scale of MonotonicMs, with the delay scale already applied.
  double DueMs = 0;
  std::vector<std::uint8_t> Bytes;
  const char* Busy = "reporting";  // for the log line of the bytes ignored meanwhile
};

class Server {
 public:
  Server(const SimOptions& options, double scale, Device& device)
      : options_(options), scale_(scale), device_(device) {}

  int Run();

 private:
  bool Setup(std::string& error);
  std::string LinkTarget() const;  // what --link points to, "" when it is no link
  void RemoveLink();
  void MakeRaw();
  void SendPaced(const std::vector<std::uint8_t>& bytes);
  void ReadMaster();
  void HandleByte(std::uint8_t byte);
  void Apply(const Answer& answer, bool fromFrame);
  void ReadOpens();
  void ReadControl();
  void RunControl(const std::string& line);
  void Save();

  const SimOptions& options_;
  double scale_;
  Device& device_;
  Log log_;
  std::FILE* wire_ = nullptr;
  // The slave is held for the whole run. watch_ and control_ stay at -1 when there is no watch or
  // no control FIFO.
  Fd master_, slave_, watch_, signals_, control_;
  std::string controlBuffer_;
  bool controlMade_ = false;
  std::string slavePath_;
  bool linkMade_ = false;
  // Opens of the slave by other processes. The simulator's own open is not in it, since the watch
  // is added after openpty.
  int openCount_ = 0;
  // False when the watch could not be set up; openCount_ then stays 0 and says nothing about
  // whether a program is there.
  bool countKnown_ = true;
  // Reads options_ while the object is being built, so options_ has to stay declared above it.
  FrameParser parser_{options_.MinSync};
  double lastByteMs_ = 0;
  // Sent strictly from the front: an entry further back waits for those before it, even if its own
  // time has come. Being non-empty is also what marks the device as busy.
  std::deque<PendingReport> reports_;
  long ignoredBytes_ = 0;
  bool stop_ = false;
};

bool Server::Setup(std::string& error) {
  if (!log_.Open(options_.LogFile, options_.LogTimes)) {
    error = options_.LogFile + ": " + std::strerror(errno);
    return false;
  }
  if (!options_.WireFile.empty()) {
    wire_ = std::fopen(options_.WireFile.c_str(), "ab");
    if (wire_ == nullptr) {
      error = options_.WireFile + ": " + std::strerror(errno);
      return false;
    }
  }
  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  master_.Reset(master);
  // The simulator holds the slave side open itself: the master then never sees a hang-up
  // between programs, and it can clear the exclusive flag a program leaves behind.
  slave_.Reset(slave);
  slavePath_ = name;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  MakeRaw();

  // Opens and closes of the device node tell when a program comes and goes.
  watch_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch_.Get() < 0 || inotify_add_watch(watch_.Get(), slavePath_.c_str(),
                                            IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    std::fprintf(stderr, "cp290sim: cannot watch %s (%s); exclusive flags are not cleared\n",
                 slavePath_.c_str(), std::strerror(errno));
    countKnown_ = false;
    watch_.Reset(-1);
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signals_.Reset(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  std::signal(SIGPIPE, SIG_IGN);

  if (!options_.Control.empty()) {
    struct stat st {};
    if (lstat(options_.Control.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) {
      error = options_.Control + ": exists and is not a FIFO";
      return false;
    }
    if (mkfifo(options_.Control.c_str(), 0600) != 0 && errno != EEXIST) {
      error = options_.Control + ": " + std::strerror(errno);
      return false;
    }
    controlMade_ = true;
    // Read and write, so that the FIFO never reads as ended between writers.
    control_.Reset(::open(options_.Control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (control_.Get() < 0) {
      error = options_.Control + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!options_.Link.empty()) {
    struct stat st {};
    if (lstat(options_.Link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = options_.Link + ": exists and is not a symbolic link";
        return false;
      }
      // A link to a device that is there belongs to a simulator that runs (a pseudo-
      // terminal exists only while its simulator holds it) or to a real port: taking it
      // over would leave the other without its link, and it would lose it again when this
      // one ends. A link whose device is gone is left over, and replaced.
      struct stat target {};
      if (stat(options_.Link.c_str(), &target) == 0 && S_ISCHR(target.st_mode)) {
        error = options_.Link + ": is the link of a live device (" + LinkTarget() +
                "), another simulator's or a port's; give another --link PATH";
        return false;
      }
      ::unlink(options_.Link.c_str());
    }
    if (symlink(slavePath_.c_str(), options_.Link.c_str()) != 0) {
      error = options_.Link + ": " + std::strerror(errno);
      return false;
    }
    linkMade_ = true;
  }
  return true;
}

std::string Server::LinkTarget() const {
  char target[4096];
  const ssize_t n = readlink(options_.Link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

void Server::RemoveLink() {
  // Only while it is still this simulator's: someone may have put another in its place.
  if (linkMade_ && LinkTarget() == slavePath_) ::unlink(options_.Link.c_str());
}

// Runs at setup and again after the last close, because the settings a program makes stay in force
// while the simulator holds the slave. Without raw mode the terminal could echo the device's own
// bytes back to the master, where they would be read as input.
void Server::MakeRaw() {
  termios t{};
  if (tcgetattr(slave_.Get(), &t) != 0) return;
  cfmakeraw(&t);
  cfsetispeed(&t, B600);
  cfsetospeed(&t, B600);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(slave_.Get(), TCSANOW, &t);
}

// Blocks the loop until the last byte is out; a full upload of 1032 bytes takes about 17 s at
// scale 1. Input and signals wait in the kernel meanwhile.
void Server::SendPaced(const std::vector<std::uint8_t>& bytes) {
  // 600 baud, 10 bits a byte: one byte every 16.7 ms.
  const double periodMs = 1000.0 / 60.0 * scale_;
  const double startMs = MonotonicMs();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each byte is timed from the start and not from the byte before, so late wake-ups do not add
    // up: at scale 1, byte 3 is due 50 ms after the start. At scale 0 there is no pause.
    SleepUntilMs(startMs + periodMs * static_cast<double>(i));
    for (;;) {
      const ssize_t n = ::write(master_.Get(), &bytes[i], 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      // The terminal's buffer is full. Up to one second is allowed for room to appear before the
      // rest is given up.
      if (n < 0 && errno == EAGAIN) {
        pollfd p{master_.Get(), POLLOUT, 0};
        if (poll(&p, 1, 1000) > 0) continue;
      }
      return;  // nobody reads the line: the rest is lost, as on a real one
    }
  }
}

// A failed save is reported on standard error and serving goes on with the memory as it is in the
// process.
void Server::Save() {
  if (options_.StateFile.empty()) return;
  std::string error;
  if (!SaveStateFile(options_.StateFile, device_.Memory(), error)) {
    std::fprintf(stderr, "cp290sim: %s\n", error.c_str());
  }
}

void Server::Apply(const Answer& answer, bool fromFrame) {
  for (const auto& line : answer.Log) log_.Line(line);
  // Saved before the answer goes out, so a program that has seen its acknowledgement finds the
  // change already handed to the state file.
  if (answer.MemoryChanged) Save();
  // A silent answer is queued even if it has no bytes, because the queued entry is what makes
  // HandleByte ignore input for that time.
  if (answer.SilenceMs > 0) {
    reports_.push_back({MonotonicMs() + answer.SilenceMs * scale_, answer.Bytes, "self-testing"});
  } else if (!answer.Bytes.empty()) {
    if (options_.LatencyMs > 0) SleepUntilMs(MonotonicMs() + options_.LatencyMs * scale_);
    SendPaced(answer.Bytes);
  }
  const double now = HostNow();
  // Read again after the answer was sent, so the report delay counts from its last byte. It then
  // adds up over the transmissions: with a delay of 400 ms at scale 1, three of them report after
  // 400, 800 and 1200 ms.
  double dueMs = MonotonicMs();
  for (const auto& t : answer.PowerLine) {
    log_.Line(PowerLineText(t, now));
    // The report comes once the command has gone out on the power line.
    dueMs += options_.ReportDelayMs * scale_;
    // A frame proves that a program is there. For other causes someone must have the device open,
    // or the count must be unknown; otherwise the report would lie in the terminal until the next
    // program reads it.
    if (!options_.DeviceFaults.NoReport && (fromFrame || openCount_ > 0 || !countKnown_)) {
      reports_.push_back({dueMs, device_.Report(t)});
    }
  }
}

void Server::HandleByte(std::uint8_t byte) {
  if (!reports_.empty()) {
    // Busy on the power line or testing itself: the frame is lost, and so is the part of
    // one that came before, which bytes after the busy time must not complete.
    ++ignoredBytes_;
    parser_.Reset();
    return;
  }
  lastByteMs_ = MonotonicMs();
  const auto event = parser_.Feed(byte);
  if (!event) return;
  if (event->Kind == ParseEvent::UnknownCommand) {
    log_.Line("# unknown command " + HexBytes(&event->Byte, 1));
    return;
  }
  Apply(device_.HandleFrame(event->Content, HostNow()), true);
}

void Server::ReadMaster() {
  std::uint8_t buffer[512];
  for (;;) {
    const ssize_t n = ::read(master_.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // The wire file gets the bytes as read, before parsing, so it also holds noise and bytes that
    // are then ignored.
    if (wire_ != nullptr) {
      std::fwrite(buffer, 1, static_cast<std::size_t>(n), wire_);
      std::fflush(wire_);
    }
    for (ssize_t i = 0; i < n; ++i) HandleByte(buffer[i]);
  }
}

void Server::ReadControl() {
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(control_.Get(), buffer, sizeof buffer);
    if (n <= 0) break;
    controlBuffer_.append(buffer, static_cast<std::size_t>(n));
    // Takes out every complete line. A tail without a newline stays in the buffer and is joined
    // with the next read.
    for (std::size_t end; (end = controlBuffer_.find('\n')) != std::string::npos;) {
      const std::string line = controlBuffer_.substr(0, end);
      controlBuffer_.erase(0, end + 1);
      RunControl(line);
    }
    // A line this long is no command; it is dropped rather than kept growing.
    if (controlBuffer_.size() > 4096) controlBuffer_.clear();
  }
}

void Server::RunControl(const std::string& line) {
  ControlCommand command;
  std::string error;
  if (!ParseControlLine(line, command, error)) {
    std::fprintf(stderr, "cp290sim: --control: %s\n", error.c_str());
    return;
  }
  switch (command.What) {
    case ControlCommand::Kind::Run:
      Apply(device_.RunSlotNow(command.Slot, HostNow()), false);
      break;
    case ControlCommand::Kind::Press:
      Apply(device_.Press(command.House, command.Units, command.FunctionLevel, HostNow()), false);
      break;
    case ControlCommand::Kind::Garbage: {
      // Noise that never makes a report: no 0xFF among it.
      std::vector<std::uint8_t> noise;
      for (int i = 0; i < command.Count; ++i) {
        // Runs from 0x11 to 0x70 and starts over: i = 95 gives 0x70 and i = 96 gives 0x11 again.
        noise.push_back(static_cast<std::uint8_t>(0x11 + i % 0x60));
      }
      log_.Line("# garbage " + std::to_string(command.Count));
      SendPaced(noise);
      break;
    }
  }
}

void Server::ReadOpens() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(watch_.Get(), buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in length, as a name of len bytes may follow the fixed part, so the step has
      // to include it.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_OPEN) {
        if (openCount_++ == 0) log_.Line("# device opened");
      } else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        // Only the last close resets the line; with two programs on it, the first to leave changes
        // nothing. The test for a positive count keeps a close without a counted open from taking
        // it below 0.
        if (openCount_ > 0 && --openCount_ == 0) {
          // A program's exclusive flag outlives its close while the simulator holds the
          // terminal; cleared here so that the next user who is not root can open it.
          ioctl(slave_.Get(), TIOCNXCL);
          tcflush(slave_.Get(), TCIFLUSH);  // nothing stale for the next program
          // Works on the held descriptor. Opening the node by its path here would itself be
          // counted as an open.
          MakeRaw();
          parser_.Reset();
          // Reports still due were meant for the program that has left and must not reach the next
          // one.
          reports_.clear();
          log_.Line("# device closed");
        }
      }
    }
  }
}

int Server::Run() {
  std::string error;
  if (!Setup(error)) {
    std::fprintf(stderr, "cp290sim: %s\n", error.c_str());
    RemoveLink();
    if (controlMade_) ::unlink(options_.Control.c_str());
    return 2;
  }
  std::printf("%s\n", slavePath_.c_str());
  std::fflush(stdout);

  // Silence that ends a partial frame; never under 250 ms, so a sender paused inside a frame
  // on a busy machine is not cut at small scales.
  const double frameGapMs = std::max(500.0 * scale_, 250.0);
  const double exitAtMs = options_.ExitAfter > 0 ? MonotonicMs() + options_.ExitAfter * 1000 : 0;
  while (!stop_) {
    double waitMs = 100;
    const double nowMs = MonotonicMs();
    if (!reports_.empty()) waitMs = std::min(waitMs, reports_.front().DueMs - nowMs);
    if (parser_.InFrame()) waitMs = std::min(waitMs, lastByteMs_ + frameGapMs - nowMs);
    if (exitAtMs > 0) waitMs = std::min(waitMs, exitAtMs - nowMs);
    pollfd fds[4] = {{master_.Get(), POLLIN, 0},
                     {signals_.Get(), POLLIN, 0},
                     {watch_.Get(), POLLIN, 0},
                     {control_.Get(), POLLIN, 0}};
    const int ready = poll(fds, 4, std::max(0, static_cast<int>(waitMs)));
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) stop_ = true;
    // Opens and closes first: an open is seen before anything the program writes.
    if (watch_.Get() >= 0 && (fds[2].revents & POLLIN)) ReadOpens();
    if (fds[0].revents & POLLIN) ReadMaster();
    if (fds[3].revents & POLLIN) ReadControl();
    if (fds[0].revents & (POLLHUP | POLLERR) && !(fds[0].revents & POLLIN)) usleep(10000);
    if (exitAtMs > 0 && MonotonicMs() >= exitAtMs) stop_ = true;

    if (parser_.InFrame() && MonotonicMs() - lastByteMs_ > frameGapMs) {
      const auto partial = parser_.Abandon();
      log_.Line("# incomplete frame " + HexBytes(partial.data(), partial.size()));
    }
    while (!reports_.empty() && MonotonicMs() >= reports_.front().DueMs) {
      // Busy until the report's last byte has gone out: what came meanwhile is lost.
      const PendingReport report = reports_.front();
      SendPaced(report.Bytes);
      ReadMaster();
      reports_.pop_front();
      if (reports_.empty() && ignoredBytes_ > 0) {
        log_.Line("# ignored " + std::to_string(ignoredBytes_) + " bytes while " + report.Busy);
        ignoredBytes_ = 0;
      }
    }
    if (!parser_.InFrame() && reports_.empty()) Apply(device_.Tick(HostNow()), false);
  }
  Save();
  RemoveLink();
  if (controlMade_) ::unlink(options_.Control.c_str());
  if (wire_ != nullptr) std::fclose(wire_);
  return 0;
}

}  // namespace

int Serve(const SimOptions& options, double delayScale, Device& device) {
  Server server(options, delayScale, device);
  return server.Run();
}

}  // namespace kestrel::sim
