#include "platform/accounts.h"

#include <gtest/gtest.h>

namespace kestrel::platform {
namespace {

TEST(Accounts, NamesComeFromTheDatabasesAndNumbersStandInForNone) {
  // root and its group are in every system's databases; the largest id is in none.
  EXPECT_EQ(UserName(0), "root");
  EXPECT_EQ(GroupName(0), "root");
  EXPECT_EQ(UserName(static_cast<uid_t>(4294967000u)), "4294967000");
  EXPECT_EQ(GroupName(static_cast<gid_t>(4294967000u)), "4294967000");
}

}  // namespace
}  // namespace kestrel::platform
