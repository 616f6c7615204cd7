// Files that hold a secret (a password, the hashes of the web page's accounts, a TLS key):
// read only when others cannot read or write them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kestrel::hub {

// The whole of the regular file at `path`, at most `maxBytes` long, when neither others (not
// its owner, not its group) may read or write it. Otherwise nothing, and `error` says why,
// naming the file as `what` ("the MQTT password file").
std::optional<std::string> ReadPrivateFile(const std::string& path, const std::string& what,
                                           std::size_t maxBytes, std::string& error);

}  // namespace kestrel::hub
