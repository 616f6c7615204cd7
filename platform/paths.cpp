#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/files.h"

namespace kestrel::platform {

namespace {

// An empty text stays empty: with a "/" added, "no directory" would become the root.
std::string WithSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory.push_back('/');
  return directory;
}

std::string HomeDirectory() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a return of 0 with `found` null, so both are checked. pw_dir
  // points into `buffer`; the returned string copies it before the buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

}  // namespace

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long path without saying so, so a result that fills the buffer may be
    // incomplete: 4096 bytes out of 4096 mean another try with 8192. It adds no end mark either,
    // hence the explicit length.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return DirectoryPart(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ManualPageCommand(const std::string& page, int section) {
  const std::string byName = "man " + page;
  const std::string executable = ExecutableDirectory();
  if (executable.empty()) return byName;
  const std::string file = page + "." + std::to_string(section);
  std::error_code error;
  const std::filesystem::path installed = std::filesystem::path(executable) / ".." / "share" /
                                          "man" / ("man" + std::to_string(section));
  if (std::filesystem::exists(installed / (file + ".gz"), error) ||
      std::filesystem::exists(installed / file, error)) {
    return byName;
  }
  // A build folder at the top of the source tree: BUILD/driver/kestrel.
  const std::filesystem::path source =
      std::filesystem::path(executable) / ".." / ".." / "docs" / file;
  if (std::filesystem::is_regular_file(source, error)) {
    return "man -l " + std::filesystem::weakly_canonical(source, error).string();
  }
  return byName;
}

std::string ConfigDirectory() {
  // XDG asks that a relative XDG_CONFIG_HOME be ignored.
  std::string base = Environment("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') base = WithSlash(HomeDirectory()) + ".config";
  return WithSlash(base) + "kestrel/";
}

std::string ProgramDirectory() {
  const std::string home = Environment("KESTREL_HOME");
  if (!home.empty()) return WithSlash(home);
  const std::string executable = ExecutableDirectory();
  // Only a portable install (a Kestrel.INI beside the program) makes the executable's
  // directory the home: root running /usr/bin/kestrel must never write into /usr/bin.
  if (!executable.empty() && Takeable(executable + "Kestrel.INI")) return executable;
  return ConfigDirectory();
}

bool HasDirectoryPart(std::string_view name) {
  return name.find('/') != std::string_view::npos;
}

std::string DirectoryPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string FileNamePart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A dot in any position counts, so ".profile" and "X10." both have an extension.
bool HasExtension(std::string_view name) {
  return FileNamePart(name).find('.') != std::string::npos;
}

std::optional<std::string> FindAlongPath(const std::string& name,
                                         const std::string& programDirectory) {
  if (name.empty()) return std::nullopt;
  if (Takeable(name)) return name;
  // An absolute name is only ever itself.
  if (name.front() == '/') return std::nullopt;
  if (!programDirectory.empty()) {
    const std::string candidate = WithSlash(programDirectory) + name;
    if (Takeable(candidate)) return candidate;
  }
  const std::string path = Environment("PATH");
  std::size_t start = 0;
  // `<=` lets an empty last entry be visited too. For "/a:/b" (5 characters) `start` is 0, then 3,
  // then 6, which ends the loop.
  while (!path.empty() && start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string entry = path.substr(start, end - start);
    // An empty entry is the current directory, already looked at.
    if (!entry.empty()) {
      const std::string candidate = WithSlash(entry) + name;
      if (Takeable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The index counts from 0 but the variable from 1: index 2 reads KESTREL_COM3 and falls back to
// /dev/ttyS2. Any index outside 0 to 3 gives "".
std::string ComDevice(int index) {
  if (index < 0 || index > 3) return {};
  const std::string variable = "KESTREL_COM" + std::to_string(index + 1);
  const std::string device = Environment(variable.c_str());
  return device.empty() ? "/dev/ttyS" + std::to_string(index) : device;
}

}  // namespace kestrel::platform
