// The main of every unit test: it starts each test from the same environment, whatever
// the user running the suite has exported. The programs read KESTREL_COM1..4, the hub's
// socket, the program directory and the delay scale from the environment; a test that
// wants one of them sets it itself.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// The variables ctest gives the tests, and the faketime library a run may name: kept.
bool KeptForTests(const std::string& name) {
  return name == "KESTREL_SOURCE_DIR" || name == "KESTREL_BINARY_DIR" ||
         name == "KESTREL_FAKETIME_LIB";
}

void ClearUserSettings() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    std::string name(*entry, static_cast<std::size_t>(equals - *entry));
    if (name.rfind("KESTREL_", 0) == 0 && !KeptForTests(name)) names.push_back(name);
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  // The console's size and colour choices follow these when they are set.
  unsetenv("COLUMNS");
  unsetenv("LINES");
  unsetenv("NO_COLOR");
}

}  // namespace

int main(int argc, char** argv) {
  ClearUserSettings();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
