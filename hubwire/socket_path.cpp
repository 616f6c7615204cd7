/*
 * Derives the socket's place from environment variables, for clients as a list to try and for the
 * hub as a single choice. Both sides take the user's path from the same helper, so they agree on
 * it. A variable with an empty value counts as not set.
 */
#include "hubwire/socket_path.h"

#include <algorithm>

#include "platform/paths.h"

namespace kestrel::hubwire {

namespace {

constexpr const char* SocketName = "/kestreld.sock";

std::string UserDirectory() {
  const std::string runtime = platform::Environment("XDG_RUNTIME_DIR");
  return runtime.empty() ? "" : runtime + "/kestrel";
}

}  // namespace

std::vector<std::string> SocketPaths() {
  const std::string own = platform::Environment("KESTREL_SOCKET");
  if (!own.empty()) return {own};
  std::vector<std::string> paths{std::string(ServiceDirectory) + SocketName};
  if (const std::string user = UserDirectory(); !user.empty()) paths.push_back(user + SocketName);
  return paths;
}

std::optional<SocketPlace> ListenPlace() {
  if (std::string own = platform::Environment("KESTREL_SOCKET"); !own.empty()) {
    return SocketPlace{own, ""};
  }
  // Without a ":" find gives npos, and substr keeps the whole value.
  if (const std::string service = platform::Environment("RUNTIME_DIRECTORY"); !service.empty()) {
    // systemd may list several directories, separated by ":"; the first is the hub's.
    return SocketPlace{service.substr(0, service.find(':')) + SocketName, ""};
  }
  if (const std::string user = UserDirectory(); !user.empty()) {
    // XDG_RUNTIME_DIR is given, but the kestrel directory inside it may not exist yet, so it is
    // named for the hub to make.
    return SocketPlace{user + SocketName, user};
  }
  return std::nullopt;
}

// Compares the text exactly: another spelling of the same path, such as one with a doubled slash,
// does not match.
bool ClientsLookAt(const std::string& path) {
  const std::vector<std::string> paths = SocketPaths();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace kestrel::hubwire
