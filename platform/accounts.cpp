/*
 * Copies each name out at once, because the lookup's record is static storage that a later lookup
 * may overwrite.
 */
#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>

namespace kestrel::platform {

std::string UserName(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user != nullptr ? std::string(user->pw_name) : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? std::string(entry->gr_name) : std::to_string(gid);
}

}  // namespace kestrel::platform
