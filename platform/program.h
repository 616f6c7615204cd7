// The frame of every program's main: the executable check, --help and --version, and the
// one place where a RunEnd becomes the exit code.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/version.h"

namespace kestrel::platform {

// True when the running executable's CRC-32 trailer matches its bytes.
bool ExecutableIntact();

// Runs `body` with the arguments (without the program name). Before it: the executable
// check ("Internal Failure", exit 0, when it fails), then "--help" as the only or first
// argument (or any argument, see InfoWords) prints `usage` and exits 0, "--version" prints
// the name and version (InfoRequestOf gives the short forms). A RunEnd
// thrown by the body writes its message (and a line end) to standard output and gives its
// exit code.
// "--help" and "--version": writes the usage, or the program's name and version, to
// standard output and gives the exit code 0.
int AnswerHelp(std::string_view usage);
int AnswerVersion(std::string_view name);

// What an argument asks of any program before it does anything: the usage ("--help", "-h",
// "-?", "/?", "/H"), the version ("--version", "-v", "/V"), or nothing. Letters in either case.
enum class InfoRequest { None, Help, Version };
InfoRequest InfoRequestOf(std::string_view argument);

// Where ProgramMain looks for a help or version argument: the first argument only (a
// program whose first word decides alone), or every argument (a program for which none
// of these words can mean anything else).
enum class InfoWords { First, Anywhere };

int ProgramMain(int argc, char** argv, std::string_view name, std::string_view usage,
                const std::function<int(const std::vector<std::string>&)>& body,
                InfoWords where = InfoWords::First);

}  // namespace kestrel::platform
