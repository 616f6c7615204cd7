/*
 * Reads a small secret file whole, after checking on the opened descriptor that it is a regular
 * file closed to others; each failure after the open is collected in one string, so that a single
 * close serves all paths.
 */
#include "kestreld/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::hub {

Result<std::string> ReadPrivateFile(const std::string& path, const std::string& what,
                                    std::size_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the file type could be
  // checked.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return Error{Exit::ReadFailed,
                 "cannot read " + what + " " + path + ": " + std::strerror(errno)};
  }
  struct stat st {};
  std::string text;
  std::string error;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = what + " " + path + " is not a regular file";
  } else if (st.st_mode & (S_IROTH | S_IWOTH)) {
    error =
        what + " " + path + " can be read or written by others: make it private (chmod 600 or 640)";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "cannot read " + what + " " + path + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      // The limit is tested after each piece, so the text held exceeds maxBytes by at most one
      // buffer.
      if (text.size() > maxBytes) {
        error = what + " " + path + " is too long";
        break;
      }
    }
  }
  close(fd);
  if (!error.empty()) return Error{Exit::ReadFailed, error};
  return text;
}

}  // namespace kestrel::hub
