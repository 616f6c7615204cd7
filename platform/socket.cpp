/*
 * Sets up Unix stream sockets for both ends: connecting, listening, accepting, identifying the
 * peer, and writing with a time limit. Descriptors travel in UniqueFd, so early returns close
 * them. ListenUnix uses ConnectUnix to tell a live socket from a stale file, and both build their
 * address through the same length check. Failures come back as an invalid descriptor with errno,
 * as false, or as a text reason, depending on the function.
 */
#include "platform/socket.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/clock.h"

namespace kestrel::platform {

namespace {

// Fills in the address, or fails with ENAMETOOLONG for an empty path or one that leaves no room
// for the terminating zero. With a 108-byte sun_path, 107 characters is the longest path accepted.
bool Address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Release empties the other object before Reset closes the old descriptor, so exactly one owner
  // remains. Without the self check the descriptor would still survive, but needlessly pass
  // through both calls.
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UniqueFd ConnectUnix(const std::string& path) {
  sockaddr_un address{};
  if (!Address(path, address)) return UniqueFd{};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  int r;
  do {
    r = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Closing the socket may change errno, and the caller is to see why the connect failed.
    const int err = errno;
    fd.Reset();
    errno = err;
  }
  return fd;
}

std::string ListenUnix(const std::string& path, unsigned mode, gid_t group, UniqueFd& out) {
  sockaddr_un address{};
  if (!Address(path, address)) return path + ": " + std::strerror(errno);
  struct stat info {};
  // lstat looks at the path itself, so a symbolic link counts as something other than a socket and
  // is refused, not followed.
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return path + ": exists and is not a socket";
    if (ConnectUnix(path).Valid()) return path + ": another kestreld is listening there";
    // A socket file that nobody answers is what a hub that ended without tidying leaves.
    ::unlink(path.c_str());
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return std::string("socket: ") + std::strerror(errno);
  // Created without any access for others, then opened up to exactly `mode`: no moment in
  // which a stranger could connect.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int err = errno;
  ::umask(old);
  if (bound != 0) return path + ": " + std::strerror(err);
  // The group is set before the mode is widened, so group access never goes to the process's
  // default group. The uid of -1 leaves the owner unchanged.
  if (group != static_cast<gid_t>(-1) &&
      ::chown(path.c_str(), static_cast<uid_t>(-1), group) != 0) {
    const std::string reason = path + ": cannot give it the port's group: " + std::strerror(errno);
    ::unlink(path.c_str());
    return reason;
  }
  // From the bind onwards the file exists, so each failure removes it again. Connections are
  // refused until listen succeeds, by which time group and mode are final.
  if (::chmod(path.c_str(), mode) != 0 || ::listen(fd.Get(), 64) != 0) {
    const std::string reason = path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    return reason;
  }
  out = std::move(fd);
  return "";
}

UniqueFd AcceptUnix(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Only an interrupted call is repeated. With no connection waiting, accept4 gives -1, which
    // becomes an invalid UniqueFd.
    if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
  }
}

bool PeerOf(int fd, PeerCredentials& out) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  out = PeerCredentials{cred.pid, cred.uid, cred.gid, {}};
  // The peer's supplementary groups as they were when it connected (a kernel without
  // SO_PEERGROUPS leaves them empty).
  std::vector<gid_t> groups(64);
  // Starts with room for 64 groups. On ERANGE the kernel reports the length it needs, and the
  // second attempt uses that plus one spare entry. If it still fails, Groups stays empty and the
  // call succeeds with the pid, uid and gid.
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      out.Groups = std::move(groups);
      break;
    }
    if (errno != ERANGE) break;
    groups.resize(length / sizeof(gid_t) + 1);
  }
  return true;
}

bool UserInGroup(uid_t uid, gid_t group) {
  const passwd* user = ::getpwuid(uid);
  if (user == nullptr) return false;
  if (user->pw_gid == group) return true;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  // Copied because getpwuid returns static storage that later user lookups may overwrite.
  const std::string name = user->pw_name;
  const gid_t primary = user->pw_gid;
  // When the list is too small, getgrouplist returns -1 and puts the needed number in `count`,
  // which sizes the second try.
  if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

bool WriteAll(int fd, const void* data, std::size_t size, int timeoutMs) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // One deadline covers the whole transfer; partial writes do not extend it.
  const long deadline = MonotonicMs() + timeoutMs;
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error, so false is returned and no SIGPIPE
    // ends the process.
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const long left = deadline - MonotonicMs();
      if (left <= 0) return false;
      // The result of poll is not needed: the next send either makes progress, fails, or comes
      // back here to find the time used up.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return false;
  }
  return true;
}

std::string MakeSocketDirectory(const std::string& directory, unsigned mode) {
  std::string partial;
  std::size_t at = 0;
  while (at != std::string::npos) {
    // Searching from `at + 1` skips a leading slash. For "/run/kestrel" the prefixes are "/run"
    // and then "/run/kestrel", where find returns npos and the loop ends.
    at = directory.find('/', at + 1);
    partial = directory.substr(0, at);
    if (partial.empty()) continue;
    struct stat info {};
    if (::stat(partial.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return partial + ": not a directory";
      continue;
    }
    const bool last = at == std::string::npos;
    // EEXIST is accepted because another process may create the directory between the stat and the
    // mkdir. The process umask still applies to both modes.
    if (::mkdir(partial.c_str(), last ? mode : 0755) != 0 && errno != EEXIST) {
      return partial + ": " + std::strerror(errno);
    }
  }
  return "";
}

}  // namespace kestrel::platform
