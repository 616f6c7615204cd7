// Unix stream sockets: the hub listens on one, every other program connects to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kestrel::platform {

// Who is at the other end of a connected socket (SO_PEERCRED).
struct PeerCredentials {
  pid_t Pid = 0;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;  // the supplementary groups, as the kernel reports them
};

// A descriptor that is closed with its owner.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { Reset(); }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_;
};

// Connects to the socket at `path`; an invalid descriptor (errno set) when nothing listens
// there: no file, a stale file left by a hub that ended, or a socket of another user.
UniqueFd ConnectUnix(const std::string& path);

// Binds and listens at `path` (non-blocking, close-on-exec). A stale socket file there is
// removed first; a live one (another hub answers) or any other file is an error. The socket
// gets `mode` and, when `group` is not -1, that group. "" on success, else the reason.
std::string ListenUnix(const std::string& path, unsigned mode, gid_t group, UniqueFd& out);

// Accepts one connection (non-blocking, close-on-exec); invalid when none waits.
UniqueFd AcceptUnix(int listener);

bool PeerOf(int fd, PeerCredentials& out);

// Whether the user may use what the group `group` may use: root, the uid `self`, or a
// member of that group (primary or supplementary).
bool UserInGroup(uid_t uid, gid_t group);

// Writes all of `size` bytes, waiting at most `timeoutMs` in all; false on failure.
bool WriteAll(int fd, const void* data, std::size_t size, int timeoutMs);

// Makes the directory for a socket, with its parents, mode 0755 for parents and `mode` for
// the last one when it is created; "" on success, else the reason.
std::string MakeSocketDirectory(const std::string& directory, unsigned mode);

}  // namespace kestrel::platform
