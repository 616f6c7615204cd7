// Paths and directories. The separator is "/"; directory texts end in "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrel::platform {

// The value of the environment variable `name`, or "" when it is not set.
std::string Environment(const char* name);

// The program's directory, with a trailing "/": $KESTREL_HOME when set; otherwise the
// directory of the running executable when it already holds a Kestrel.INI; otherwise
// ${XDG_CONFIG_HOME:-$HOME/.config}/kestrel/ (created when first written).
std::string ProgramDirectory();
// The directory of the running executable (/proc/self/exe), with a trailing "/".
std::string ExecutableDirectory();
// ${XDG_CONFIG_HOME:-$HOME/.config}/kestrel/, the program's directory of last resort.
std::string ConfigDirectory();

bool HasDirectoryPart(std::string_view name);      // contains "/"
std::string DirectoryPart(std::string_view path);  // up to and with the last "/", or ""
std::string FileNamePart(std::string_view path);   // after the last "/"
// True when the part after the last "/" contains a ".".
bool HasExtension(std::string_view name);

// Looks for `name` in the current directory, then in `programDirectory`, then along
// $PATH in order. A candidate counts only when it exists, is not a directory and may be
// taken (Takeable: no file another user planted in a shared directory, no link of theirs).
std::optional<std::string> FindAlongPath(const std::string& name,
                                         const std::string& programDirectory);

// The command that shows manual page `page` of `section` ("kestrel-schedule", 5): "man page"
// when the page is installed beside the running program (../share/man/manN/ of its bin
// folder); "man -l DIR/docs/page.N" when the program runs from a build folder of the source
// tree (build/driver/kestrel), where man cannot find the page by name; "man page" otherwise.
std::string ManualPageCommand(const std::string& page, int section);

// The device of COM1..COM4 (index 0..3): $KESTREL_COMn, by default /dev/ttyS0../dev/ttyS3.
std::string ComDevice(int index);

}  // namespace kestrel::platform
