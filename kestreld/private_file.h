// Files that hold a secret (a password, the hashes of the web page's accounts, a TLS key):
// read only when others cannot read or write them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace kestrel::hub {

// The whole of the regular file at `path`, at most `maxBytes` long, when neither others (not
// its owner, not its group) may read or write it. Otherwise the failure says why, naming the
// file as `what` ("the MQTT password file").
Result<std::string> ReadPrivateFile(const std::string& path, const std::string& what,
                                    std::size_t maxBytes);

}  // namespace kestrel::hub
