#include "platform/files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/interrupt.h"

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

constexpr int MaxLinkHops = 40;  // as the kernel follows

// Whether a file or link of `owner` may be taken: the running user's own, or root's, which
// nobody else can have made.
bool OwnedByUsOrRoot(uid_t owner) {
  return owner == geteuid() || owner == 0;
}

// Whether users other than the owner may write in the directory of `path`.
bool OthersCanWrite(const std::string& path) {
  struct stat info {};
  return ::stat(ParentDirectory(path).c_str(), &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH));
}

// What a path names once its symbolic links are followed. A link is followed only when it
// belongs to the running user or to root (what the kernel allows in shared directories), so
// that nobody can point a run's files elsewhere by planting a link.
struct Resolved {
  std::string Path;          // the last name reached: the file itself, or a link not followed
  struct stat Info {};       // its lstat; valid when Exists
  bool Exists = false;       // the last name is there
  bool ForeignLink = false;  // the last name is a link of another user
  bool Loop = false;         // links without end
};

Resolved Resolve(const std::string& path) {
  Resolved r;
  r.Path = path;
  for (int hops = 0; hops <= MaxLinkHops; ++hops) {
    if (::lstat(r.Path.c_str(), &r.Info) != 0) return r;
    r.Exists = true;
    if (!S_ISLNK(r.Info.st_mode)) return r;
    if (!OwnedByUsOrRoot(r.Info.st_uid)) {
      r.ForeignLink = true;
      return r;
    }
    std::string target(static_cast<std::size_t>(r.Info.st_size > 0 ? r.Info.st_size : 255) + 1,
                       '\0');
    const ssize_t n = ::readlink(r.Path.c_str(), target.data(), target.size());
    if (n < 0) return r;
    target.resize(static_cast<std::size_t>(n));
    r.Path = !target.empty() && target[0] == '/' ? target : DirectoryPart(r.Path) + target;
    r.Exists = false;
  }
  r.Loop = true;
  return r;
}

RunEnd NotFollowed(const std::string& path) {
  return RunEnd{Exit::AccessDenied,
                path + ": cannot open: a symbolic link of another user is not followed (error 5)"};
}

RunEnd NotTaken(const std::string& path) {
  return RunEnd{Exit::AccessDenied,
                path +
                    ": cannot open: it belongs to another user and others can write its "
                    "directory (error 5)"};
}

// A temporary file is named "TARGET.PROGRAM-PID-XXXXXXXX.tmp" (X10.DAT.kestrel-4711-
// a8Zq0c1X.tmp), so that a later run of the same program knows the ones that a run killed
// on the way (SIGKILL, a power cut) left behind, and can tell that their writer is gone.
constexpr std::size_t RandomLetters = 8;
// A temporary file of a pid that runs still is stale once untouched this long: the pid is
// another process's by now.
constexpr long StaleAfterSeconds = 24 * 60 * 60;

// The program's part of its temporary names: its name as started, in letters, digits, "_"
// and "-" only.
const std::string& ProgramTag() {
  static const std::string tag = [] {
    std::string name;
    for (const char* c = program_invocation_short_name; c != nullptr && *c != '\0'; ++c) {
      if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '_' || *c == '-') name += *c;
    }
    return name.empty() ? std::string("kestrel") : name;
  }();
  return tag;
}

// A fresh temporary name beside `target`.
std::string TemporaryName(const std::string& target) {
  static constexpr char Letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[RandomLetters] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without the kernel's randomness the clock and pid still differ from run to run;
    // O_EXCL makes any clash a retry, never a write through somebody's file.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const unsigned long long mix = static_cast<unsigned long long>(ts.tv_nsec) ^
                                   (static_cast<unsigned long long>(getpid()) << 32) ^
                                   static_cast<unsigned long long>(ts.tv_sec);
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(mix >> (8 * i));
  }
  std::string name = target + "." + ProgramTag() + "-" + std::to_string(getpid()) + "-";
  for (unsigned char r : random) name += Letters[r % (sizeof Letters - 1)];
  return name + ".tmp";
}

// The pid in the name of one of this program's temporary files, or 0 for any other name.
pid_t OwnTemporaryPid(std::string_view name) {
  constexpr std::string_view Suffix = ".tmp";
  if (!name.ends_with(Suffix)) return 0;
  name.remove_suffix(Suffix.size());
  if (name.size() < RandomLetters) return 0;
  for (char c : name.substr(name.size() - RandomLetters)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  }
  name.remove_suffix(RandomLetters);
  if (!name.ends_with('-')) return 0;
  name.remove_suffix(1);
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return 0;
  const std::string_view digits = name.substr(dash + 1);
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  const std::string marker = "." + ProgramTag();
  name = name.substr(0, dash);
  if (!name.ends_with(marker) || name.size() == marker.size()) return 0;
  return pid;
}

// Removes the temporary files of this program's in `directory` that their writer left: its
// pid is gone, or they are a day older than `now` (the file system's time of the fresh
// temporary file, which a faked or distant clock does not move). Only the user's own
// regular files are touched; a file of any other name, kind or owner stays.
void RemoveStaleTemporaries(const std::string& directory, time_t now) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = OwnTemporaryPid(entry->d_name);
    if (pid <= 0) continue;
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) continue;
    const bool running = pid == getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
    if (!running || now - info.st_mtime > StaleAfterSeconds) unlinkat(dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

int OpenTemporary(const std::string& target, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = TemporaryName(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// A file that cannot be replaced (a device, a FIFO) opened to be written to; null with
// errno set on failure. Non-blocking open, so a FIFO without a reader fails instead of
// waiting.
std::FILE* OpenDevice(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

// The temporary file that will replace `target`, its name in `temp` (empty on failure, with
// errno set). The configuration directory is made when something is first written there.
int OpenReplacement(const std::string& target, std::string& temp) {
  int fd = OpenTemporary(target, temp);
  if (fd < 0 && errno == ENOENT) {
    const std::string directory = DirectoryPart(target);
    if (!directory.empty() && directory == ConfigDirectory() && MakeDirectories(directory)) {
      fd = OpenTemporary(target, temp);
    } else {
      errno = ENOENT;
    }
  }
  if (fd < 0) temp.clear();
  return fd;
}

void SyncDirectory(const std::string& path) {
  const std::string directory = ParentDirectory(path);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

}  // namespace

RunEnd NotRegularFile(const std::string& path) {
  return RunEnd{Exit::ReadFailed, path + ": cannot open: not a regular file (error 100)"};
}

int DosErrorNumber(int err, FileOp op, const std::string& path) {
  switch (err) {
    case ENOENT:
      return DirectoryExists(ParentDirectory(path)) ? Exit::FileNotFound : Exit::PathNotFound;
    case ENOTDIR:
      return Exit::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return Exit::AccessDenied;
    default:
      return op == FileOp::Read ? Exit::ReadFailed : Exit::WriteFailed;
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
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      text_(std::move(other.text_)) {}

TextReader& TextReader::operator=(TextReader&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
    text_ = std::move(other.text_);
  }
  return *this;
}

TextReader::~TextReader() {
  Close();
}

bool TextReader::Open(const std::string& path, int* err) {
  Close();
  path_ = path;
  const Resolved file = Resolve(path);
  if (file.ForeignLink) throw NotFollowed(path);
  if (file.Loop || (file.Exists && !S_ISREG(file.Info.st_mode))) throw NotRegularFile(path);
  if (file.Exists && OthersCanWrite(file.Path) && !OwnedByUsOrRoot(file.Info.st_uid)) {
    throw NotTaken(path);
  }
  // The name reached is opened without following a link, so a link put there since cannot
  // lead elsewhere; non-blocking, so that a FIFO put there does not wait for a writer. The
  // type is checked again before any byte is read.
  const int fd = ::open(file.Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  int error = 0;
  if (fd < 0) {
    error = errno;
    if (error == ELOOP) throw NotRegularFile(path);
  } else {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      error = errno;
    } else if (!S_ISREG(info.st_mode) || info.st_dev != file.Info.st_dev ||
               info.st_ino != file.Info.st_ino) {
      ::close(fd);
      throw NotRegularFile(path);
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      error = errno;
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

void TextReader::OpenText(std::string text, const std::string& name) {
  Close();
  path_ = name;
  text_ = std::make_unique<std::string>(std::move(text));
  file_ = fmemopen(text_->data(), text_->size(), "r");
  if (file_ == nullptr) throw FileFailure(name, errno, FileOp::Read);
}

bool TextReader::ReadLine(std::string& line) {
  line.clear();
  if (file_ == nullptr) return false;
  StopIfSignalled();
  bool any = false;
  int c;
  while ((c = getc_unlocked(file_)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (c == '\r') {
      // CR LF, or a lone CR (an old Mac file).
      const int next = getc_unlocked(file_);
      if (next != '\n' && next != EOF) ungetc(next, file_);
      return true;
    }
    if (line.size() < MaxReadLine) line.push_back(static_cast<char>(c));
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

void TextReader::Rewind() {
  if (file_ == nullptr) return;
  if (std::fseek(file_, 0, SEEK_SET) != 0) {
    throw FileFailure(path_, errno, FileOp::Read, "cannot read");
  }
  std::clearerr(file_);
}

void TextReader::Close() {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  text_.reset();
}

TextWriter::~TextWriter() {
  Abandon();
}

bool TextWriter::Create(const std::string& path, int* err, bool durable) {
  Abandon();
  path_ = path;
  durable_ = durable;
  auto fail = [&](int error) {
    if (err != nullptr) *err = error;
    errno = error;
    return false;
  };
  // A link of the user's or root's stays a link and its file is replaced; a link of another
  // user is itself replaced, never followed.
  const Resolved resolved = Resolve(path);
  if (resolved.Loop) return fail(ELOOP);
  target_ = resolved.Path;

  struct stat info {};
  const bool exists = !resolved.ForeignLink && ::stat(target_.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return fail(EISDIR);
    // A device (/dev/null, a terminal) cannot be replaced: it is written to.
    file_ = OpenDevice(target_);
    return file_ != nullptr || fail(errno);
  }
  // A file made read-only is kept as it is, also by root (whom access() lets through).
  if (exists && (::access(target_.c_str(), W_OK) != 0 || (info.st_mode & 0222) == 0)) {
    return fail(EACCES);
  }

  const int fd = OpenReplacement(target_, temp_);
  if (fd < 0) return fail(errno);
  struct stat made {};
  if (fstat(fd, &made) == 0) RemoveStaleTemporaries(ParentDirectory(target_), made.st_mtime);
  // The old file's mode is kept when it was the user's own (a file of another user's may
  // have been made writable for all, for later).
  if (exists && info.st_uid == geteuid()) fchmod(fd, info.st_mode & 07777);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    temp_.clear();
    return fail(error);
  }
  return true;
}

void TextWriter::Write(std::string_view bytes) {
  if (file_ == nullptr) throw FileFailure(path_, EBADF, FileOp::Write, "cannot write");
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
      std::fflush(file_) != 0) {
    const int error = errno != 0 ? errno : EIO;
    const std::string action = WriteAction();
    Abandon();
    throw FileFailure(path_, error, FileOp::Write, action);
  }
}

void TextWriter::Close() {
  if (file_ == nullptr) return;
  std::FILE* file = std::exchange(file_, nullptr);
  int error = 0;
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file) != 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && durable_ && !temp_.empty() && fsync(fileno(file)) != 0) error = errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (temp_.empty()) {
    if (error != 0) throw FileFailure(path_, error, FileOp::Write, "cannot write");
    return;
  }
  const std::string action = WriteAction();
  const std::string temp = std::exchange(temp_, std::string());
  if (error != 0) {
    ::unlink(temp.c_str());
    throw FileFailure(path_, error, FileOp::Write, action);
  }
  if (std::rename(temp.c_str(), target_.c_str()) != 0) {
    error = errno;
    ::unlink(temp.c_str());
    throw FileFailure(path_, error, FileOp::Write, "cannot replace");
  }
  if (durable_) SyncDirectory(target_);
}

std::string TextWriter::WriteAction() const {
  if (temp_.empty()) return "cannot write";
  return "cannot write its temporary file " + temp_;
}

void TextWriter::Abandon() {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  if (!temp_.empty()) ::unlink(std::exchange(temp_, std::string()).c_str());
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool Takeable(const std::string& path) {
  const Resolved file = Resolve(path);
  if (file.ForeignLink) return false;
  if (!file.Exists) return file.Loop;
  if (S_ISDIR(file.Info.st_mode)) return false;
  return !OthersCanWrite(file.Path) || OwnedByUsOrRoot(file.Info.st_uid);
}

void RequireRegularFileIfThere(const std::string& path) {
  const Resolved file = Resolve(path);
  if (file.ForeignLink) return;  // replaced itself by the writer
  if (file.Loop || (file.Exists && !S_ISREG(file.Info.st_mode))) throw NotRegularFile(path);
}

bool RegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace kestrel::platform
