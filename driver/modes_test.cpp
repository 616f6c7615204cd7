#include "driver/modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"

namespace kestrel {
namespace {

// The words that select the row: its option, and the option it needs besides.
std::vector<std::string> SelectingWords(const ModeRow& row) {
  std::vector<std::string> words;
  if (!OptionName(row).empty()) words.push_back(OptionName(row));
  if (!row.With.empty()) words.insert(words.end(), {std::string(row.With), "7"});
  return words;
}

TEST(ModeTable, EveryModeHasExactlyOneRow) {
  for (int k = 0; k < ModeCount; ++k) {
    int rows = 0;
    for (const ModeRow& row : ModeRows()) rows += static_cast<int>(row.Kind) == k ? 1 : 0;
    EXPECT_EQ(rows, 1) << "mode " << k;
  }
  for (const ModeRow& row : ModeRows()) {
    EXPECT_NE(row.Function, nullptr) << OptionName(row);
    EXPECT_LT(static_cast<int>(row.Kind), ModeCount) << OptionName(row);
  }
}

TEST(ModeTable, EveryRowIsReachedFromItsOption) {
  for (const ModeRow& row : ModeRows()) {
    const std::vector<std::string> words = SelectingWords(row);
    const CommandLine line = ReadCommandLine(words);
    const std::string context = words.empty() ? "(no words)" : words[0];
    EXPECT_EQ(line.Error, "") << context;
    EXPECT_EQ(line.Options.Kind, row.Kind) << context;
    // The short forms select it too, with "-" as with "/", in either case.
    if (row.Letter != 0) {
      const char lower = static_cast<char>(row.Letter - 'A' + 'a');
      for (const std::string& word :
           {std::string{'/', row.Letter}, std::string{'-', lower}, std::string{'/', lower}}) {
        EXPECT_EQ(ReadCommandLine({word}).Options.Kind, row.Kind) << word;
      }
    }
  }
  // A row's option is the only way to its mode: the full load has none.
  EXPECT_EQ(OptionName(RowOf(Mode::FullLoad)), "");
}

TEST(ModeTable, TheHelpHoldsEveryRowsLinesAndOption) {
  const std::string help = KestrelUsage();
  for (const ModeRow& row : ModeRows()) {
    if (row.Kind == Mode::FullLoad) continue;
    ASSERT_FALSE(row.Usage.empty()) << OptionName(row);
    EXPECT_NE(help.find(row.Usage), std::string::npos) << OptionName(row);
    EXPECT_NE(row.Usage.find(OptionName(row)), std::string_view::npos) << OptionName(row);
    EXPECT_EQ(row.Usage.back(), '\n') << OptionName(row);
  }
}

// Two checks or tools never run together, whichever comes first; a load's /A and /S go with
// a check and with the tools that do not refuse them.
TEST(ModeTable, ChecksAndToolsGoOneAtATime) {
  const std::string alone =
      "--check, --sun-table, --chart, --status, --set-clock, --erase, --send and --log go one "
      "at a time";
  for (const ModeRow& a : ModeRows()) {
    for (const ModeRow& b : ModeRows()) {
      if (a.Group == ModeGroup::Load || b.Group == ModeGroup::Load) continue;
      if (OptionName(a) == OptionName(b)) continue;
      std::vector<std::string> words = SelectingWords(a);
      // --send would take the next words as its own
      const std::vector<std::string> more = SelectingWords(b);
      words.insert(a.TakesWords ? words.begin() : words.end(), more.begin(), more.end());
      EXPECT_EQ(ReadCommandLine(words).Error, alone) << words[0] << " " << words[1];
    }
  }
  const struct {
    std::vector<std::string> words;
    Mode kind;
  } together[] = {
      {{"/A", "extra", "--check"}, Mode::Check},
      {{"--check", "/S", "A1", "ON"}, Mode::Check},
      {{"/S", "A1", "ON"}, Mode::Immediate},
      {{"/A", "extra", "/S", "A1", "ON"}, Mode::Immediate},
      {{"--status", "/A", "extra"}, Mode::Status},
      {{"--sun-table", "/S", "A1"}, Mode::SunTable},
  };
  for (const auto& c : together) {
    const CommandLine line = ReadCommandLine(c.words);
    EXPECT_EQ(line.Error, "") << c.words[0];
    EXPECT_EQ(line.Options.Kind, c.kind) << c.words[0];
  }
}

}  // namespace
}  // namespace kestrel
