#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace kestrel::platform {

namespace {

constexpr std::size_t ReadBufferSize = 64 * 1024;

std::string ParentDirectory(const std::string& path) {
  const std::string directory = DirectoryPart(path);
  return directory.empty() ? "." : directory;
}

// Creates `directory` and its missing parents, like mkdir -p.
bool MakeDirectories(const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return DirectoryExists(directory);
}

}  // namespace

int DosErrorNumber(int err, FileOp op, const std::string& path) {
  switch (err) {
    case ENOENT:
      return DirectoryExists(ParentDirectory(path)) ? 2 : 3;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    default:
      return op == FileOp::Read ? 100 : 101;
  }
}

RunEnd FileFailure(const std::string& path, int err, FileOp op, std::string_view action) {
  const int number = DosErrorNumber(err, op, path);
  std::string message = path;
  message += ": ";
  message += action;
  message += ": ";
  message += std::strerror(err);
  message += " (error " + std::to_string(number) + ")";
  return RunEnd{number, message};
}

RunEnd FileFailure(const std::string& path, int err, FileOp op) {
  // Callers use this form when opening or creating fails.
  return FileFailure(path, err, op, op == FileOp::Read ? "cannot open" : "cannot create");
}

TextReader::TextReader(TextReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

TextReader& TextReader::operator=(TextReader&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

TextReader::~TextReader() {
  Close();
}

bool TextReader::Open(const std::string& path, int* err) {
  Close();
  path_ = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int error = 0;
  if (fd < 0) {
    error = errno;
  } else {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      error = errno;
    } else if (S_ISDIR(info.st_mode)) {
      error = EISDIR;
    } else if ((file_ = fdopen(fd, "rb")) == nullptr) {
      error = errno;
    }
    if (file_ == nullptr) ::close(fd);
  }
  if (file_ == nullptr) {
    if (err != nullptr) *err = error;
    errno = error;
    return false;
  }
  setvbuf(file_, nullptr, _IOFBF, ReadBufferSize);
  return true;
}

bool TextReader::ReadLine(std::string& line) {
  line.clear();
  if (file_ == nullptr) return false;
  bool any = false;
  int c;
  while ((c = getc_unlocked(file_)) != EOF) {
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
  if (ferror(file_)) throw FileFailure(path_, errno, FileOp::Read, "cannot read");
  return any;
}

bool TextReader::ReadByte(unsigned char& byte) {
  if (file_ == nullptr) return false;
  const int c = getc_unlocked(file_);
  if (c == EOF) {
    if (ferror(file_)) throw FileFailure(path_, errno, FileOp::Read, "cannot read");
    return false;
  }
  byte = static_cast<unsigned char>(c);
  return true;
}

bool TextReader::AtEnd() {
  if (file_ == nullptr) return true;
  const int c = getc_unlocked(file_);
  if (c == EOF) {
    if (ferror(file_)) throw FileFailure(path_, errno, FileOp::Read, "cannot read");
    return true;
  }
  ungetc(c, file_);
  return false;
}

void TextReader::Close() {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
}

TextWriter::~TextWriter() {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
}

bool TextWriter::Create(const std::string& path, int* err) {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  path_ = path;
  file_ = std::fopen(path.c_str(), "wbe");
  if (file_ == nullptr && errno == ENOENT) {
    // The configuration directory is made when something is first written there.
    const std::string directory = DirectoryPart(path);
    if (!directory.empty() && directory == ConfigDirectory() && MakeDirectories(directory)) {
      file_ = std::fopen(path.c_str(), "wbe");
    } else {
      errno = ENOENT;
    }
  }
  if (file_ == nullptr) {
    if (err != nullptr) *err = errno;
    return false;
  }
  return true;
}

void TextWriter::Write(std::string_view bytes) {
  if (file_ == nullptr) throw FileFailure(path_, EBADF, FileOp::Write, "cannot write");
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    throw FileFailure(path_, errno, FileOp::Write, "cannot write");
  }
}

void TextWriter::Close() {
  if (file_ == nullptr) return;
  std::FILE* file = std::exchange(file_, nullptr);
  int error = 0;
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file) != 0) error = errno != 0 ? errno : EIO;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error != 0) throw FileFailure(path_, error, FileOp::Write, "cannot write");
}

void RenameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw FileFailure(from, errno, FileOp::Write, "cannot rename to " + to);
  }
}

bool DeleteFile(const std::string& path, int* err) {
  if (::unlink(path.c_str()) == 0) return true;
  if (err != nullptr) *err = errno;
  return false;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace kestrel::platform
