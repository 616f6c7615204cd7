#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

namespace kestrel {
namespace {

struct CommandLineFixture : ::testing::Test {
  platform::RecordingConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::SilentSound sound;
  platform::FixedClock clock{platform::LocalTime{}};
  kestrel::Run run{console, keyboard, sound, clock};
};

struct SourceNameCase {
  std::vector<std::string> words;
  std::string expected;
  bool addMode;
};

class SourceName : public CommandLineFixture,
                   public ::testing::WithParamInterface<SourceNameCase> {};

TEST_P(SourceName, FollowsTheNameRules) {
  ReadCommandLine(run, GetParam().words, false);
  EXPECT_EQ(run.SourceFileName, GetParam().expected);
  EXPECT_EQ(run.Compiler.Options.AddMode, GetParam().addMode);
  EXPECT_TRUE(run.Compiler.CommandWords.empty());
}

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

TEST_F(CommandLineFixture, WordsGoNewestFirstAndUpperCased) {
  ReadCommandLine(run, {"party", "/F:X", "Holiday"}, false);
  EXPECT_EQ(run.Compiler.CommandWords, (std::vector<std::string>{"HOLIDAY", "PARTY"}));
  EXPECT_EQ(run.SourceFileName, "X.PGM");
}

TEST_F(CommandLineFixture, ImmediateTakesTheRestOfTheLine) {
  ReadCommandLine(run, {"/T", "/S", "a1", "on"}, false);
  EXPECT_TRUE(run.Compiler.Options.NoTransmit);
  EXPECT_TRUE(run.Compiler.Options.Immediate);
  EXPECT_TRUE(run.Compiler.Options.Listing);
  EXPECT_EQ(run.ImmediateText, "/S A1 ON \x03");
}

TEST_F(CommandLineFixture, OptionsAfterImmediateBelongToTheStatement) {
  ReadCommandLine(run, {"/S", "A1", "ON", "/T", "WORD"}, false);
  EXPECT_FALSE(run.Compiler.Options.NoTransmit);
  EXPECT_EQ(run.ImmediateText, "/S A1 ON /T WORD \x03");
  EXPECT_TRUE(run.Compiler.CommandWords.empty());
}

TEST_F(CommandLineFixture, FlagsAndIgnoredOptions) {
  ReadCommandLine(run, {"/", "/Q", "-r", "/c", "/T", "--check", "-"}, false);
  EXPECT_TRUE(run.Compiler.Options.RestoreWanted);
  EXPECT_TRUE(run.ConfigFile.ShowConfiguration);
  EXPECT_TRUE(run.Compiler.Options.NoTransmit);
  EXPECT_FALSE(run.Compiler.Options.Listing);
  EXPECT_FALSE(run.Options.MapWanted);
  EXPECT_TRUE(run.Compiler.CommandWords.empty());
}

TEST_F(CommandLineFixture, ListingAndMapFilesAreCreatedAtOnce) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kestrel_cl_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ReadCommandLine(run, {"/M:MAP.TXT", "/Elist.txt"}, true);
  EXPECT_TRUE(run.Options.MapWanted && run.Options.MapToFile);
  EXPECT_TRUE(run.Compiler.Options.Listing && run.Compiler.Options.ListingToFile);
  EXPECT_TRUE(run.MapFile.IsOpen());
  EXPECT_TRUE(run.Compiler.ListingFile.IsOpen());
  // Each replaces its file once it is complete.
  run.MapFile.Close();
  run.Compiler.ListingFile.Close();
  EXPECT_TRUE(std::filesystem::exists(dir / "MAP.TXT"));
  EXPECT_TRUE(std::filesystem::exists(dir / "list.txt"));
  std::filesystem::remove(dir / "MAP.TXT");

  kestrel::Run second{console, keyboard, sound, clock};
  ReadCommandLine(second, {"/MMAP.TXT"}, true);
  EXPECT_TRUE(second.MapFile.IsOpen());

  kestrel::Run screen{console, keyboard, sound, clock};
  ReadCommandLine(screen, {"/M", "/E"}, true);
  EXPECT_TRUE(screen.Options.MapWanted);
  EXPECT_FALSE(screen.Options.MapToFile);
  EXPECT_TRUE(screen.Compiler.Options.Listing);
  EXPECT_FALSE(screen.Compiler.Options.ListingToFile);
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

TEST_F(CommandLineFixture, ListingFileThatCannotBeCreatedEndsWithTheDosNumber) {
  try {
    ReadCommandLine(run, {"/E:/nonexistent-dir/list.txt"}, true);
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 3);
    EXPECT_NE(end.message.find("/nonexistent-dir/list.txt"), std::string::npos);
  }
}

// Every option read with "-" in place of "/" sets exactly what the "/" form sets.
TEST(DashForm, EveryOptionActsAsItsSlashForm) {
  const std::vector<std::vector<std::string>> lines = {
      {"/A:EXTRA"}, {"/A", "EXTRA"},          {"/C"},         {"/E"},        {"/E:list.txt"},
      {"/F:TEST"},  {"/F", "TEST"},           {"/M"},         {"/MMAP.TXT"}, {"/R"},
      {"/T"},       {"/S", "A1", "ON", "/T"}, {"/t", "word"}, {"/X"},        {"/U"},
  };
  platform::RecordingConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::SilentSound sound;
  platform::FixedClock clock{platform::LocalTime{}};
  for (const auto& slashWords : lines) {
    std::vector<std::string> dashWords = slashWords;
    dashWords[0][0] = '-';
    kestrel::Run slash{console, keyboard, sound, clock};
    kestrel::Run dash{console, keyboard, sound, clock};
    ReadCommandLine(slash, slashWords, false);
    ReadCommandLine(dash, dashWords, false);
    const RunOptions& a = slash.Options;
    const RunOptions& b = dash.Options;
    const CompileOptions& ca = slash.Compiler.Options;
    const CompileOptions& cb = dash.Compiler.Options;
    const std::string context = dashWords[0];
    EXPECT_EQ(std::tie(ca.AddMode, ca.Listing, ca.ListingToFile, a.MapWanted, a.MapToFile,
                       ca.RestoreWanted, ca.NoTransmit, ca.Immediate, a.Update),
              std::tie(cb.AddMode, cb.Listing, cb.ListingToFile, b.MapWanted, b.MapToFile,
                       cb.RestoreWanted, cb.NoTransmit, cb.Immediate, b.Update))
        << context;
    EXPECT_EQ(slash.ConfigFile.ShowConfiguration, dash.ConfigFile.ShowConfiguration) << context;
    EXPECT_EQ(slash.SourceFileName, dash.SourceFileName) << context;
    EXPECT_EQ(slash.ImmediateText, dash.ImmediateText) << context;
    EXPECT_EQ(slash.Compiler.CommandWords, dash.Compiler.CommandWords) << context;
  }
}

TEST(EarlyOptions, FoundBeforeImmediateOnly) {
  EXPECT_TRUE(ReadEarlyOptions({"/T", "--help"}).Help);
  EXPECT_FALSE(ReadEarlyOptions({"/S", "A1", "--help"}).Help);
  const EarlyOptions check = ReadEarlyOptions({"--check", "--at", "2026-12-24 18:30"});
  EXPECT_TRUE(check.Check);
  ASSERT_TRUE(check.At.has_value());
  EXPECT_EQ(check.At->Day, 24);
  EXPECT_EQ(check.At->Weekday, 4);  // Thursday
  EXPECT_EQ(check.At->Hour, 18);
  EXPECT_FALSE(ReadEarlyOptions({"--at", "2026-02-29 10:00"}).Error.empty());
  // Negative, signed or blank-padded numbers are no time, and neither is anything after it.
  for (const char* bad :
       {"2026-12-24 -1:-5", "2026-12-24 -1:05", "2026-12-24 10:-5", "2026-12-24 10:05:-1",
        "2026-12--4", "2026-12-24 +1:05", "2026-12-24  1:05", "2026-12-24 1: 5",
        "2026-12-24 10:05x", "2026-12-24 10", "2026-12-24 ", "2026-12-24T10:05:", "-2026-12-24"}) {
    EXPECT_FALSE(ReadEarlyOptions({"--at", bad}).Error.empty()) << bad;
  }
  for (const char* good :
       {"2026-12-24", "2026-12-24 7:05", "2026-12-24T07:05:09", "2026-1-2 0:0"}) {
    EXPECT_TRUE(ReadEarlyOptions({"--at", good}).Error.empty()) << good;
  }
  EXPECT_FALSE(ReadEarlyOptions({"--chek"}).Error.empty());
  EXPECT_TRUE(ReadEarlyOptions({"/S", "A1", "--chek"}).Error.empty());
}

TEST(EarlyOptions, ShortHelpAndVersionFormsAreFoundBeforeImmediateOnly) {
  for (const char* word : {"-h", "-H", "-?", "/?", "/H", "/h", "/HELP", "-help"}) {
    EXPECT_TRUE(ReadEarlyOptions({"PARTY", word}).Help) << word;
    EXPECT_FALSE(ReadEarlyOptions({"PARTY", word}).Version) << word;
    // Also where "/F" would take it as the schedule's name.
    EXPECT_TRUE(ReadEarlyOptions({"/F", word}).Help) << word;
    EXPECT_FALSE(ReadEarlyOptions({"/S", "A1", "ON", word}).Help) << word;
  }
  for (const char* word : {"-v", "-V", "/V", "/v"}) {
    EXPECT_TRUE(ReadEarlyOptions({word}).Version) << word;
    EXPECT_FALSE(ReadEarlyOptions({word}).Help) << word;
    EXPECT_FALSE(ReadEarlyOptions({"/S", word}).Version) << word;
  }
  for (const char* word : {"/", "-", "/E", "-T", "HELP", "V", "/S"}) {
    const EarlyOptions early = ReadEarlyOptions({word});
    EXPECT_FALSE(early.Help || early.Version) << word;
  }
}

TEST(AtTime, AcceptsOnlyRealDatesAndTimes) {
  EXPECT_TRUE(ParseAtTime("2028-02-29 00:00"));
  EXPECT_TRUE(ParseAtTime("2026-12-20T23:59:30"));
  const auto dayStart = ParseAtTime("2026-12-20");
  ASSERT_TRUE(dayStart);
  EXPECT_EQ(std::make_tuple(dayStart->Day, dayStart->Hour, dayStart->Minute, dayStart->Weekday),
            std::make_tuple(20, 0, 0, 0));
  for (const char* bad : {"", "2026-02-30", "2026-12-20 ", "2026-13-01 10:00", "2026-12-20 24:00",
                          "2026-12-20 10:60", "2026-12-20 10:00x", "20261220 1000"}) {
    EXPECT_FALSE(ParseAtTime(bad)) << bad;
  }
}

TEST(PlanOptionsTest, ReadFromTheCommandLine) {
  const EarlyOptions early =
      ReadEarlyOptions({"--check", "--days", "30", "--at", "2026-12-20 00:05", "PARTY"});
  EXPECT_TRUE(early.Error.empty()) << early.Error;
  EXPECT_EQ(early.Plan.Days, 30);
  EXPECT_TRUE(early.Check);
  EXPECT_EQ(ReadEarlyOptions({"--sun-table", "--days=400"}).Plan.Days, 400);
  for (const char* bad : {"0", "401", "7x", "-3", ""}) {
    EXPECT_FALSE(ReadEarlyOptions({"--check", "--days", bad}).Error.empty()) << bad;
  }
  const EarlyOptions erase = ReadEarlyOptions({"--erase", "--yes"});
  EXPECT_TRUE(erase.Plan.Erase && erase.Plan.Yes && erase.Plan.DeviceTool());
  // After /S the words belong to the statement.
  EXPECT_FALSE(ReadEarlyOptions({"/S", "A1", "ON", "--status"}).Plan.Status);
}

TEST(PlanOptionsTest, ConflictsAreRefused) {
  PlanOptions days;
  days.Days = 5;
  EXPECT_EQ(PlanConflict(days, true, true), "");
  EXPECT_NE(PlanConflict(days, false, false), "");  // --days alone would load the CP290
  PlanOptions table;
  table.SunTable = true;
  EXPECT_EQ(PlanConflict(table, false, true), "");
  EXPECT_NE(PlanConflict(table, true, false), "");
  PlanOptions status;
  status.Status = true;
  EXPECT_NE(PlanConflict(status, false, true), "");  // --at with the real CP290
  PlanOptions yes;
  yes.Yes = true;
  EXPECT_NE(PlanConflict(yes, false, false), "");
  yes.Erase = true;
  EXPECT_EQ(PlanConflict(yes, false, false), "");
}

TEST_F(CommandLineFixture, DaysValueIsNoCommandWord) {
  ReadCommandLine(run, {"--check", "--days", "30", "party"}, false);
  EXPECT_EQ(run.Compiler.CommandWords, (std::vector<std::string>{"PARTY"}));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

struct UpdateCase {
  std::vector<std::string> words;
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
      {{"/A", "-u"}, true, "--update loads a whole schedule: it does not go with /A"},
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
       "--update loads a schedule: it does not go with --sun-table, --status, --set-clock or "
       "--erase"},
  };
  for (const UpdateCase& c : cases) {
    const EarlyOptions early = ReadEarlyOptions(c.words);
    EXPECT_EQ(early.Update, c.update) << c.words[0] << " " << c.words[1 % c.words.size()];
    EXPECT_EQ(early.Error, c.error) << c.words[0] << " " << c.words[1 % c.words.size()];
  }
  platform::RecordingConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::SilentSound sound;
  platform::FixedClock clock{platform::LocalTime{}};
  kestrel::Run run{console, keyboard, sound, clock};
  ReadCommandLine(run, {"--update", "party"}, false);
  EXPECT_TRUE(run.Options.Update);
  EXPECT_EQ(run.Compiler.CommandWords, std::vector<std::string>{"PARTY"});
}

}  // namespace
}  // namespace kestrel
