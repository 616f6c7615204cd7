/*
 * Turns lists of words into options with ReadCommandLine and compares the mode, names, flags and
 * error text with what each line should give. Tests of accepted lines mostly go through Read,
 * which also expects an empty Error; tests of refused lines, or of the help and version flags,
 * look at the CommandLine itself. ParseAtTime and PlanConflict are also called directly, so their
 * rules are checked apart from the reading of words. Larger sets of cases sit in tables whose
 * loops add the words to a failure's message. The tests share no state and need no order.
 */
#include "driver/command_line.h"

#include "driver/plan_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <tuple>

namespace kestrel {
namespace {

// Expects rather than asserts the empty Error, so a refused line is reported as a failure and its
// options still go back to the caller, whose own checks then run too. Use ReadCommandLine directly
// where an error is the expected result.
RunOptions Read(const std::vector<std::string>& words) {
  const CommandLine line = ReadCommandLine(words);
  EXPECT_EQ(line.Error, "");
  return line.Options;
}

// One row of the name table: the words, the exact schedule name they must give, extension and
// letter case included, and whether they ask to add to the device's events.
struct SourceNameCase {
  std::vector<std::string> words;
  std::string expected;
  bool addMode;
};

// Has no fixture state; it exists so that the rows of the table below run as separate tests, each
// reached through GetParam().
class SourceName : public ::testing::TestWithParam<SourceNameCase> {};

TEST_P(SourceName, FollowsTheNameRules) {
  const RunOptions options = Read(GetParam().words);
  EXPECT_EQ(options.SourceFileName, GetParam().expected);
  EXPECT_EQ(options.AddMode, GetParam().addMode);
  // The expected mode is derived from addMode, so the table can hold only lines that end in Add or
  // FullLoad. A row for another mode needs its own test.
  EXPECT_EQ(options.Kind, GetParam().addMode ? Mode::Add : Mode::FullLoad);
  // A name given as a separate word must be used up by its option: after {"/F", "TEST.TXT"} the
  // second word may not turn up again as a command word.
  EXPECT_TRUE(options.CommandWords.empty());
}

// ".PGM" is added only when the last part of the path has no dot: "dir.d/a" gets it, while "TEST."
// keeps its bare dot. The character right after "/F" is dropped whatever it is, so "/FTEST" gives
// "EST.PGM". With "/A X /F Y" the later name wins but add mode stays on. A bare "/F" gives ".PGM",
// and no option at all gives "X10.PGM".
INSTANTIATE_TEST_SUITE_P(Table, SourceName,
                         ::testing::Values(SourceNameCase{{"/F:TEST"}, "TEST.PGM", false},
                                           SourceNameCase{{"/F", "TEST.TXT"}, "TEST.TXT", false},
                                           SourceNameCase{{"/FTEST"}, "EST.PGM", false},
                                           SourceNameCase{{"/F:TEST."}, "TEST.", false},
                                           SourceNameCase{{"/F"}, ".PGM", false},
                                           SourceNameCase{{"/F", "/x/a"}, "/x/a.PGM", false},
                                           SourceNameCase{{"/F", "dir.d/a"}, "dir.d/a.PGM", false},
                                           SourceNameCase{{"-f", "house"}, "house.PGM", false},
                                           SourceNameCase{{"/f:house.pgm"}, "house.pgm", false},
                                           SourceNameCase{{"/A:EXTRA"}, "EXTRA.PGM", true},
                                           SourceNameCase{{"/A", "X", "/F", "Y"}, "Y.PGM", true},
                                           SourceNameCase{{}, "X10.PGM", false}));

// The word after /F and /A is the schedule's file, whatever option it looks like; only the
// exact help and version words answer there, and load nothing.
TEST(SourceName, TheWordAfterFOrAIsAlwaysTheFile) {
  // The file names are picked to begin like options: "/var" like "/V", "/home" like "/H", "/usr"
  // like "/U". A reader that looked at the first letters before giving the word to "/F" or "/A"
  // would fail these rows.
  const struct {
    std::vector<std::string> words;
    std::string file;
    Mode kind;
  } cases[] = {
      {{"/F", "/var/lib/house.pgm"}, "/var/lib/house.pgm", Mode::FullLoad},
      {{"/F", "/home/ann/x10.pgm"}, "/home/ann/x10.pgm", Mode::FullLoad},
      {{"/F", "/usr/local/share/house"}, "/usr/local/share/house.PGM", Mode::FullLoad},
      {{"/F", "/a/b.pgm"}, "/a/b.pgm", Mode::FullLoad},
      {{"/F", "/?x.pgm"}, "/?x.pgm", Mode::FullLoad},
      {{"-F", "-update.pgm"}, "-update.pgm", Mode::FullLoad},
      {{"/F", "--check"}, "--check.PGM", Mode::FullLoad},
      {{"/A", "/usr/share/doc/kestrel/examples/party.pgm"},
       "/usr/share/doc/kestrel/examples/party.pgm",
       Mode::Add},
      {{"/A", "/var/x.pgm", "/T"}, "/var/x.pgm", Mode::Add},
      {{"--check", "/F", "/usr/share/doc/kestrel/examples/household.pgm"},
       "/usr/share/doc/kestrel/examples/household.pgm",
       Mode::Check},
      {{"-u", "/F", "/home/h.pgm"}, "/home/h.pgm", Mode::Update},
  };
  for (const auto& c : cases) {
    const CommandLine line = ReadCommandLine(c.words);
    // Reads two words without a check, so a row in this table needs at least two.
    const std::string context = c.words[0] + " " + c.words[1];
    EXPECT_EQ(line.Error, "") << context;
    EXPECT_FALSE(line.Help) << context;
    EXPECT_FALSE(line.Version) << context;
    EXPECT_EQ(line.Options.SourceFileName, c.file) << context;
    // Catches a name that was also acted on as an option: "/usr/share/..." after "/A" must leave
    // Add in place, not switch to Update.
    EXPECT_EQ(line.Options.Kind, c.kind) << context;
    EXPECT_TRUE(line.Options.CommandWords.empty()) << context;
  }
}

TEST(CommandLine, WordsGoNewestFirstAndUpperCased) {
  // The option stands between the two words to show that it does not disturb their order. "party"
  // is read first and "Holiday" is put ahead of it, giving HOLIDAY, PARTY.
  const RunOptions options = Read({"party", "/F:X", "Holiday"});
  EXPECT_EQ(options.CommandWords, (std::vector<std::string>{"HOLIDAY", "PARTY"}));
  EXPECT_EQ(options.SourceFileName, "X.PGM");
}

TEST(CommandLine, ImmediateTakesTheRestOfTheLine) {
  const RunOptions options = Read({"/T", "/S", "a1", "on"});
  EXPECT_TRUE(options.NoTransmit);
  EXPECT_TRUE(options.Immediate);
  // No "/E" was given: "/S" turns the listing on by itself.
  EXPECT_TRUE(options.Listing);
  EXPECT_EQ(options.Kind, Mode::Immediate);
  // The statement is rebuilt from the words: "/S", then the rest in upper case, with a blank after
  // each, and a closing byte 3. In the literal, a hex digit written straight after \x03 would
  // become part of the escape.
  EXPECT_EQ(options.ImmediateText, "/S A1 ON \x03");
}

TEST(CommandLine, OptionsAfterImmediateBelongToTheStatement) {
  // The same "/T" that sets NoTransmit before "/S" is plain text after it, and WORD likewise goes
  // into the statement instead of the command words.
  const RunOptions options = Read({"/S", "A1", "ON", "/T", "WORD"});
  EXPECT_FALSE(options.NoTransmit);
  EXPECT_EQ(options.ImmediateText, "/S A1 ON /T WORD \x03");
  EXPECT_TRUE(options.CommandWords.empty());
}

TEST(CommandLine, FlagsAndIgnoredOptions) {
  // A lone "/" or "-" and the unknown letter "/Q" are passed over: they set nothing, raise no
  // error (Read checks that) and do not become command words. Unknown long options are treated
  // differently and give an error.
  const RunOptions options = Read({"/", "/Q", "-r", "/c", "/T", "--check", "-"});
  EXPECT_TRUE(options.RestoreWanted);
  EXPECT_TRUE(options.ShowConfiguration);
  EXPECT_TRUE(options.NoTransmit);
  EXPECT_EQ(options.Kind, Mode::Check);
  EXPECT_TRUE(options.Listing);  // a check lists on the screen
  EXPECT_FALSE(options.MapWanted);
  EXPECT_TRUE(options.CommandWords.empty());
}

TEST(CommandLine, ListingAndMapFilesAreNamed) {
  // The colon is optional here: "/M:MAP.TXT" and "/MMAP.TXT" name the same file, unlike "/F",
  // which loses a character without it. The name keeps its letter case and gets no extension.
  const RunOptions files = Read({"/M:MAP.TXT", "/Elist.txt"});
  EXPECT_TRUE(files.MapWanted);
  EXPECT_EQ(files.MapFileName, "MAP.TXT");
  EXPECT_TRUE(files.Listing);
  EXPECT_EQ(files.ListingFileName, "list.txt");
  EXPECT_EQ(Read({"/MMAP.TXT"}).MapFileName, "MAP.TXT");
  // An option without a name still sets its flag; the empty file name beside a true flag is what
  // stands for the screen.
  const RunOptions screen = Read({"/M", "/E"});
  EXPECT_TRUE(screen.MapWanted && screen.Listing);
  EXPECT_EQ(screen.MapFileName, "");
  EXPECT_EQ(screen.ListingFileName, "");
  // A check writes no file: its listing and map go to the screen.
  const RunOptions check = Read({"--check", "/M:MAP.TXT", "/E:LIST.TXT"});
  EXPECT_TRUE(check.MapWanted && check.Listing);
  EXPECT_EQ(check.MapFileName, "");
  EXPECT_EQ(check.ListingFileName, "");
}

// A later /E or /M replaces an earlier one both ways: a bare word after a named file sends
// the listing or map to the screen (and no file is created), a named file after a bare word
// sends it to the file.
TEST(CommandLine, TheLastListingOrMapWordWins) {
  // The expected names need a mark of their own for "not asked for", since an empty string already
  // means the screen.
  const struct {
    std::vector<std::string> words;
    std::string listingFile;  // "-" for no listing
    std::string mapFile;      // "-" for no map
  } cases[] = {
      {{"/E:L3.TXT", "/E"}, "", "-"},
      {{"/E", "/E:L3.TXT"}, "L3.TXT", "-"},
      {{"/EL3.TXT", "-e"}, "", "-"},
      {{"/E:L3.TXT", "/E:L4.TXT"}, "L4.TXT", "-"},
      {{"/M:M3.TXT", "/M"}, "-", ""},
      {{"/M", "/M:M3.TXT"}, "-", "M3.TXT"},
      {{"-m:M3.TXT", "/m"}, "-", ""},
      {{"/E:L3.TXT", "/M:M3.TXT", "/E", "/M"}, "", ""},
      {{"/E", "/M", "/M:M3.TXT", "/E:L3.TXT"}, "L3.TXT", "M3.TXT"},
      {{"/E:L3.TXT", "/S", "A1", "ON", "/E"}, "L3.TXT", "-"},  // "/E" is the statement's word
  };
  for (const auto& c : cases) {
    const RunOptions options = Read(c.words);
    std::string context;
    for (const std::string& w : c.words) context += w + " ";
    EXPECT_EQ(options.Listing, c.listingFile != "-") << context;
    // The name is compared only when a listing is expected; otherwise the false flag is the whole
    // result.
    if (c.listingFile != "-") {
      EXPECT_EQ(options.ListingFileName, c.listingFile) << context;
    }
    EXPECT_EQ(options.MapWanted, c.mapFile != "-") << context;
    if (c.mapFile != "-") {
      EXPECT_EQ(options.MapFileName, c.mapFile) << context;
    }
  }
}

// Every option read with "-" in place of "/" sets exactly what the "/" form sets.
TEST(DashForm, EveryOptionActsAsItsSlashForm) {
  // Each line must start with the option under test, because only the first word is changed to its
  // dash form.
  const std::vector<std::vector<std::string>> lines = {
      {"/A:EXTRA"}, {"/A", "EXTRA"},          {"/C"},         {"/E"},        {"/E:list.txt"},
      {"/F:TEST"},  {"/F", "TEST"},           {"/M"},         {"/MMAP.TXT"}, {"/R"},
      {"/T"},       {"/S", "A1", "ON", "/T"}, {"/t", "word"}, {"/X"},        {"/U"},
  };
  for (const auto& slashWords : lines) {
    std::vector<std::string> dashWords = slashWords;
    // Later words stay as they are. In {"/S", "A1", "ON", "/T"} the final "/T" is statement text,
    // and changing it would make the two texts differ rightly. The texts must also match at their
    // start, so "-S" is stored as "/S".
    dashWords[0][0] = '-';
    const RunOptions a = Read(slashWords);
    const RunOptions b = Read(dashWords);
    const std::string context = dashWords[0];
    // std::tie compares the fields in one go without copying them. An option field added to
    // RunOptions is not covered until it is listed on both sides.
    EXPECT_EQ(std::tie(a.Kind, a.AddMode, a.Listing, a.ListingFileName, a.MapWanted, a.MapFileName,
                       a.RestoreWanted, a.NoTransmit, a.Immediate, a.ShowConfiguration),
              std::tie(b.Kind, b.AddMode, b.Listing, b.ListingFileName, b.MapWanted, b.MapFileName,
                       b.RestoreWanted, b.NoTransmit, b.Immediate, b.ShowConfiguration))
        << context;
    EXPECT_EQ(a.SourceFileName, b.SourceFileName) << context;
    EXPECT_EQ(a.ImmediateText, b.ImmediateText) << context;
    EXPECT_EQ(a.CommandWords, b.CommandWords) << context;
  }
}

TEST(EarlyOptions, FoundBeforeImmediateOnly) {
  EXPECT_TRUE(ReadCommandLine({"/T", "--help"}).Help);
  EXPECT_FALSE(ReadCommandLine({"/S", "A1", "--help"}).Help);
  const CommandLine check = ReadCommandLine({"--check", "--at", "2026-12-24 18:30"});
  EXPECT_EQ(check.Options.Kind, Mode::Check);
  // Asserts, because the lines below read through At, which is undefined on an empty optional.
  ASSERT_TRUE(check.Options.At.has_value());
  EXPECT_EQ(check.Options.At->Day, 24);
  // Weekdays count from Sunday as 0, so Thursday is 4; the AtTime test meets the other end with
  // 2026-12-20, a Sunday.
  EXPECT_EQ(check.Options.At->Weekday, 4);  // Thursday
  EXPECT_EQ(check.Options.At->Hour, 18);
  // 2026 is not a leap year, so its February ends on the 28th and the date is refused although its
  // form is right.
  EXPECT_FALSE(ReadCommandLine({"--at", "2026-02-29 10:00"}).Error.empty());
  // Negative, signed or blank-padded numbers are no time, and neither is anything after it.
  for (const char* bad :
       {"2026-12-24 -1:-5", "2026-12-24 -1:05", "2026-12-24 10:-5", "2026-12-24 10:05:-1",
        "2026-12--4", "2026-12-24 +1:05", "2026-12-24  1:05", "2026-12-24 1: 5",
        "2026-12-24 10:05x", "2026-12-24 10", "2026-12-24 ", "2026-12-24T10:05:", "-2026-12-24"}) {
    EXPECT_FALSE(ReadCommandLine({"--check", "--at", bad}).Error.empty()) << bad;
  }
  // Leading zeros are not required: "2026-1-2 0:0" passes, while a blank in place of the zero, as
  // in "1: 5" above, does not.
  for (const char* good :
       {"2026-12-24", "2026-12-24 7:05", "2026-12-24T07:05:09", "2026-1-2 0:0"}) {
    EXPECT_TRUE(ReadCommandLine({"--check", "--at", good}).Error.empty()) << good;
  }
  EXPECT_FALSE(ReadCommandLine({"--chek"}).Error.empty());
  EXPECT_TRUE(ReadCommandLine({"/S", "A1", "--chek"}).Error.empty());
}

TEST(EarlyOptions, ShortHelpAndVersionFormsAreFoundBeforeImmediateOnly) {
  for (const char* word : {"-h", "-H", "-?", "/?", "/H", "/h", "/HELP", "-help"}) {
    EXPECT_TRUE(ReadCommandLine({"PARTY", word}).Help) << word;
    EXPECT_FALSE(ReadCommandLine({"PARTY", word}).Version) << word;
    // Also where "/F" would take it as the schedule's name, when it is the exact word; a
    // longer one there is the file.
    const bool exact = std::string_view(word).size() == 2;
    EXPECT_EQ(ReadCommandLine({"/F", word}).Help, exact) << word;
    EXPECT_FALSE(ReadCommandLine({"/S", "A1", "ON", word}).Help) << word;
  }
  for (const char* word : {"-v", "-V", "/V", "/v"}) {
    EXPECT_TRUE(ReadCommandLine({word}).Version) << word;
    EXPECT_TRUE(ReadCommandLine({"/A", word}).Version) << word;
    EXPECT_FALSE(ReadCommandLine({word}).Help) << word;
    EXPECT_FALSE(ReadCommandLine({"/S", word}).Version) << word;
  }
  // Near misses: lone signs, other options, and the words without a sign. Only the two flags are
  // checked, not whether the line could run.
  for (const char* word : {"/", "-", "/E", "-T", "HELP", "V", "/S"}) {
    const CommandLine line = ReadCommandLine({word});
    EXPECT_FALSE(line.Help || line.Version) << word;
  }
}

TEST(AtTime, AcceptsOnlyRealDatesAndTimes) {
  EXPECT_TRUE(ParseAtTime("2028-02-29 00:00"));
  EXPECT_TRUE(ParseAtTime("2026-12-20T23:59:30"));
  const auto dayStart = ParseAtTime("2026-12-20");
  ASSERT_TRUE(dayStart);
  // A date alone means midnight, so hour and minute are 0; the last 0 is the weekday, Sunday.
  EXPECT_EQ(std::make_tuple(dayStart->Day, dayStart->Hour, dayStart->Minute, dayStart->Weekday),
            std::make_tuple(20, 0, 0, 0));
  // The time limits are tried just past their ends: 24:00 and 10:60 are refused, so hours stop at
  // 23 and minutes at 59. Text left over after a complete date or time, even one blank, refuses
  // the whole.
  for (const char* bad : {"", "2026-02-30", "2026-12-20 ", "2026-13-01 10:00", "2026-12-20 24:00",
                          "2026-12-20 10:60", "2026-12-20 10:00x", "20261220 1000"}) {
    EXPECT_FALSE(ParseAtTime(bad)) << bad;
  }
}

TEST(PlanOptionsTest, ReadFromTheCommandLine) {
  const CommandLine days =
      ReadCommandLine({"--check", "--days", "30", "--at", "2026-12-20 00:05", "PARTY"});
  EXPECT_TRUE(days.Error.empty()) << days.Error;
  EXPECT_EQ(days.Options.Days, 30);
  // "--days" changes the mode and not just the count: "--check" alone gives Check, with a number
  // of days it gives CheckDays.
  EXPECT_EQ(days.Options.Kind, Mode::CheckDays);
  EXPECT_EQ(days.Options.CommandWords, std::vector<std::string>{"PARTY"});
  // The value may also be joined with "=". 400 is the highest count accepted here, and 401 is
  // refused in the loop below.
  const CommandLine table = ReadCommandLine({"--sun-table", "--days=400"});
  EXPECT_EQ(table.Options.Days, 400);
  EXPECT_EQ(table.Options.Kind, Mode::SunTable);
  for (const char* bad : {"0", "401", "7x", "-3", ""}) {
    EXPECT_FALSE(ReadCommandLine({"--check", "--days", bad}).Error.empty()) << bad;
  }
  const CommandLine erase = ReadCommandLine({"--erase", "--yes"});
  EXPECT_EQ(erase.Options.Kind, Mode::Erase);
  EXPECT_TRUE(erase.Options.Yes);
  EXPECT_EQ(ReadCommandLine({"--status"}).Options.Kind, Mode::Status);
  EXPECT_EQ(ReadCommandLine({"--set-clock", "/T"}).Options.Kind, Mode::SetClock);
  // After /S the words belong to the statement.
  EXPECT_EQ(ReadCommandLine({"/S", "A1", "ON", "--status"}).Options.Kind, Mode::Immediate);
  EXPECT_EQ(ReadCommandLine({"--status", "--erase"}).Error,
            "--check, --sun-table, --chart, --status, --set-clock, --erase, --send and --log go "
            "one at a time");
  // --send takes the words up to the next long option; --log takes --since.
  const CommandLine send = ReadCommandLine({"--send", "Porch", "DIM", "40%"});
  EXPECT_TRUE(send.Error.empty()) << send.Error;
  EXPECT_EQ(send.Options.Kind, Mode::Send);
  // The words keep their order and letter case, unlike command words, which are reversed and put
  // in upper case.
  EXPECT_EQ(send.Options.ModeWords, (std::vector<std::string>{"Porch", "DIM", "40%"}));
  EXPECT_TRUE(send.Options.CommandWords.empty());
  const CommandLine log = ReadCommandLine({"--log", "--since", "2026-12-20"});
  EXPECT_TRUE(log.Error.empty()) << log.Error;
  EXPECT_EQ(log.Options.Kind, Mode::Log);
  EXPECT_EQ(log.Options.Since, "2026-12-20");
  EXPECT_EQ(ReadCommandLine({"--since", "2026-12-20"}).Error, "--since works only with --log");
  // "--log" is not swallowed as a word to send: a long option ends that list, and the line then
  // holds two modes, which is refused.
  EXPECT_FALSE(ReadCommandLine({"--send", "A1", "ON", "--log"}).Error.empty());
}

TEST(PlanOptionsTest, ConflictsAreRefused) {
  // PlanConflict returns an empty string when the options and the mode go together, otherwise the
  // message. Its last argument says whether "--at" was given: below, with no option set, it alone
  // brings the "--at" message.
  PlanOptions days;
  days.Days = 5;
  EXPECT_EQ(PlanConflict(days, Mode::CheckDays, true), "");
  // --days alone would load the CP290
  EXPECT_EQ(PlanConflict(days, Mode::FullLoad, false),
            "--days works only with --check, --sun-table or --chart");
  PlanOptions none;
  EXPECT_EQ(PlanConflict(none, Mode::SunTable, true), "");
  // --at with the real CP290
  EXPECT_EQ(PlanConflict(none, Mode::Status, true),
            "--at works only with --check, --sun-table or --chart");
  PlanOptions yes;
  yes.Yes = true;
  EXPECT_EQ(PlanConflict(yes, Mode::FullLoad, false), "--yes works only with --erase");
  EXPECT_EQ(PlanConflict(yes, Mode::Erase, false), "");
}

TEST(CommandLine, DaysValueIsNoCommandWord) {
  // If "--days" left its value behind, "30" would appear here beside PARTY.
  EXPECT_EQ(Read({"--check", "--days", "30", "party"}).CommandWords,
            (std::vector<std::string>{"PARTY"}));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

struct UpdateCase {
  std::vector<std::string> words;
  // Compared only in accepted rows; where an error is expected, the value has no effect on the
  // result.
  bool update;
  std::string error;  // empty: accepted
};

// --update and -u take the same words and options as a full load; what has no whole
// schedule to compare with the device is refused before the run starts.
TEST(UpdateOption, GoesWithAFullLoadsOptionsOnly) {
  const std::vector<UpdateCase> cases = {
      {{"--update"}, true, ""},
      {{"-u", "/E", "/M", "/R", "VACATION"}, true, ""},
      {{"/u", "/T", "/F", "other"}, true, ""},
      {{"/A", "x", "-u"}, true, "--update loads a whole schedule: it does not go with /A"},
      {{"--update", "/A", "extra"},
       true,
       "--update loads a whole schedule: it does not go with /A"},
      {{"-U", "/A:extra"}, true, "--update loads a whole schedule: it does not go with /A"},
      {{"--update", "/S", "A1", "ON"},
       true,
       "--update loads a whole schedule: it does not go with /S"},
      {{"/S", "A1", "ON", "--update"}, false, ""},  // a word of the statement
      {{"--check", "-u"}, true, "--update needs the CP290: it does not go with --check"},
      {{"-u", "--status"},
       true,
       "--update loads a schedule: it does not go with --sun-table, --chart, --status, "
       "--set-clock, --erase, --send or --log"},
      {{"--chart", "-u"},
       true,
       "--update loads a schedule: it does not go with --sun-table, --chart, --status, "
       "--set-clock, --erase, --send or --log"},
  };
  for (const UpdateCase& c : cases) {
    const CommandLine line = ReadCommandLine(c.words);
    // The remainder keeps the index in range: a row of one word gives 1 % 1 = 0 and prints that
    // word twice, longer rows give 1. A row must have at least one word.
    EXPECT_EQ(line.Error, c.error) << c.words[0] << " " << c.words[1 % c.words.size()];
    if (c.error.empty()) {
      // Only asks whether the mode is Update, so the row where "--update" follows "/S" passes with
      // whatever other mode was read.
      EXPECT_EQ(line.Options.Kind == Mode::Update, c.update)
          << c.words[0] << " " << c.words[1 % c.words.size()];
    }
  }
  const RunOptions update = Read({"--update", "party"});
  EXPECT_EQ(update.Kind, Mode::Update);
  EXPECT_EQ(update.CommandWords, std::vector<std::string>{"PARTY"});
}

// The chart's file names are its own, never command words; what it cannot draw is refused.
TEST(ChartOption, TakesItsFilesAndDaysAndLeavesTheWords) {
  // One file name follows as its own word and the other is joined with "=", and VACATION stands
  // among options that take values, so a value left unread would show up in CommandWords.
  const CommandLine line = ReadCommandLine({"--chart", "--svg", "week.svg", "--html=week.html",
                                            "--days", "31", "VACATION", "--at", "2026-12-20"});
  EXPECT_EQ(line.Error, "");
  EXPECT_EQ(line.Options.Kind, Mode::Chart);
  EXPECT_EQ(line.Options.SvgFile, "week.svg");
  EXPECT_EQ(line.Options.HtmlFile, "week.html");
  // 31 is the most a chart takes, and 32 is refused below, although the sun table goes up to 400:
  // the limit depends on the mode.
  EXPECT_EQ(line.Options.Days, 31);
  EXPECT_TRUE(line.Options.At.has_value());
  EXPECT_EQ(line.Options.CommandWords, std::vector<std::string>{"VACATION"});

  const struct {
    std::vector<std::string> words;
    std::string error;
  } refused[] = {
      {{"--chart", "--days", "32"}, "--chart --days needs a number of days from 1 to 31"},
      {{"--svg", "x.svg"}, "--svg and --html work only with --chart"},
      {{"--chart", "--check"},
       "--check, --sun-table, --chart, --status, --set-clock, --erase, --send and --log go "
       "one at a time"},
      {{"--chart", "--svg"}, "--svg needs a file name"},
      {{"--chart", "/A", "more"}, "--chart draws a whole schedule's load: it does not go with /A"},
      {{"--chart", "/S", "A1", "ON"}, "--chart draws a schedule: it does not go with /S"},
  };
  // Only the error text is compared. The message reads the second word, so a row here needs at
  // least two.
  for (const auto& c : refused) {
    EXPECT_EQ(ReadCommandLine(c.words).Error, c.error) << c.words[0] << " " << c.words[1];
  }
}

}  // namespace
}  // namespace kestrel
