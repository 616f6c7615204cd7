// Files with the error numbers that scripts know from DOS: 2 file not found, 3 path not
// found, 5 access denied (EACCES, EPERM, EROFS), 100 any other failed read, 101 any other
// failed write, create, rename, delete or close.
// Text is read with LF or CR LF line ends (the CR is dropped); a last line without a line
// end still counts. Writers write exactly the bytes given.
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

class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  TextReader(TextReader&& other) noexcept;
  TextReader& operator=(TextReader&& other) noexcept;
  ~TextReader();

  // Opens for reading; false with errno in *err when it cannot be opened (or is a directory).
  bool Open(const std::string& path, int* err = nullptr);
  bool IsOpen() const { return file_ != nullptr; }
  // Reads one line without its line end. False at the end of the file. A read error
  // throws FileFailure.
  bool ReadLine(std::string& line);
  // Reads one byte; false at the end of the file.
  bool ReadByte(unsigned char& byte);
  bool AtEnd();
  void Close();
  const std::string& Path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

class TextWriter {
 public:
  TextWriter() = default;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter();  // flushes and closes, ignoring errors (an early end still leaves the file whole)

  // Creates (replacing) the file; false with errno in *err on failure. A missing parent
  // directory is created when it is the program's own configuration directory.
  bool Create(const std::string& path, int* err = nullptr);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes bytes; a failure throws FileFailure.
  void Write(std::string_view bytes);
  void WriteLine(std::string_view text) {
    Write(text);
    Write("\n");
  }
  // Flushes and closes; a failure throws FileFailure.
  void Close();
  const std::string& Path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

// Renames, throwing FileFailure (as a write) on failure.
void RenameFile(const std::string& from, const std::string& to);
// Deletes; returns false (errno in *err) on failure.
bool DeleteFile(const std::string& path, int* err = nullptr);
bool FileExists(const std::string& path);  // exists and is not a directory
bool DirectoryExists(const std::string& path);

}  // namespace kestrel::platform
