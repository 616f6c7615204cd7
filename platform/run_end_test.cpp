// The exit-code table against README's: every code README names is in the table, and every
// code of the table is in README.
#include "platform/run_end.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace kestrel {
namespace {

// The codes of README's exit-code table: the first column of each row ("2, 3, 5", "128 + n").
std::set<int> ReadmeCodes() {
  const char* source = std::getenv("KESTREL_SOURCE_DIR");
  std::ifstream readme(std::string(source != nullptr ? source : ".") + "/README.md");
  std::set<int> codes;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) inTable = line == "## Exit codes of kestrel";
    if (!inTable || line.rfind("| ", 0) != 0 || line.rfind("| Code", 0) == 0) continue;
    const std::string first = line.substr(2, line.find('|', 2) - 2);
    std::size_t at = 0;
    while (at < first.size()) {
      const std::size_t digits = first.find_first_of("0123456789", at);
      if (digits == std::string::npos) break;
      std::size_t end = first.find_first_not_of("0123456789", digits);
      if (end == std::string::npos) end = first.size();
      codes.insert(std::stoi(first.substr(digits, end - digits)));
      at = end;
    }
  }
  return codes;
}

TEST(ExitCodeTable, MatchesTheReadme) {
  const std::set<int> readme = ReadmeCodes();
  ASSERT_FALSE(readme.empty()) << "README.md has no exit-code table";
  std::set<int> table;
  std::set<std::string_view> names;
  for (const ExitCodeRow& row : ExitCodeTable()) {
    table.insert(row.Code);
    EXPECT_TRUE(names.insert(row.Name).second) << row.Name << " is in the table twice";
    EXPECT_FALSE(row.Meaning.empty()) << row.Name;
  }
  EXPECT_EQ(readme, table);
}

}  // namespace
}  // namespace kestrel
