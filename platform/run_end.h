// Ending a run from deep inside: thrown, caught in main, which writes `message` (when not
// empty) and a line end to standard output and exits with `exitCode`, one of the table's.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestrel {

// Every exit code of the programs, by its name; ExitCodeTable() says what each means.
struct Exit {
  enum Code : int {
    Done = 0,
    ScheduleError = 1,
    BadOptions = 1,
    Failed = 1,  // any other error that ends a run, with the line that says why
    FileNotFound = 2,
    UsageError = 2,
    PathNotFound = 3,
    AccessDenied = 5,
    OverrideRefused = 5,
    NoSource = 6,
    ModuleFileNotCreated = 7,
    EmptySource = 8,
    NotAcknowledged = 9,
    EndOfInput = 10,
    UploadFailed = 11,
    SerialPortBusy = 12,
    NoResponse = 13,
    ZoneDisagrees = 14,
    ReadFailed = 100,
    WriteFailed = 101,
    Signal = 128,  // 128 + the signal's number
  };
};

// One row of the table: the code, its name and what it means.
struct ExitCodeRow {
  int Code;
  std::string_view Name;
  std::string_view Meaning;
};
std::span<const ExitCodeRow> ExitCodeTable();

struct RunEnd {
  int exitCode = Exit::Done;
  std::string message;
};

}  // namespace kestrel
