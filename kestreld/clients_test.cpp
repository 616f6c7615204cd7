/*
 * Pins the exact sentence that WhoMayUse() builds. A hub user root is named once, a missing group
 * adds nothing, and only three entries need a comma. A group called root is still listed, since
 * only the user is compared with root.
 */
#include "kestreld/clients.h"

#include <gtest/gtest.h>

namespace kestrel::hub {
namespace {

TEST(WhoMayUse, NamesEachWhoMayOnceAndPlainly) {
  struct Case {
    const char* HubUser;
    std::optional<std::string> Group;
    const char* Text;
  };
  const Case cases[] = {
      {"root", std::nullopt, "only root may use the CP290"},
      {"root", "root", "only root and members of the group root may use the CP290"},
      {"root", "dialout", "only root and members of the group dialout may use the CP290"},
      {"kestrel", std::nullopt, "only root and kestrel may use the CP290"},
      {"kestrel", "dialout",
       "only root, kestrel and members of the group dialout may use the CP290"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WhoMayUse(c.HubUser, c.Group), c.Text) << c.HubUser;
  }
}

}  // namespace
}  // namespace kestrel::hub
