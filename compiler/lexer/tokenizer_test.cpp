/*
 * Checks the tokenizer's token stream, its line bookkeeping and the shortest accepted forms of the
 * day keywords. Where only the stream matters, a test feeds lines through a StringSource and
 * compares everything AllTokens collects with an expected list; where state between calls matters,
 * it steps through NextToken by hand. The Tokenizer holds a plain pointer to its source, so the
 * source must outlive the reading. Expected words are in upper case because a line is upper-cased
 * as it is loaded.
 */
#include "compiler/lexer/tokenizer.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "compiler/lexer/string_source.h"

namespace kestrel {
namespace {

// Equality covers the kind as well as the text, so a Symbol "\x03" from the text differs from the
// end-of-source mark with the same text.
struct Tok {
  int kind;
  std::string text;
  bool operator==(const Tok&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the tokens of a failed
// comparison.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "(" << t.kind << " \"" << t.text << "\")";
}

// Every token up to and including the first EndOfSource.
std::vector<Tok> AllTokens(Tokenizer& tok) {
  std::vector<Tok> out;
  // The end of the source is normally what stops the loop; the bound turns a stream that never
  // ends into a failed comparison instead of a hang.
  for (int guard = 0; guard < 1000; ++guard) {
    std::string text;
    const int kind = tok.NextToken(text);
    out.push_back({kind, text});
    if (kind == EndOfSource) break;
  }
  return out;
}

// The texts are the ones the tokenizer gives its own marks, so whole streams can be compared,
// marks included.
const Tok Eol{EndOfLine, "\x04"};
const Tok Eos{EndOfSource, "\x03"};
Tok W(std::string t) {
  return {Word, std::move(t)};
}
Tok N(std::string t) {
  return {Number, std::move(t)};
}
Tok S(std::string t) {
  return {Symbol, std::move(t)};
}

TEST(Tokenizer, FirstLineIsAnnouncedAndUpperCased) {
  StringSource src({"  on @ 7:30 pm daily"});
  Tokenizer tok;
  tok.Source = &src;
  std::string text;
  ASSERT_EQ(tok.NextToken(text), EndOfLine);
  // The echo loses its leading blanks but keeps its case; only LineBuffer is upper-cased.
  EXPECT_EQ(tok.LineEcho, "on @ 7:30 pm daily");
  EXPECT_EQ(tok.LineNumber, 1);
  EXPECT_EQ(AllTokens(tok),
            (std::vector<Tok>{W("ON"), S("@"), N("7"), S(":"), N("30"), W("PM"), W("DAILY"), Eos}));
  // Reaching the end of the source clears the echo, so the last line does not linger in it.
  EXPECT_EQ(tok.LineEcho, "");
  // The end of the source is reported again and again.
  EXPECT_EQ(tok.NextToken(text), EndOfSource);
  EXPECT_EQ(tok.NextToken(text), EndOfSource);
  EXPECT_EQ(tok.LastKind, EndOfSource);
}

struct SplitCase {
  std::string line;
  std::vector<Tok> tokens;
};

class TokenSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(TokenSplit, SplitsIntoTokens) {
  StringSource src({GetParam().line});
  Tokenizer tok;
  tok.Source = &src;
  // The cases list only what the line itself holds; the mark that announces the line and the end
  // of the source are added here.
  std::vector<Tok> expected{Eol};
  for (const Tok& t : GetParam().tokens) expected.push_back(t);
  expected.push_back(Eos);
  EXPECT_EQ(AllTokens(tok), expected);
}

// A number takes one fraction at most, and only if a digit follows the point: "12.5.3" gives 12.5,
// "." and 3, while "7.PM" leaves the point as a symbol. The NUL case passes its length, since the
// literal would otherwise stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenSplit,
    testing::Values(
        SplitCase{"A1..4", {W("A1"), S("."), S("."), N("4")}},
        SplitCase{"7.5PM", {N("7.5"), W("PM")}}, SplitCase{"7.PM", {N("7"), S("."), W("PM")}},
        SplitCase{"x 12.5", {W("X"), N("12.5")}}, SplitCase{"12.5.3", {N("12.5"), S("."), N("3")}},
        SplitCase{"X2Y", {W("X2Y")}}, SplitCase{"\\home", {W("\\HOME")}},
        // A tab is a blank, inside a line and at its start.
        SplitCase{"on\t@", {W("ON"), S("@")}},
        SplitCase{"\t \ton \t7:30", {W("ON"), N("7"), S(":"), N("30")}},
        // A stray NUL would otherwise read as a word; the characters 3 and 4
        // as the end of the source or of the line.
        SplitCase{std::string("a\0b", 3), {W("A"), S(std::string(1, '\0')), W("B")}},
        SplitCase{"on\x03 @", {W("ON"), S("\x03"), S("@")}}, SplitCase{"\x03", {S("\x03")}},
        SplitCase{"7\x04pm", {N("7"), S("\x04"), W("PM")}},
        // Any other control character is a token whose kind is its code.
        SplitCase{"on\x1b[2J", {W("ON"), {27, "\x1b"}, S("["), N("2"), W("J")}},
        // A byte-order mark before the first line is no part of it.
        SplitCase{"\xEF\xBB\xBFporch: light #a1",
                  {W("PORCH"), S(":"), W("LIGHT"), S("#"), W("A1")}},
        // A well-formed UTF-8 sequence is one symbol; a stray byte is one too.
        SplitCase{"caf\xc3\xa9!", {W("CAF"), S("\xc3\x89"), S("!")}},
        SplitCase{"\xe2\x82\xac\xff", {S("\xe2\x82\xac"), S("\xff")}},
        SplitCase{"} x", {S("}"), W("X")}}));

TEST(Tokenizer, BlankLinesAreSkippedButCounted) {
  StringSource src({"on", "", "   ", "", "off"});
  Tokenizer tok;
  tok.Source = &src;
  std::string text;
  ASSERT_EQ(tok.NextToken(text), EndOfLine);
  ASSERT_EQ(tok.NextToken(text), Word);
  ASSERT_EQ(tok.NextToken(text), EndOfLine);
  EXPECT_EQ(tok.LineNumber, 5);
  EXPECT_EQ(tok.LineEcho, "off");
}

// After "on" the source is not yet at its end, so the tokenizer reads both blank lines, finds
// nothing to keep and still announces a line. Only the next call sees the end.
TEST(Tokenizer, OnlyBlankLinesLeftGiveAnEmptyLineThenTheEnd) {
  StringSource src({"on", " ", ""});
  Tokenizer tok;
  tok.Source = &src;
  EXPECT_EQ(AllTokens(tok), (std::vector<Tok>{Eol, W("ON"), Eol, Eos}));
  EXPECT_EQ(tok.LineNumber, 3);
}

// The name becomes part of the GoogleTest name, so it must be unique among the cases and hold only
// letters, digits or underscores.
struct CommentCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<Tok> tokens;
};

class Comments : public testing::TestWithParam<CommentCase> {};

TEST_P(Comments, LeaveTheExpectedTokens) {
  StringSource src(GetParam().lines);
  Tokenizer tok;
  tok.Source = &src;
  EXPECT_EQ(AllTokens(tok), GetParam().tokens);
}

// What came before the "{" decides about the line end after the "}". In "{ comment" it was a line
// end, so the next one is swallowed; in "on { note }" it was a word, so the next one stays. An
// unclosed comment is ended by the end of the source, which must then be reported once more to
// reach the caller.
INSTANTIATE_TEST_SUITE_P(
    Cases, Comments,
    testing::Values(
        CommentCase{
            "InsideALine", {"ON { now } @ 7 PM"}, {Eol, W("ON"), S("@"), N("7"), W("PM"), Eos}},
        CommentCase{"WholeLinesLeaveNoLineEnd",
                    {"on", "{ comment", "more }", "off"},
                    {Eol, W("ON"), Eol, W("OFF"), Eos}},
        CommentCase{"AfterTokensKeepsTheLineEnd",
                    {"on { note }", "off"},
                    {Eol, W("ON"), Eol, W("OFF"), Eos}},
        CommentCase{"Nested", {"{ a { b } c } on"}, {Eol, W("ON"), Eos}},
        CommentCase{"UnclosedNestedHidesTheRest",
                    {"on", "{ a { b }", "off", "dim"},
                    {Eol, W("ON"), Eol, Eos}},
        CommentCase{"ManyWholeLineComments",
                    {"on", "{ one }", "{ two }", "{ three }", "off"},
                    {Eol, W("ON"), Eol, W("OFF"), Eos}},
        CommentCase{"BackToBackInALine", {"on {a}{b}{c} off"}, {Eol, W("ON"), W("OFF"), Eos}}),
    [](const testing::TestParamInfo<CommentCase>& info) { return info.param.name; });

TEST(Tokenizer, ThousandsOfCommentLinesDoNotExhaustTheStack) {
  std::vector<std::string> lines{"on"};
  // Each whole-line comment stays on the tokenizer's stack until a token other than a line end or
  // a new comment follows, so "off" unwinds all 200000 at once. They pass within a single
  // NextToken call and count as one step against the bound in AllTokens.
  for (int i = 0; i < 200000; ++i) lines.push_back("{ c }");
  lines.push_back("off");
  StringSource src(lines);
  Tokenizer tok;
  tok.Source = &src;
  EXPECT_EQ(AllTokens(tok), (std::vector<Tok>{Eol, W("ON"), Eol, W("OFF"), Eos}));
}

TEST(Tokenizer, PushBackRereadsTextAndLineMarks) {
  StringSource src({"a1 on", "\x03\x04 off"});
  Tokenizer tok;
  tok.Source = &src;
  std::string text;
  tok.NextToken(text);
  ASSERT_EQ(tok.NextToken(text), Word);
  tok.PushBack(text, Word);
  EXPECT_EQ(tok.NextToken(text), Word);
  EXPECT_EQ(text, "A1");
  tok.NextToken(text);
  ASSERT_EQ(tok.NextToken(text), EndOfLine);
  // The second line is already in the buffer; the mark goes in front of it and is read back
  // without loading another line.
  tok.PushBack(text, EndOfLine);
  EXPECT_EQ(tok.LastKind, EndOfLine);
  EXPECT_EQ(tok.NextToken(text), EndOfLine);
  // The characters 3 and 4 of the text are symbols, and stay symbols when put back.
  for (const char* mark : {"\x03", "\x04"}) {
    ASSERT_EQ(tok.NextToken(text), Symbol);
    ASSERT_EQ(text, mark);
    tok.PushBack(text, Symbol);
    EXPECT_EQ(tok.NextToken(text), Symbol);
    EXPECT_EQ(text, mark);
  }
  EXPECT_EQ(tok.NextToken(text), Word);
  EXPECT_EQ(text, "OFF");
  ASSERT_EQ(tok.NextToken(text), EndOfSource);
  // A put-back end of source is not used up by reading it, so one PushBack serves both reads
  // below.
  tok.PushBack(text, EndOfSource);
  EXPECT_EQ(tok.NextToken(text), EndOfSource);
  EXPECT_EQ(tok.NextToken(text), EndOfSource);
}

TEST(Tokenizer, ImmediateTextEndsWithEndOfSourceForever) {
  Tokenizer tok;
  // Without a source the buffer is set directly, and in upper case, because only loading a line
  // converts it. The last 3 counts as the end because it stands alone in the buffer by then, and
  // it is left there for later calls.
  tok.LineBuffer = "/S A1 ON\x03 \x03";
  // Only the final 3 ends the statement; one typed into it is a symbol.
  EXPECT_EQ(AllTokens(tok), (std::vector<Tok>{S("/"), W("S"), W("A1"), W("ON"), S("\x03"), Eos}));
  std::string text;
  EXPECT_EQ(tok.NextToken(text), EndOfSource);
}

TEST(Tokenizer, LongLinesAreCutTo255WithoutSplittingACharacter) {
  std::string line(254, 'a');
  // The 254 letters fit, but the next character would end at byte 256, so the cut falls before it
  // and the line keeps 254 bytes. The line of 300 single-byte letters below fills all 255.
  line += "\xc3\xa9zzz";  // the two-byte character would straddle the cut
  StringSource src({line});
  Tokenizer tok;
  tok.Source = &src;
  std::string text;
  tok.NextToken(text);
  EXPECT_EQ(tok.LineEcho, std::string(254, 'a'));
  StringSource src2({std::string(300, 'b')});
  Tokenizer tok2;
  tok2.Source = &src2;
  tok2.NextToken(text);
  EXPECT_EQ(tok2.LineBuffer.size(), 255u);
}

TEST(MatchKeyword, HonoursTheMinimumAndTheFullLength) {
  // "S" fails for SUNDAY because two letters are required, "MONDAYS" because it is longer than the
  // keyword, and "thu" because case counts: words must arrive upper-cased, as the tokenizer
  // delivers them.
  const struct {
    const char* word;
    const KeywordEntry& entry;
    bool match;
  } cases[] = {
      {"THU", DayNames[3], true},        {"T", DayNames[3], false},
      {"THURSDAY", DayNames[3], true},   {"MONDAYS", DayNames[0], false},
      {"M", DayNames[0], true},          {"WEEK", WeekendsKeyword, false},
      {"WEEKE", WeekendsKeyword, true},  {"WEEKD", WeekdaysKeyword, true},
      {"WEEKD", WeekendsKeyword, false}, {"", DailyKeyword, false},
      {"D", DailyKeyword, true},         {"E", EverydayKeyword, true},
      {"SA", DayNames[5], true},         {"S", DayNames[6], false},
      {"thu", DayNames[3], false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchKeyword(c.word, c.entry), c.match) << c.word << " / " << c.entry.Keyword;
  }
  // A minimum of 0 matches nothing, not even the whole word.
  EXPECT_FALSE(MatchKeyword("X", KeywordEntry{0, "X"}));
}

// Each weekday and day-set keyword in its place: its shortest accepted form matches, one
// letter less does not, and the whole word still does.
TEST(MatchKeyword, DayNamesAndDaySetsTakeTheirShortestForms) {
  const struct {
    const KeywordEntry& entry;
    const char* keyword;
    const char* shortest;
  } cases[] = {
      {DayNames[0], "MONDAY", "M"},           {DayNames[1], "TUESDAY", "TU"},
      {DayNames[2], "WEDNESDAY", "W"},        {DayNames[3], "THURSDAY", "TH"},
      {DayNames[4], "FRIDAY", "F"},           {DayNames[5], "SATURDAY", "SA"},
      {DayNames[6], "SUNDAY", "SU"},          {EverydayKeyword, "EVERYDAY", "E"},
      {DailyKeyword, "DAILY", "D"},           {WeekendsKeyword, "WEEKENDS", "WEEKE"},
      {WeekdaysKeyword, "WEEKDAYS", "WEEKD"},
  };
  for (const auto& c : cases) {
    const std::string shortest = c.shortest;
    EXPECT_EQ(c.entry.Keyword, c.keyword);
    EXPECT_EQ(c.entry.Minimum, static_cast<int>(shortest.size())) << c.keyword;
    EXPECT_TRUE(MatchKeyword(shortest, c.entry)) << c.keyword;
    EXPECT_TRUE(MatchKeyword(c.keyword, c.entry)) << c.keyword;
    // For a one-letter form such as "M" this tries the empty word, which must not match either.
    EXPECT_FALSE(MatchKeyword(shortest.substr(0, shortest.size() - 1), c.entry)) << c.keyword;
  }
}

}  // namespace
}  // namespace kestrel
