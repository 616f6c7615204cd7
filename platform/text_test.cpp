#include "platform/text.h"

#include <gtest/gtest.h>

namespace kestrel::platform {
namespace {

struct UpperCaseCase {
  const char* input;
  const char* expected;
};

class UpperCaseTest : public ::testing::TestWithParam<UpperCaseCase> {};

TEST_P(UpperCaseTest, ChangesOnlyLettersAndKeepsTheLength) {
  const std::string input = GetParam().input;
  const std::string result = UpperCase(input);
  EXPECT_EQ(result, GetParam().expected);
  EXPECT_EQ(result.size(), input.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpperCaseTest,
    ::testing::Values(UpperCaseCase{"on @ 7:30 pm weekdays", "ON @ 7:30 PM WEEKDAYS"},
                      UpperCaseCase{"az{}`@[", "AZ{}`@["},
                      UpperCaseCase{"\u00e0\u00e9\u00fe", "\u00c0\u00c9\u00de"},  // à é þ
                      UpperCaseCase{"\u00f7", "\u00f7"},                          // ÷ stays
                      UpperCaseCase{"\u00ff\u00df",
                                    "\u00ff\u00df"},        // ÿ and ß have no capital here
                      UpperCaseCase{"\u00c0x", "\u00c0X"},  // capitals stay
                      UpperCaseCase{"\u25a0 \u00b0f", "\u25a0 \u00b0F"},  // other UTF-8 untouched
                      // A stray C3 must not swallow the letter after it, nor run off the end.
                      UpperCaseCase{"\xc3"
                                    "a",
                                    "\xc3"
                                    "A"},
                      UpperCaseCase{"a\xc3", "A\xc3"},
                      // A continuation byte without its lead is not a letter.
                      UpperCaseCase{"\xa0", "\xa0"}));

TEST(Utf8Test, CountsWellFormedSequencesOnce) {
  const struct {
    const char* text;
    std::size_t characters;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\u00b0C", 2},
      {"\u25a0\u25a0", 2},
      {"\xf0\x9f\x98\x80", 1},  // a four-byte sequence
      {"\xc3", 1},              // truncated at the end
      {"\xe2\x96", 2},          // truncated three-byte sequence: two stray bytes
      {"\xc0\xaf", 2},          // overlong two-byte form
      {"\xe0\x80\xaf", 3},      // overlong three-byte form
      {"\xed\xa0\x80", 3},      // a surrogate
      {"\xf4\x90\x80\x80", 4},  // above U+10FFFF
      {"\xe2(\xa0", 3},         // continuation missing in the middle
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharacterCount(c.text), c.characters) << ::testing::PrintToString(c.text);
  }
}

TEST(Utf8Test, SequenceLengthNeverReachesPastTheText) {
  const std::string text = "a\u00e9\u25a0";
  EXPECT_EQ(Utf8SequenceLength(text, 0), 1u);
  EXPECT_EQ(Utf8SequenceLength(text, 1), 2u);
  EXPECT_EQ(Utf8SequenceLength(text, 3), 3u);
  // The same lead bytes cut short by the end of the view.
  EXPECT_EQ(Utf8SequenceLength(std::string_view(text).substr(0, 5), 3), 1u);
}

TEST(VisibleTest, ShowsControlCharactersInCaretFormAndKeepsTheRest) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"ON @ 7 PM", "ON @ 7 PM"},
      {"\x1b[2J", "^[[2J"},
      {std::string("a\0b", 3), "a^@b"},
      {"\x03\x04\t\x7f", "^C^D^I^?"},
      {"caf\xc3\xa9 \xe2\x96\xa0", "caf\xc3\xa9 \xe2\x96\xa0"},  // UTF-8 is no control
  };
  for (const auto& c : cases) EXPECT_EQ(Visible(c.text), c.shown) << c.shown;
}

TEST(ByteOrderMarkTest, OnlyALeadingMarkIsDropped) {
  const struct {
    std::string line, kept;
  } cases[] = {
      {"\xEF\xBB\xBFPorch: light #A1", "Porch: light #A1"},
      {"\xEF\xBB\xBF", ""},
      {"Porch \xEF\xBB\xBF", "Porch \xEF\xBB\xBF"},
      {"\xEF\xBB", "\xEF\xBB"},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    DropByteOrderMark(line);
    EXPECT_EQ(line, c.kept) << c.kept;
  }
}

}  // namespace
}  // namespace kestrel::platform
