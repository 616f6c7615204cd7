/*
 * Runs the clients' lookup and the hub's over one table of environments, so that both are judged
 * under the same settings. Each row sets or removes the three variables, then checks the clients'
 * list, the hub's path and directory, and whether the two sides meet. The fixture saves the
 * variables first and restores them afterwards, since they belong to the whole process.
 */
#include "hubwire/socket_path.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace kestrel::hubwire {
namespace {

struct Case {
  const char* Name;
  // In this field and the next two, null means that the variable is not set.
  const char* Own;      // $KESTREL_SOCKET
  const char* Service;  // $RUNTIME_DIRECTORY
  const char* User;     // $XDG_RUNTIME_DIR
  std::vector<std::string> ClientPaths;
  std::string Listen;  // "" for nowhere
  std::string Made;    // the directory the hub makes
  bool Found;          // clients find the hub where it listens
};

// saved_ is matched to this array by index, so both must keep the same order.
const char* const Names[] = {"KESTREL_SOCKET", "RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"};

class SocketPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : Names) {
      const char* value = std::getenv(name);
      // The value is copied, since a later setenv may invalidate the pointer from getenv. nullopt
      // keeps a variable that was not set apart from one that was empty.
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i)
      Set(Names[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(SocketPathTest, TheHubListensWhereItsClientsLook) {
  // "user service" and "from a shell" end at the same path by different ways: the first takes it
  // from RUNTIME_DIRECTORY and leaves no directory to make, the second builds it from
  // XDG_RUNTIME_DIR and names the directory.
  const Case cases[] = {
      {"own socket wins everywhere",
       "/tmp/k.sock",
       "/run/kestrel",
       "/run/user/1",
       {"/tmp/k.sock"},
       "/tmp/k.sock",
       "",
       true},
      {"system service",
       nullptr,
       "/run/kestrel",
       nullptr,
       {"/run/kestrel/kestreld.sock"},
       "/run/kestrel/kestreld.sock",
       "",
       true},
      {"service with several directories",
       nullptr,
       "/run/kestrel:/run/other",
       "/run/user/1",
       {"/run/kestrel/kestreld.sock", "/run/user/1/kestrel/kestreld.sock"},
       "/run/kestrel/kestreld.sock",
       "",
       true},
      {"user service",
       nullptr,
       "/run/user/1/kestrel",
       "/run/user/1",
       {"/run/kestrel/kestreld.sock", "/run/user/1/kestrel/kestreld.sock"},
       "/run/user/1/kestrel/kestreld.sock",
       "",
       true},
      {"from a shell",
       nullptr,
       nullptr,
       "/run/user/1",
       {"/run/kestrel/kestreld.sock", "/run/user/1/kestrel/kestreld.sock"},
       "/run/user/1/kestrel/kestreld.sock",
       "/run/user/1/kestrel",
       true},
      {"a service directory nobody looks in",
       nullptr,
       "/run/elsewhere",
       "/run/user/1",
       {"/run/kestrel/kestreld.sock", "/run/user/1/kestrel/kestreld.sock"},
       "/run/elsewhere/kestreld.sock",
       "",
       false},
      {"nowhere to listen",
       nullptr,
       nullptr,
       nullptr,
       {"/run/kestrel/kestreld.sock"},
       "",
       "",
       false},
  };
  for (const Case& c : cases) {
    // All three are set or removed for each row, so nothing carries over from the row before.
    Set("KESTREL_SOCKET", c.Own);
    Set("RUNTIME_DIRECTORY", c.Service);
    Set("XDG_RUNTIME_DIR", c.User);
    EXPECT_EQ(SocketPaths(), c.ClientPaths) << c.Name;
    const std::optional<SocketPlace> place = ListenPlace();
    // No place at all compares as "", which is what the last row expects.
    EXPECT_EQ(place ? place->Path : "", c.Listen) << c.Name;
    EXPECT_EQ(place ? place->Directory : "", c.Made) << c.Name;
    EXPECT_EQ(place && ClientsLookAt(place->Path), c.Found) << c.Name;
  }
}

}  // namespace
}  // namespace kestrel::hubwire
