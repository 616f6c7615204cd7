// The names of accounts, as the system's user and group databases give them.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestrel::platform {

// The user's name, or its number when the database has none.
std::string UserName(uid_t uid);
// The group's name, or its number when the database has none.
std::string GroupName(gid_t gid);

}  // namespace kestrel::platform
