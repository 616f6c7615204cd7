#include "platform/serial.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/pacer.h"
#include "platform/run_end.h"

namespace kestrel::platform {

namespace {

constexpr double SendPauseMs = 10.0;
constexpr int SendPauses = 256;
constexpr double PollMs = 4.0;
// DiscardInput reads off at most this much, so a peer that never stops cannot hold it.
constexpr int DiscardLimit = 4096;

timespec ToTimespec(double milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  const double seconds = std::floor(milliseconds / 1000.0);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((milliseconds - seconds * 1000.0) * 1e6);
  if (ts.tv_nsec >= 1000000000L) ts.tv_nsec = 999999999L;
  return ts;
}

double MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Sleeps the whole time; a stop signal ends the run here.
void Pause(double milliseconds) {
  timespec ts = ToTimespec(milliseconds);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) StopIfSignalled();
}

// Sleeps until `deadline` on the monotonic clock; a stop signal ends the run here.
void SleepUntil(const timespec& deadline) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    StopIfSignalled();
  }
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec Plus(timespec t, long nanoseconds) {
  t.tv_nsec += nanoseconds;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
  return t;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether the device has modem control lines (a pseudo-terminal has none).
bool HasModemLines(int fd) {
  int lines = 0;
  return ioctl(fd, TIOCMGET, &lines) == 0;
}

std::string ProgramName(const std::string& pid) {
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return (name.empty() ? "a program" : name) + " (pid " + pid + ")";
}

// The process holding the lock on the device, from /proc/locks: "1: FLOCK ADVISORY WRITE
// pid major:minor:inode 0 EOF", the numbers of the file system in hex.
std::string LockHolder(const struct stat& wanted) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    char kind[16] = {}, pid[16] = {};
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*s %15s %*s %*s %15s %x:%x:%llu", kind, pid, &major, &minor,
                    &inode) != 5) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") == 0 && inode == wanted.st_ino &&
        major == major(wanted.st_dev) && minor == minor(wanted.st_dev)) {
      return ProgramName(pid);
    }
  }
  return {};
}

// The program (name and pid) holding `device`: the owner of its lock, else another process
// that has it open (from /proc/*/fd); empty when none can be seen (another user's
// processes are hidden).
std::string DeviceHolder(const std::string& device) {
  struct stat wanted {};
  if (::stat(device.c_str(), &wanted) != 0) return {};
  if (std::string holder = LockHolder(wanted); !holder.empty()) return holder;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return {};
  std::string holder;
  const std::string self = std::to_string(getpid());
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
      continue;
    }
    const std::string fdDirectory = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDirectory.c_str());
    if (fds == nullptr) continue;
    bool found = false;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat info {};
      const std::string path = fdDirectory + "/" + fd->d_name;
      if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
          info.st_rdev == wanted.st_rdev) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (!found) continue;
    holder = ProgramName(pid);
    break;
  }
  closedir(proc);
  return holder;
}

[[noreturn]] void BusyFailure(const std::string& device) {
  std::string line = "The serial port " + device + " is busy";
  const std::string holder = DeviceHolder(device);
  line += holder.empty() ? ": another program is using it" : ": in use by " + holder;
  throw RunEnd{Exit::SerialPortBusy, line};
}

// Who may open a device the user may not: the dialout group where the device is that
// group's (the usual serial port), else its owner, group and mode, which say what to change.
std::string PermissionHint(const std::string& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return "";
  std::string groupName = std::to_string(info.st_gid);
  if (const struct group* entry = getgrgid(info.st_gid); entry != nullptr)
    groupName = entry->gr_name;
  if (groupName == "dialout") return " (the user needs to be in the \"dialout\" group)";
  std::string owner = std::to_string(info.st_uid);
  if (const passwd* entry = getpwuid(info.st_uid); entry != nullptr) owner = entry->pw_name;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return " (the device belongs to " + owner + ":" + groupName + ", mode " + mode + ")";
}

[[noreturn]] void OpenFailure(const std::string& device, int err) {
  if (err == EBUSY) BusyFailure(device);
  std::string line = "Cannot open the serial port " + device + ": " + std::strerror(err);
  if (err == EACCES || err == EPERM) {
    line += PermissionHint(device);
  } else if (err == EBUSY) {
    line += " (another program is using it)";
  } else if (err == ENOTTY || err == EINVAL) {
    line += " (not a serial device)";
  }
  const int code = DosErrorNumber(err, FileOp::Read, device);
  throw RunEnd{code, line + " [error " + std::to_string(code) + "]"};
}

}  // namespace

std::string DeviceProblem(const std::string& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) == 0) return "";
  return std::strerror(errno);
}

SerialPort::~SerialPort() {
  Close();
}

void SerialPort::Open(const std::string& device) {
  Close();
  // Non-blocking, so that neither the open (waiting for carrier) nor a write to a peer
  // that stopped reading can hang the run.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) OpenFailure(device, errno);

  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    const int err = errno;
    ::close(fd);
    OpenFailure(device, err);
  }
  // One run per line: the lock stops root too, whom the exclusive mode lets through.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) BusyFailure(device);
    OpenFailure(device, err);
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    const int err = errno;
    ::close(fd);
    OpenFailure(device, err);
  }

  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  cfsetispeed(&raw, B600);
  cfsetospeed(&raw, B600);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int err = errno;
    ioctl(fd, TIOCNXCL);
    tcsetattr(fd, TCSANOW, &saved);
    ::close(fd);
    OpenFailure(device, err);
  }

  fd_ = fd;
  saved_ = saved;
  device_ = device;
  // Asked once: on a device without modem lines every call to set them would fail.
  modemLines_ = HasModemLines(fd);
  lines_ = -1;
  sending_ = false;
}

void SerialPort::SetLines(int on, int off) {
  if (!modemLines_ || lines_ == on) return;
  if (on != 0) ioctl(fd_, TIOCMBIS, &on);
  if (off != 0) ioctl(fd_, TIOCMBIC, &off);
  lines_ = on;
}

bool SerialPort::SendByte(std::uint8_t byte) {
  if (fd_ < 0) return true;
  // A stop signal abandons the frame here; the CP290 drops a frame that stops short.
  StopIfSignalled();
  SetLines(TIOCM_DTR | TIOCM_RTS, 0);
  // The 10 ms pause before every byte paces the frame: each byte of a frame (the bytes
  // sent with no receive between them) is due one pause after the one before, against the
  // clock, so that the time the calls take does not add up. A sender that stopped for
  // longer than a second starts a frame of its own.
  const auto pause = static_cast<long>(SendPauseMs * DelayScale() * 1e6);
  const timespec now = Now();
  timespec due = sending_ && Before(now, Plus(nextDue_, 1000000000L)) ? nextDue_ : now;
  due = Plus(due, pause);
  SleepUntil(due);
  // Then wait while the driver still holds earlier bytes, up to 256 pauses in all.
  for (int i = 1; i < SendPauses; ++i) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    due = Plus(due, pause);
    SleepUntil(due);
  }
  nextDue_ = due;
  sending_ = true;
  int waiting = 0;
  const bool quiet = ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0;
  // Written even when the queue never emptied; a byte the driver will not take is lost,
  // as on the bare UART, and the frame goes unacknowledged.
  ssize_t n;
  do {
    n = ::write(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return quiet;
}

bool SerialPort::ReceiveByte(int polls, std::uint8_t& byte) {
  byte = 6;
  if (fd_ < 0) return false;
  sending_ = false;
  SetLines(TIOCM_DTR, TIOCM_RTS);
  if (polls < 0) polls = 0;
  const double deadline =
      MonotonicMs() + (static_cast<double>(polls) + 1.0) * PollMs * DelayScale();
  for (;;) {
    const double left = deadline - MonotonicMs();
    if (left <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    const timespec ts = ToTimespec(left);
    StopIfSignalled();
    const int r = ppoll(&pfd, 1, &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      Pause(deadline - MonotonicMs());
      return false;
    }
    if (r == 0) return false;
    std::uint8_t b = 0;
    const ssize_t n = ::read(fd_, &b, 1);
    if (n == 1) {
      byte = b;
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A hang-up (the device went away) counts as silence for the rest of the wait rather
    // than as an instant answer, so the callers' time-outs keep their length.
    Pause(deadline - MonotonicMs());
    return false;
  }
}

int SerialPort::DiscardInput() {
  if (fd_ < 0) return 0;
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
  tcflush(fd_, TCIFLUSH);
  // Bytes still on their way into the input queue are read off as well.
  std::uint8_t buffer[256];
  int total = 0;
  while (total < DiscardLimit) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      total += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return waiting + total;
}

std::size_t SerialPort::ReadAvailable(std::uint8_t* buffer, std::size_t size, bool& gone) {
  gone = false;
  if (fd_ < 0) {
    gone = true;
    return 0;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      // Nothing to read (a raw terminal answers 0 then); a hang-up shows in poll().
      pollfd p{fd_, 0, 0};
      gone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      return 0;
    }
    gone = true;  // EIO, ENODEV: the device went away
    return 0;
  }
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  // The exclusive flag outlives the close on a pseudo-terminal whose other end stays open.
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  device_.clear();
}

}  // namespace kestrel::platform
