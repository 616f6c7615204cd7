// Files with the error numbers that scripts know from DOS: 2 file not found, 3 path not
// found, 5 access denied (EACCES, EPERM, EROFS), 100 any other failed read, 101 any other
// failed write, create, rename, delete or close.
// Text is read with LF, CR LF or a lone CR as line end; a last line without a line end still
// counts. Only regular files are read, and a line is kept up to MaxReadLine bytes (the rest
// is skipped unread into memory), so neither a FIFO nor an endless file can hold a run.
// Writers write exactly the bytes given, into a fresh temporary file beside the target that
// replaces it only once complete: the old file stays whole on every other way out.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/run_end.h"

namespace kestrel::platform {

enum class FileOp { Read, Write };

// The DOS error number for an errno value met while doing `op` on `path`.
int DosErrorNumber(int err, FileOp op, const std::string& path);

// The RunEnd for a failed file operation: its exit code is the DOS number, its message one
// line naming the file, the reason and the number ("X10.LST: cannot create: Permission
// denied (error 5)"). This form names the action "cannot open" (Read) or "cannot create".
RunEnd FileFailure(const std::string& path, int err, FileOp op);
// The same with the failed action named ("cannot create", "cannot rename to X.BAK").
RunEnd FileFailure(const std::string& path, int err, FileOp op, std::string_view action);

// The longest line a reader keeps: every consumer cuts to 255 characters, which UTF-8 can
// spell in at most 1020 bytes.
inline constexpr std::size_t MaxReadLine = 1024;

class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  TextReader(TextReader&& other) noexcept;
  TextReader& operator=(TextReader&& other) noexcept;
  ~TextReader();

  // Opens for reading; false with errno in *err when it cannot be opened (missing, no
  // permission). A directory, a FIFO, a device, a socket or links without end throw
  // NotRegularFile (nothing is read from it). A symbolic link is followed only when it
  // belongs to the running user or root, and a file in a directory that others can write
  // is taken only when it belongs to one of them; otherwise the open throws a RunEnd with
  // exit code 5 that says why.
  bool Open(const std::string& path, int* err = nullptr);
  // Reads `text` as a file's bytes, with the same line handling, for tests and the fuzzers:
  // no file is opened or left behind. Path() is `name`.
  void OpenText(std::string text, const std::string& name = "");
  bool IsOpen() const { return file_ != nullptr; }
  // Reads one line without its line end, cut to MaxReadLine bytes. False at the end of the
  // file. A read error throws FileFailure.
  bool ReadLine(std::string& line);
  // Reads one byte; false at the end of the file.
  bool ReadByte(unsigned char& byte);
  bool AtEnd();
  // Goes back to the first byte, to read the same file again (also when another has taken
  // its name since). A failure throws FileFailure.
  void Rewind();
  void Close();
  const std::string& Path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  // The bytes of OpenText, where they stay put while the reader moves.
  std::unique_ptr<std::string> text_;
};

class TextWriter {
 public:
  TextWriter() = default;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter();  // without Close: throws the temporary away, the old file stays as it was

  // Starts replacing the file; false with errno in *err on failure. The bytes go to a new
  // temporary file in the target's directory (O_EXCL, O_NOFOLLOW, a fresh name each time,
  // "TARGET.PROGRAM-PID-XXXXXXXX.tmp"); Close puts it in place. The temporary files that
  // this program's killed runs left in that directory (their pid gone, or a day untouched)
  // are removed then; no other file is. A symbolic link of the running user's or root's stays a
  // link: the file it points at is replaced; a link of another user is replaced itself. Links
  // without end fail with ELOOP. An existing file without write permission is refused (EACCES),
  // also for root. A target that is not a regular file (/dev/null, a terminal) is written directly.
  // A missing parent directory is created when it is the program's own configuration directory.
  // `durable`: the data and the rename reach the disk (fsync) before Close returns.
  bool Create(const std::string& path, int* err = nullptr, bool durable = false);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes bytes through to the file; a failure (a full disk) throws FileFailure at once.
  void Write(std::string_view bytes);
  void WriteLine(std::string_view text) {
    Write(text);
    Write("\n");
  }
  // Flushes, closes and renames the complete file over the old one; a failure throws
  // FileFailure and leaves the old file.
  void Close();
  // Closes and throws the new bytes away; the old file stays.
  void Abandon();
  const std::string& Path() const { return path_; }

 private:
  // The failed action of a write for its message: the temporary file, when there is one,
  // is named by its real path, which is where the disk ran full.
  std::string WriteAction() const;

  std::FILE* file_ = nullptr;
  std::string path_;    // as the caller named it, for messages
  std::string target_;  // the file that is replaced (a link's destination)
  std::string temp_;    // empty when writing directly
  bool durable_ = false;
};

// The RunEnd for a file that must be a regular file and is not (exit code 100).
RunEnd NotRegularFile(const std::string& path);

bool FileExists(const std::string& path);  // exists and is not a directory
bool RegularFile(const std::string& path);
// Whether a file that a search comes upon may be taken: it is there (links without end
// count, to be refused when opened) and is no directory, its links belong to the running
// user or root, and in a directory that others can write it belongs to one of them.
bool Takeable(const std::string& path);
// Throws NotRegularFile when `path` is there and is no regular file (a directory, a socket,
// a FIFO, a device, links without end); a link of another user, which a writer replaces,
// passes.
void RequireRegularFileIfThere(const std::string& path);
bool DirectoryExists(const std::string& path);

}  // namespace kestrel::platform
