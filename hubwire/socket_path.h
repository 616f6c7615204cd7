// Where the hub's socket is: the one lookup that kestreld (where it listens) and its clients
// (where they look) both use.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel::hubwire {

// The system service's socket directory (its unit's RuntimeDirectory=kestrel).
inline constexpr const char* ServiceDirectory = "/run/kestrel";

struct SocketPlace {
  std::string Path;
  std::string Directory;  // for the hub to make before it listens; "" when it is not its own
};

// Where a client looks, in the order tried: $KESTREL_SOCKET alone when it is set, else the
// system service's /run/kestrel/kestreld.sock, then the user's
// $XDG_RUNTIME_DIR/kestrel/kestreld.sock.
std::vector<std::string> SocketPaths();

// Where the hub listens: $KESTREL_SOCKET; under systemd $RUNTIME_DIRECTORY (the first, when
// it lists several); else the user's place. Nothing when none of these is set.
std::optional<SocketPlace> ListenPlace();

// True when a client that looks where SocketPaths says finds `path`.
bool ClientsLookAt(const std::string& path);

}  // namespace kestrel::hubwire
