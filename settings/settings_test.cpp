/*
 * Runs the settings reader, writer and value conversions against real files in a temporary
 * directory and against text held in memory. The tests build up in layers: raw key lines through
 * ReadKeys and WriteKeys, then the Apply conversions on single texts, then LoadSettings and
 * SaveSettings, which use both, and PlaceOf on what was loaded. Expected files and warnings are
 * mostly compared byte for byte, so a change of wording, key order or number format shows up here.
 * Fields and strings start from values that the case under test does not expect, which tells a
 * stored value from one left alone.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/run_end.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Googletest builds a new fixture for each test, so each starts with an empty directory of its
// own. No settings file exists until the test writes one, and some tests depend on that.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrel-settings-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so it needs a writable string and
    // `pattern` holds the real name only after this call. A failed assertion in SetUp keeps the
    // test body from running.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "Kestrel.INI").string();
    file_.Init(path_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteRaw(const std::string& bytes) {
    // Binary mode keeps "\r\n" and odd bytes as the test spells them. The stream closes at the end
    // of the function, so the bytes are in the file before the reader opens it.
    std::ofstream out(path_, std::ios::binary);
    out << bytes;
  }
  // Gives the whole file, line ends included; a file that cannot be opened reads as an empty
  // string.
  std::string ReadRaw() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  // The backup takes the settings file's name with the extension replaced by BAK, in the same
  // directory.
  bool BackupExists() const { return fs::exists(dir_ / "Kestrel.BAK"); }
  std::string ReadBackup() const {
    std::ifstream in(dir_ / "Kestrel.BAK", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  fs::path dir_;
  std::string path_;
  SettingsFile file_;
};

// The name becomes part of the test's name, so it has to be unique in the table and made of
// characters that googletest accepts there.
struct ReadCase {
  const char* name;
  std::string contents;
  std::optional<std::string> latitude;  // nullopt: the text stays as it was
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class ReadKeysTest : public SettingsFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadKeysTest, StoresTheValueOfTheMatchingLine) {
  const ReadCase& c = GetParam();
  WriteRaw(c.contents);
  // A sentinel instead of an empty string, because a line such as "Latitude =" is a match that
  // stores an empty value and must differ from no match.
  std::string latitude = "unchanged";
  std::string timeZone = "unchanged";
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "Latitude", latitude);
  SettingsFile::AddKey(list, "TimeZone", timeZone);
  file_.ReadKeys(list);
  EXPECT_EQ(latitude, c.latitude.value_or("unchanged"));
  // No case has a TimeZone line, so a value here would mean that a line was stored under the wrong
  // key.
  EXPECT_EQ(timeZone, "unchanged");
  EXPECT_FALSE(file_.ShowConfiguration);
}

// A key is the run of letters and digits after leading blanks, compared without regard to case,
// and the value follows the first "=". So "Latitude:" still gives the key Latitude, while
// "Latitude2" is another key. One quote at the start and one at the end are dropped, but a quote
// inside stays. A line counts only up to 255 characters: "Latitude = " takes 11 of them, which
// leaves 244 of the 300 x's.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadKeysTest,
    ::testing::Values(ReadCase{"LeadingBlanksNoSpacesLowerCase", "  latitude=40\n", "40"},
                      ReadCase{"Comment", ";Latitude = 40\n", std::nullopt},
                      ReadCase{"Section", "[Kestrel]\n", std::nullopt},
                      ReadCase{"TrailingBlanksKept", "Latitude = 40   \n", "40   "},
                      ReadCase{"Quoted", "Latitude = \"40\"\n", "40"},
                      ReadCase{"OpeningQuoteOnly", "Latitude = \"40\n", "40"},
                      ReadCase{"EmptyQuotes", "Latitude = \"\"\n", ""},
                      ReadCase{"LoneQuote", "Latitude = \"\n", ""},
                      ReadCase{"QuoteInsideKept", "Latitude = 4\"0\n", "4\"0"},
                      ReadCase{"NoEquals", "Latitude 40\n", std::nullopt},
                      ReadCase{"JunkBeforeEquals", "Latitude: = 40\n", "40"},
                      ReadCase{"FirstEqualsCounts", "Latitude = a=b\n", "a=b"},
                      ReadCase{"EmptyValue", "Latitude =\n", ""},
                      ReadCase{"LastLineWins", "Latitude = 1\nLatitude = 2\n", "2"},
                      ReadCase{"LongerKey", "Latitudes = 4\n", std::nullopt},
                      ReadCase{"DigitExtendsKey", "Latitude2 = 4\n", std::nullopt},
                      ReadCase{"TabIsNotABlank", "\tLatitude = 4\n", std::nullopt},
                      ReadCase{"CrLf", "LATITUDE = 7\r\nOther = 1\r\n", "7"},
                      ReadCase{"LastLineWithoutEnd", "x\nLatitude = 9", "9"},
                      ReadCase{"LongLineCut", "Latitude = " + std::string(300, 'x') + "\n",
                               std::string(255 - 11, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, KeysEndAtTheFirstCharacterThatIsNotALetterOrDigit) {
  std::string timeZone = "unchanged";
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "TimeZone", timeZone);
  WriteRaw("Time Zone = 5\n");  // the key is "Time"
  // The same list serves both reads: it points at `timeZone`, so a later match overwrites the text
  // stored there.
  file_.ReadKeys(list);
  EXPECT_EQ(timeZone, "unchanged");
  WriteRaw("TimeZone_x = 6\n");  // the key is "TimeZone"
  file_.ReadKeys(list);
  EXPECT_EQ(timeZone, "6");
}

TEST_F(SettingsFileTest, MissingFileAsksForTheConfigurationScreen) {
  std::string latitude = "default";
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "Latitude", latitude);
  // SetUp creates only the directory, so the open fails. That is reported through the flag and not
  // by RunEnd, and the caller's text survives, which lets defaults be put in place before reading.
  file_.ReadKeys(list);
  EXPECT_TRUE(file_.ShowConfiguration);
  EXPECT_EQ(latitude, "default");
}

// The order matters beyond the list: WriteKeys appends the keys as the list runs, so a file shows
// them in the reverse of the order they were added.
TEST_F(SettingsFileTest, AddKeyPutsTheNewestFirst) {
  std::string a, b, c;
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "A", a);
  SettingsFile::AddKey(list, "B", b);
  SettingsFile::AddKey(list, "C", c);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Key, "C");
  // The node holds the address of the caller's own string, not a copy, so that string has to
  // outlive the list.
  EXPECT_EQ(list[0].Value, &c);
  EXPECT_EQ(list[2].Key, "A");
}

// A rewrite drops the old lines of the list's keys, whatever their case or indentation, and
// appends each key once at the end. It also normalizes what it keeps: an empty line goes but a
// line of three blanks stays, CR LF becomes LF, and the line of 300 z's is cut to 255.
TEST_F(SettingsFileTest, RewriteKeepsOtherLinesAndAppendsTheKeys) {
  const std::string old =
      "[Kestrel]\n"
      "; my settings\n"
      "\n"
      "Other = x\n"
      "  PortAddress = 5\n"
      "portaddress=9\n"
      "PortAddress2 = 1\n"
      "PortAddress_x = 2\n"
      "   \n"
      "  Indented = y\r\n" +
      std::string(300, 'z') + "\n";
  WriteRaw(old);
  {
    // The inner block closes the stream, so the stale text is on disk before WriteKeys has to
    // replace it.
    std::ofstream stale(dir_ / "Kestrel.BAK");
    stale << "stale backup\n";
  }
  std::string port = "760";
  std::string house = "B";
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "PortAddress", port);
  SettingsFile::AddKey(list, "HouseCode", house);
  file_.WriteKeys(list);

  EXPECT_EQ(ReadRaw(),
            "[Kestrel]\n"
            "; my settings\n"
            "Other = x\n"
            "PortAddress_x = 2\n"
            "   \n"
            "  Indented = y\n" +
                std::string(255, 'z') +
                "\n"
                "HouseCode = B\n"
                "PortAddress = 760\n");
  EXPECT_EQ(ReadBackup(), old);  // the previous settings, replacing a stale backup

  // Held in memory, the same text is read and written, and no file is touched.
  SettingsFile memory;
  // The name points into the test's directory, so that a file or backup created by mistake would
  // be found by the checks below.
  memory.InitText(old, (dir_ / "Other.INI").string());
  std::string readPort;
  SettingsFile::KeyList readList;
  SettingsFile::AddKey(readList, "PortAddress", readPort);
  memory.ReadKeys(readList);
  EXPECT_EQ(readPort, "2");  // "PortAddress_x" reads as the key, and the last one counts
  EXPECT_FALSE(memory.ShowConfiguration);
  // `list` still points at `port` and `house`, so the same two values go through the in-memory
  // writer.
  memory.WriteKeys(list);
  // Both ways of holding the file have to give identical bytes, otherwise tests and fuzzing in
  // memory would say little about real files.
  EXPECT_EQ(memory.Text(), ReadRaw());
  EXPECT_FALSE(fs::exists(dir_ / "Other.INI"));
  EXPECT_FALSE(fs::exists(dir_ / "Other.BAK"));
}

// The section line is made from the file's name, and only when there is no old file to take lines
// from. With nothing to preserve, no backup appears either.
TEST_F(SettingsFileTest, NewFileStartsWithItsSectionLine) {
  std::string port = "0";
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "PortAddress", port);
  file_.WriteKeys(list);
  EXPECT_EQ(ReadRaw(), "[Kestrel]\nPortAddress = 0\n");
  EXPECT_FALSE(BackupExists());

  // Writing again treats the section line as a line to keep.
  port = "1";
  // The list sees the new text of `port` through its pointer. A writer that added the section line
  // on each save would show it twice here.
  file_.WriteKeys(list);
  EXPECT_EQ(ReadRaw(), "[Kestrel]\nPortAddress = 1\n");
}

// Only the last extension is removed: "My.Home.ini" gives [My.Home], and a name without a dot is
// used whole.
TEST_F(SettingsFileTest, SectionLineUsesTheNameWithoutDirectoryAndExtension) {
  struct Case {
    const char* fileName;
    const char* section;
  };
  for (const Case& c : {Case{"My.Home.ini", "[My.Home]"}, Case{"plain", "[plain]"}}) {
    SettingsFile file;
    file.Init((dir_ / c.fileName).string());
    std::string value = "1";
    SettingsFile::KeyList list;
    SettingsFile::AddKey(list, "K", value);
    file.WriteKeys(list);
    std::ifstream in(dir_ / c.fileName);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, c.section) << c.fileName;
  }
}

// Replacing this file's extension with BAK gives the same name again, so the settings file and its
// backup are one path. Deleting an old backup before its lines were taken over would lose "Other =
// kept". The existing file has no section line, and none is added.
TEST_F(SettingsFileTest, FileNamedLikeItsBackupIsNotLost) {
  SettingsFile file;
  std::string path = (dir_ / "Kestrel.BAK").string();
  file.Init(path);
  {
    std::ofstream out(path);
    out << "Other = kept\n";
  }
  std::string value = "1";
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "K", value);
  file.WriteKeys(list);
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  EXPECT_EQ(buffer.str(), "Other = kept\nK = 1\n");
}

TEST_F(SettingsFileTest, ABackupThatCannotBeWrittenEndsTheRunAndKeepsTheFile) {
  WriteRaw("Other = x\nPortAddress = 5\n");
  // A directory of the backup's name can be neither deleted as a file nor replaced.
  ASSERT_TRUE(fs::create_directories(dir_ / "Kestrel.BAK" / "inside"));
  std::string port = "1";
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "PortAddress", port);
  try {
    // FAIL leaves the test function if WriteKeys returns normally; an exception of another type
    // also fails the test, because only RunEnd is caught.
    file_.WriteKeys(list);
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 101);
    // The message has to name the backup and not the settings file, since that is the path the
    // user must put right.
    EXPECT_NE(end.message.find("Kestrel.BAK"), std::string::npos) << end.message;
  }
  // The settings file must be unchanged when the backup fails, so the writer may not touch it
  // until the backup has been made.
  EXPECT_EQ(ReadRaw(), "Other = x\nPortAddress = 5\n");
}

TEST_F(SettingsFileTest, UncreatableFileEndsTheRunWithPathNotFound) {
  SettingsFile file;
  // The parent directory does not exist, so there is no old file to back up and the failure comes
  // from creating the new one.
  file.Init((dir_ / "missing" / "Kestrel.INI").string());
  std::string port = "1";
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "PortAddress", port);
  try {
    file.WriteKeys(list);
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 3);
  }
}

// Conversions: each case either stores `expected` or leaves the sentinel in place.

struct IntegerCase {
  const char* text;
  // The bounds apply to the 16-bit result and not to the number as written, so 65547 passes a
  // range of -12 to 12.
  int lo, hi;
  std::optional<int> expected;
};

// The text is read as a 32-bit number, cut to its low 16 bits as a signed value, and only then
// checked against the bounds. So 65547, which is $1000B, becomes $000B or 11, and 65535 becomes
// -1. Decimal text stops at the signed 32-bit limits, while "$" hexadecimal may fill all 32 bits:
// 2147483648 is refused but $FFFFFFFF gives -1. Leading zeros do not count towards the size, and
// blanks are allowed before the number but not after it.
TEST(ApplyInteger, NumberSyntaxBoundsAndLow16Bits) {
  const IntegerCase cases[] = {
      {"12", -12, 12, 12},
      {"13", -12, 12, std::nullopt},
      {"-12", -12, 12, -12},
      {"-13", -12, 12, std::nullopt},
      {"$C", -12, 12, 12},
      {"$c", -12, 12, 12},
      {"-$C", -12, 12, -12},
      {"+5", -12, 12, 5},
      {"   5", -12, 12, 5},
      {"5x", -12, 12, std::nullopt},
      {"5 ", -12, 12, std::nullopt},
      {"", -12, 12, std::nullopt},
      {"-", -12, 12, std::nullopt},
      {"+", -12, 12, std::nullopt},
      {"$", -12, 12, std::nullopt},
      {"$G", -12, 12, std::nullopt},
      {"1.0", -12, 12, std::nullopt},
      {"5 5", -12, 12, std::nullopt},
      {"65547", -12, 12, 11},  // 0x1000B
      {"65535", -12, 12, -1},
      {"$FFFF", -12, 12, -1},
      {"2147483647", -12, 12, -1},
      {"2147483648", -32768, 32767, std::nullopt},
      {"-2147483648", -12, 12, 0},
      {"-2147483649", -32768, 32767, std::nullopt},
      {"$FFFFFFFF", -12, 12, -1},
      {"$100000000", -32768, 32767, std::nullopt},
      {"$00000000000A", -12, 12, 10},
      {"0000000000000000000007", -12, 12, 7},
  };
  for (const IntegerCase& c : cases) {
    // 99 is a result that no row expects, so finding it afterwards means that nothing was stored.
    std::int16_t field = 99;
    ApplyInteger(c.text, field, c.lo, c.hi);
    EXPECT_EQ(field, c.expected.value_or(99)) << '"' << c.text << '"';
  }
}

// The same cut to 16 bits, read as unsigned: -1 gives 65535, and 70000 gives 70000 - 65536 = 4464.
// $2F8 is 2 * 256 + 15 * 16 + 8 = 760. LoadSettings is stricter about PortAddress and refuses
// numbers outside 0 to 65535, so this wrapping does not reach the settings record.
TEST(ApplyWord, UnsignedLow16Bits) {
  const struct {
    const char* text;
    unsigned lo, hi;
    std::optional<unsigned> expected;
  } cases[] = {
      {"-1", 0, 65535, 65535u},    {"$2F8", 0, 65535, 760u},          {"70000", 0, 65535, 4464u},
      {"5", 10, 20, std::nullopt}, {"65535", 0, 65534, std::nullopt}, {"x", 0, 65535, std::nullopt},
  };
  for (const auto& c : cases) {
    std::uint16_t field = 12345;
    ApplyWord(c.text, field, c.lo, c.hi);
    EXPECT_EQ(field, c.expected.value_or(12345u)) << '"' << c.text << '"';
  }
}

// The whole text has to be one of yes, true, 1, no, false or 0. Blanks are not trimmed, so a value
// with a blank after it in the file is refused.
TEST(ApplyBoolean, YesNoWordsInAnyCase) {
  const struct {
    const char* text;
    std::optional<bool> expected;
  } cases[] = {
      {"yes", true},          {"Yes", true},        {"1", true},        {"TRUE", true},
      {"tRuE", true},         {"no", false},        {"False", false},   {"0", false},
      {"Y", std::nullopt},    {"ON", std::nullopt}, {"", std::nullopt}, {" yes", std::nullopt},
      {"yes ", std::nullopt}, {"01", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both starting values are needed: from false alone, "no" would pass even if nothing were
    // stored, and a refused text that cleared the flag would go unnoticed.
    for (bool initial : {false, true}) {
      bool flag = initial;
      ApplyBoolean(c.text, flag);
      EXPECT_EQ(flag, c.expected.value_or(initial)) << '"' << c.text << '"';
    }
  }
}

// A decimal point is enough without digits, so "." and ".e5" are zero, but a sign alone or an "e"
// without exponent digits is refused. Too small a number becomes 0 and is accepted, while 1e999 is
// refused. Hexadecimal, inf and nan, which strtod takes, have to be refused, as does a decimal
// comma.
TEST(ApplyReal, NumberSyntaxAndInclusiveBounds) {
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"-88.25", -88.25},
      {"1.5E1", 15.0},
      {".5", 0.5},
      {"5.", 5.0},
      {".", 0.0},
      {"-.", 0.0},
      {".e5", 0.0},
      {"+2", 2.0},
      {"1e-2", 0.01},
      {"25E-1", 2.5},
      {"  7", 7.0},
      {"33.733333", 33.733333},
      {"90", 90.0},
      {"-90", -90.0},
      {"1e-999", 0.0},
      {"$10", std::nullopt},
      {"40 ", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"E5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"90.0000001", std::nullopt},
      {"1e999", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& c : cases) {
    double field = 123.0;
    ApplyReal(c.text, field, -90, 90);
    // The comparison is exact, so the conversion has to give the very double that the compiler
    // gives for the same literal, for example 0.01 for "1e-2".
    EXPECT_EQ(field, c.expected.value_or(123.0)) << '"' << c.text << '"';
  }
  // The bounds belong to the caller: -118.25 fails the latitude range above but is a valid
  // longitude, and both ends of the range are accepted.
  for (const char* text : {"-118.25", "-180", "180"}) {
    double field = 123.0;
    ApplyReal(text, field, -180, 180);
    EXPECT_EQ(field, std::stod(text)) << text;
  }
  // Numbers just past either end leave the field alone; they are not pulled back to the nearest
  // bound.
  for (const char* text : {"-180.000001", "180.1"}) {
    double field = 123.0;
    ApplyReal(text, field, -180, 180);
    EXPECT_EQ(field, 123.0) << text;
  }
}

// Settings record.

Settings Defaults() {
  Settings s;
  s.PortAddress = 0;
  s.HouseCode = 'A';
  s.Latitude = 33.733333;
  s.Longitude = -118.25;
  s.TimeZone = -8;
  s.OverRideTime = true;
  s.DaylightSavingsTime = true;
  return s;
}

// Covers all fields of Settings and compares the reals exactly. A field added to the record needs
// a line here, or the load and save tests will not notice when it is lost.
void ExpectSameSettings(const Settings& a, const Settings& b, const std::string& context) {
  EXPECT_EQ(a.PortAddress, b.PortAddress) << context;
  EXPECT_EQ(a.HouseCode, b.HouseCode) << context;
  EXPECT_EQ(a.Latitude, b.Latitude) << context;
  EXPECT_EQ(a.Longitude, b.Longitude) << context;
  EXPECT_EQ(a.TimeZone, b.TimeZone) << context;
  EXPECT_EQ(a.OverRideTime, b.OverRideTime) << context;
  EXPECT_EQ(a.DaylightSavingsTime, b.DaylightSavingsTime) << context;
  EXPECT_EQ(a.DaylightSavingsRule, b.DaylightSavingsRule) << context;
}

// The warning needs an unquoted value with a blank or tab before the ";" inside the value. "a;b"
// has no blank, and in "Key = ;" the blank comes before the value starts. The value itself is
// never shortened, with or without the warning.
TEST(SettingsFileText, AValueWithACommentAfterItIsTakenWholeAndWarned) {
  const struct {
    const char* line;
    const char* value;
    bool warned;
  } cases[] = {
      {"Key = kestrel            ; the default", "kestrel            ; the default", true},
      {"Key = secret\t; tab", "secret\t; tab", true},
      {"Key = a;b", "a;b", false},
      {"Key = ;", ";", false},
      {"Key = \"a ; b\"", "a ; b", false},  // quoted: meant
      {"Key = plain", "plain", false},
  };
  for (const auto& c : cases) {
    SettingsFile file;
    file.InitText(std::string("[Kestrel]\n") + c.line + "\n");
    std::string value;
    SettingsFile::KeyList list;
    SettingsFile::AddKey(list, "Key", value);
    std::vector<std::string> warnings;
    file.ReadKeys(list, &warnings);
    EXPECT_EQ(value, c.value) << c.line;
    if (c.warned) {
      EXPECT_EQ(
          warnings,
          (std::vector<std::string>{std::string("Key = ") + c.value +
                                    " holds \";\" after a blank: a comment stands on a line of its "
                                    "own, so the whole text is the value"}))
          << c.line;
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{}) << c.line;
    }
  }
}

TEST_F(SettingsFileTest, LoadAppliesDefaultsAndChecksAndWarnsOfFailedChecks) {
  struct Case {
    const char* line;
    // Turns the defaults into what the line should load, so a row states only its difference. It
    // is a plain function pointer, so the lambdas cannot capture anything.
    void (*change)(Settings&, bool&);
    const char* warning;  // "" for none
  };
  // A failed number or flag falls to zero or false and not to its default: "OverRideTime = Y"
  // gives false although a file without the key gives true. The rule is the exception and falls
  // back to Zone. House codes are compared as text with "A" to "P", so "B12" lies inside and gives
  // B, while "PA" sorts after "P" and gives no house code.
  const Case cases[] = {
      {"Latitude = 40", [](Settings& s, bool&) { s.Latitude = 40; }, ""},
      {"Latitude = 95", [](Settings& s, bool&) { s.Latitude = 0; },
       "Latitude = 95 is outside -90 to 90: 0.000000 used"},
      {"Latitude = abc", [](Settings& s, bool&) { s.Latitude = 0; },
       "Latitude = abc is not a number: 0.000000 used"},
      {"Latitude = 42,35", [](Settings& s, bool&) { s.Latitude = 0; },
       "Latitude = 42,35 is not a number: 0.000000 used"},
      {"Latitude = 40 ", [](Settings& s, bool&) { s.Latitude = 0; },
       "Latitude = 40  is not a number: 0.000000 used"},
      {"Longitude = 180", [](Settings& s, bool&) { s.Longitude = 180; }, ""},
      {"Longitude = -180.5", [](Settings& s, bool&) { s.Longitude = 0; },
       "Longitude = -180.5 is outside -180 to 180: 0.000000 used"},
      {"TimeZone = 13", [](Settings& s, bool&) { s.TimeZone = 0; },
       "TimeZone = 13 is outside -12 to 12: 0 used"},
      {"TimeZone = EST", [](Settings& s, bool&) { s.TimeZone = 0; },
       "TimeZone = EST is not a whole number: 0 used"},
      {"TimeZone = -12", [](Settings& s, bool&) { s.TimeZone = -12; }, ""},
      {"HouseCode = p", [](Settings& s, bool&) { s.HouseCode = 'P'; }, ""},
      // Texts that sort within "A".."P" give their first letter, and say so.
      {"HouseCode = B12", [](Settings& s, bool&) { s.HouseCode = 'B'; },
       "HouseCode = B12 is not a single letter from A to P: B used"},
      {"HouseCode = BB", [](Settings& s, bool&) { s.HouseCode = 'B'; },
       "HouseCode = BB is not a single letter from A to P: B used"},
      {"HouseCode = B ", [](Settings& s, bool&) { s.HouseCode = 'B'; },
       "HouseCode = B  is not a single letter from A to P: B used"},
      {"HouseCode = \"\"", [](Settings& s, bool&) { s.HouseCode = 0; },
       "HouseCode is empty: no house code used"},
      {"HouseCode = PA", [](Settings& s, bool&) { s.HouseCode = 0; },
       "HouseCode = PA is not a letter from A to P: no house code used"},
      {"HouseCode = Q", [](Settings& s, bool&) { s.HouseCode = 0; },
       "HouseCode = Q is not a letter from A to P: no house code used"},
      {"HouseCode =", [](Settings& s, bool&) { s.HouseCode = 0; },
       "HouseCode is empty: no house code used"},
      {"PortAddress = $2F8", [](Settings& s, bool&) { s.PortAddress = 760; }, ""},
      {"PortAddress = 3", [](Settings& s, bool&) { s.PortAddress = 3; }, ""},
      {"PortAddress = com1", [](Settings& s, bool&) { s.PortAddress = 0; },
       "PortAddress = com1 is not a whole number: 0 used"},
      // Past 16 bits (or below 0) the low 16 bits would name another port, COM1 for 65536.
      {"PortAddress = 65535", [](Settings& s, bool&) { s.PortAddress = 65535; }, ""},
      {"PortAddress = 65536", [](Settings& s, bool&) { s.PortAddress = 0; },
       "PortAddress = 65536 is outside 0 to 65535: 0 used"},
      {"PortAddress = $10002", [](Settings& s, bool&) { s.PortAddress = 0; },
       "PortAddress = $10002 is outside 0 to 65535: 0 used"},
      {"PortAddress = -1", [](Settings& s, bool&) { s.PortAddress = 0; },
       "PortAddress = -1 is outside 0 to 65535: 0 used"},
      {"OverRideTime = no", [](Settings& s, bool&) { s.OverRideTime = false; }, ""},
      {"OverRideTime = Y", [](Settings& s, bool&) { s.OverRideTime = false; },
       "OverRideTime = Y is not Yes or No: False used"},
      {"OverRideTime = 1", [](Settings& s, bool&) { s.OverRideTime = true; }, ""},
      {"DaylightSavingsTime = No", [](Settings& s, bool&) { s.DaylightSavingsTime = false; }, ""},
      {"DaylightSavingsTime = Ja", [](Settings& s, bool&) { s.DaylightSavingsTime = false; },
       "DaylightSavingsTime = Ja is not Yes or No: No used"},
      {"SynchronizeTime = TRUE", [](Settings&, bool& sync) { sync = true; }, ""},
      {"SynchronizeTime = maybe", [](Settings&, bool& sync) { sync = false; },
       "SynchronizeTime = maybe is not Yes or No: No used"},
      {"DaylightSavingsRule = fixed",
       [](Settings& s, bool&) { s.DaylightSavingsRule = DaylightSavingRule::Fixed; }, ""},
      {"DaylightSavingsRule = Zone", [](Settings&, bool&) {}, ""},
      {"DaylightSavingsRule = USA", [](Settings&, bool&) {},
       "DaylightSavingsRule = USA is not Zone or Fixed: Zone used"},
  };
  for (const Case& c : cases) {
    // Each case replaces the whole file, so nothing from the previous line is left for the next
    // load.
    WriteRaw(std::string("[Kestrel]\n") + c.line + "\n");
    Settings expected = Defaults();
    bool expectedSync = false;
    c.change(expected, expectedSync);

    // Start from values that no case produces, so a failed check must reset the field.
    Settings loaded;
    loaded.PortAddress = 999;
    loaded.HouseCode = 'Z';
    loaded.Latitude = loaded.Longitude = 1.5;
    loaded.TimeZone = 7;
    loaded.DaylightSavingsRule = DaylightSavingRule::Fixed;
    // Starts as true because the default is false; a loader that left the flag alone would fail in
    // most rows.
    bool sync = true;
    std::vector<std::string> warnings;
    LoadSettings(loaded, sync, file_, &warnings);
    ExpectSameSettings(loaded, expected, c.line);
    EXPECT_EQ(sync, expectedSync) << c.line;
    std::vector<std::string> expectedWarnings;
    if (*c.warning != '\0') expectedWarnings.push_back(c.warning);
    // The whole list is compared, so an extra warning fails a case just as a wrong or absent one
    // does.
    EXPECT_EQ(warnings, expectedWarnings) << c.line;
  }
  EXPECT_FALSE(file_.ShowConfiguration);
}

// A file saved by a Windows editor starts with a UTF-8 byte-order mark: the first line keeps
// its key, and a rewrite leaves neither the mark nor the old line behind.
TEST_F(SettingsFileTest, AByteOrderMarkBeforeTheFirstLineIsSkipped) {
  for (const std::string ending : {"\n", "\r\n"}) {
    SCOPED_TRACE(ending == "\n" ? "LF" : "CR LF");
    // The "H" ends the \xBF escape because it is not a hexadecimal digit; a key starting with A to
    // F would be swallowed by it. B and -6 both differ from the defaults A and -8, so they can
    // only come from these lines.
    WriteRaw("\xEF\xBB\xBFHouseCode = B" + ending + "TimeZone = -6" + ending);
    Settings loaded;
    bool sync = false;
    std::vector<std::string> warnings;
    LoadSettings(loaded, sync, file_, &warnings);
    EXPECT_EQ(loaded.HouseCode, 'B');
    EXPECT_EQ(loaded.TimeZone, -6);
    EXPECT_EQ(warnings, std::vector<std::string>{});

    SaveSettings(loaded, sync, file_);
    const std::string saved = ReadRaw();
    EXPECT_EQ(saved.find("\xEF\xBB\xBF"), std::string::npos) << saved;
    // The first and last places found are the same when the line occurs once, which shows that the
    // old marked line was replaced and not kept beside the new one. If it were absent altogether,
    // the load below would give the default A.
    EXPECT_EQ(saved.find("HouseCode = B"), saved.rfind("HouseCode = B")) << saved;
    LoadSettings(loaded, sync, file_, &warnings);
    EXPECT_EQ(loaded.HouseCode, 'B');
  }
  // Only a mark at the very start is one.
  WriteRaw("TimeZone = -6\n\xEF\xBB\xBFHouseCode = B\n");
  Settings loaded;
  bool sync = false;
  LoadSettings(loaded, sync, file_);
  // In the second line the mark is part of the text, so the key is not recognized and the default
  // applies.
  EXPECT_EQ(loaded.HouseCode, 'A');
}

// Warnings follow the loader's fixed order of keys and not the order of lines: TimeZone comes
// first in this file, yet the Latitude warning precedes it.
TEST_F(SettingsFileTest, EveryFailedCheckHasItsLineInKeyOrder) {
  WriteRaw("[Kestrel]\nTimeZone = EST\nLatitude = 42,35\nHouseCode = A\n");
  Settings loaded;
  bool sync = false;
  std::vector<std::string> warnings;
  LoadSettings(loaded, sync, file_, &warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Latitude = 42,35 is not a number: 0.000000 used",
                          "TimeZone = EST is not a whole number: 0 used",
                      }));
}

TEST_F(SettingsFileTest, LoadWithoutAFileGivesDefaultsAndAsksForTheScreen) {
  Settings loaded;
  bool sync = true;
  LoadSettings(loaded, sync, file_);
  ExpectSameSettings(loaded, Defaults(), "no file");
  EXPECT_FALSE(sync);
  EXPECT_TRUE(file_.ShowConfiguration);
}

// Shows the complete saved format. The keys are added from PortAddress to SynchronizeTime, so they
// appear the other way round; reals have six decimals, and OverRideTime is written True or False
// where the other flags use Yes or No. The old Latitude line and the empty line are gone, and the
// default daylight-saving rule has no line.
TEST_F(SettingsFileTest, SavingTheDefaultsAppendsTheKeysInReverseOrder) {
  WriteRaw("; comment\nOther = x\n\nLatitude = 12\n");
  SaveSettings(Defaults(), false, file_);
  EXPECT_EQ(ReadBackup(), "; comment\nOther = x\n\nLatitude = 12\n");
  EXPECT_EQ(ReadRaw(),
            "; comment\n"
            "Other = x\n"
            "SynchronizeTime = No\n"
            "DaylightSavingsTime = Yes\n"
            "TimeZone = -8\n"
            "Longitude = -118.250000\n"
            "Latitude = 33.733333\n"
            "HouseCode = A\n"
            "OverRideTime = True\n"
            "PortAddress = 0\n");
}

// The fields set here, and the synchronize flag, all differ from the loader's defaults, so a key
// that was not saved would load as its default and fail. The coordinates have at most six
// decimals, which is what the file keeps; a finer value would come back rounded and fail the exact
// comparison.
TEST_F(SettingsFileTest, SavedSettingsLoadBackUnchanged) {
  Settings saved;
  saved.PortAddress = 1016;
  saved.HouseCode = 'K';
  saved.Latitude = -33.875;
  saved.Longitude = 151.2;
  saved.TimeZone = 10;
  saved.OverRideTime = false;
  saved.DaylightSavingsTime = false;
  SaveSettings(saved, true, file_);
  std::string text = ReadRaw();
  EXPECT_NE(text.find("[Kestrel]\n"), std::string::npos);
  EXPECT_NE(text.find("OverRideTime = False\n"), std::string::npos);
  EXPECT_NE(text.find("SynchronizeTime = Yes\n"), std::string::npos);
  EXPECT_NE(text.find("Longitude = 151.200000\n"), std::string::npos);

  Settings loaded;
  bool sync = false;
  LoadSettings(loaded, sync, file_);
  ExpectSameSettings(loaded, saved, "round trip");
  EXPECT_TRUE(sync);
}

TEST_F(SettingsFileTest, TheFixedRuleIsWrittenAndTheDefaultRuleLeavesTheFileAlone) {
  Settings fixed = Defaults();
  fixed.DaylightSavingsRule = DaylightSavingRule::Fixed;
  SaveSettings(fixed, false, file_);
  // The rule's line stands between its neighbours, which fixes its place in the key order as well
  // as its text.
  EXPECT_NE(ReadRaw().find("SynchronizeTime = No\n"
                           "DaylightSavingsRule = Fixed\n"
                           "DaylightSavingsTime = Yes\n"),
            std::string::npos);
  Settings loaded;
  bool sync = false;
  LoadSettings(loaded, sync, file_);
  ExpectSameSettings(loaded, fixed, "fixed rule");

  // The default rule adds no key, and a line the user wrote for it stays as it was.
  WriteRaw("[Kestrel]\nDaylightSavingsRule = zone\n");
  SaveSettings(Defaults(), false, file_);
  // The search is case-sensitive: "Zone" would be the program's own line, "zone" is the one the
  // user wrote.
  EXPECT_EQ(ReadRaw().find("DaylightSavingsRule = Zone"), std::string::npos);
  EXPECT_NE(ReadRaw().find("DaylightSavingsRule = zone\n"), std::string::npos);
  // `loaded` still holds Fixed from the load above, so the rule has to be set again for this
  // comparison to pass.
  LoadSettings(loaded, sync, file_);
  ExpectSameSettings(loaded, Defaults(), "default rule");
}

// With no DaylightSavingsTime line the flag defaults to true, so the first two cases pass the rule
// on. In the last case Fixed is loaded into the record, but PlaceOf gives None because the flag is
// off.
TEST_F(SettingsFileTest, PlaceCarriesTheRuleOnlyWhenDaylightSavingIsObserved) {
  const struct {
    const char* lines;
    DaylightSavingRule rule;
  } cases[] = {
      {"", DaylightSavingRule::ZoneDatabase},
      {"DaylightSavingsRule = Fixed\n", DaylightSavingRule::Fixed},
      {"DaylightSavingsTime = No\n", DaylightSavingRule::None},
      {"DaylightSavingsTime = No\nDaylightSavingsRule = Fixed\n", DaylightSavingRule::None},
  };
  for (const auto& c : cases) {
    WriteRaw(std::string("[Kestrel]\nLatitude = 40.7\nTimeZone = -5\n") + c.lines);
    Settings loaded;
    bool sync = false;
    LoadSettings(loaded, sync, file_);
    const Place place = PlaceOf(loaded);
    EXPECT_EQ(place.DaylightSaving, c.rule) << c.lines;
    EXPECT_EQ(place.Latitude, 40.7);
    EXPECT_EQ(place.TimeZone, -5);
  }
}

// Zero stands for no house code and is saved as an empty value. The key has to stay in the file:
// without its line the next load would give the default A, whereas an empty value loads as zero
// again.
TEST_F(SettingsFileTest, HouseCodeThatFailedItsCheckIsWrittenEmpty) {
  Settings saved = Defaults();
  saved.HouseCode = 0;
  SaveSettings(saved, false, file_);
  EXPECT_NE(ReadRaw().find("\nHouseCode = \n"), std::string::npos);
  // Writing the zero character itself would put a NUL byte into the text file.
  EXPECT_EQ(ReadRaw().find('\0'), std::string::npos);
  Settings loaded;
  bool sync = false;
  LoadSettings(loaded, sync, file_);
  EXPECT_EQ(loaded.HouseCode, 0);
}

}  // namespace
}  // namespace kestrel
