/*
 * Drives the configuration screen with scripted keys and checks what it leaves behind: the rows of
 * a recording console, the run's settings, the number of beeps and the text of the settings file.
 * A test on the fixture first changes the run's settings if it needs to, then queues all its keys,
 * and only then calls RunScreen, because the screen reads the script in one go. A script with too
 * few keys is used on purpose: the run then stops inside a field, and the cursor's row tells which
 * field was being edited. The plain tests at the end call the free functions directly, without a
 * fixture.
 */
#include "driver/config/config_screen.h"

#include "driver/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/config/banner.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/run_end.h"
#include "platform/text.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using platform::ExtendedKey;
using platform::Key;

const std::string Deg(platform::DegreeSign);

// A fresh directory with COM1 and COM2 present (plain files stand in for the devices) and
// COM3 and COM4 missing, and a run with the default settings whose settings file is there.
class ConfigScreen : public testing::Test {
 protected:
  // The settings file does not exist after this, which Saved() relies on: finding the file later
  // means that the screen wrote it.
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/kestrel-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (int n = 1; n <= 4; ++n) {
      const std::string device = dir_ + "/ttyS" + std::to_string(n);
      if (n <= 2) std::ofstream(device).put('\n');
      // The port field finds its device through these variables, so COM1 and COM2 are accepted and
      // COM3 and COM4 are refused whatever serial ports the test machine has.
      setenv(("KESTREL_COM" + std::to_string(n)).c_str(), device.c_str(), 1);
    }
    // Port 0 is COM1, whose device is present, so plain Enter on the last field succeeds. The zone
    // agrees with the longitude: -118.25 / 15 = -7.88, which rounds to -8, so passing the
    // longitude field does not change it.
    run_.Config = Settings{0, 'A', 33.733333, -118.25, -8, true, true};
    run_.SynchronizeTime = false;
    run_.ConfigFile.Init(SettingsPath());
  }
  // The environment belongs to the whole process, so the variables would otherwise reach later
  // tests and point into a removed directory.
  void TearDown() override {
    for (int n = 1; n <= 4; ++n) unsetenv(("KESTREL_COM" + std::to_string(n)).c_str());
    fs::remove_all(dir_);
  }

  std::string SettingsPath() const { return dir_ + "/Kestrel.INI"; }
  bool Saved() const { return fs::exists(SettingsPath()); }
  std::string SavedText() const {
    std::ifstream in(SettingsPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void Type(const std::string& text) { keys_.Type(text); }
  void Press(Key key, int times = 1) {
    for (int i = 0; i < times; ++i) keys_.Press(key);
  }
  // Starting from field 1, Down(n) arrives at field n + 1. The fields passed are still validated
  // and stored on the way, so Down(3) has already reset the time zone from the longitude.
  void Down(int times) { Press(Key::Ext(ExtendedKey::Down), times); }
  // Enter on field 8 ends the screen, so a script that is to finish needs one Enter for each field
  // from the current one to the eighth: Enters(8) from the start, Enters(6) from field 3.
  void Enters(int times) { Type(std::string(times, '\r')); }

  // Runs the screen to the end of the script; true when it finished and saved, false when
  // the script ran out first (the run then ends with exit code 10 and saves nothing).
  bool RunScreen() {
    // Only RunEnd is caught; another exception fails the test. The checks in the handler use
    // EXPECT, since ASSERT returns without a value and cannot be used in a function that returns
    // bool.
    try {
      ConfigurationScreen(run_.Screen, run_.Keys, run_.Pacer, run_.Config, run_.SynchronizeTime,
                          run_.ConfigFile);
      return true;
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode, 10);
      EXPECT_FALSE(end.message.empty());
      EXPECT_FALSE(Saved());
      return false;
    }
  }

  std::string dir_;
  platform::RecordingConsole console_;
  platform::ScriptedKeyboard keys_;
  platform::SilentPacer pacer_;
  platform::FixedClock clock_{platform::LocalTime{2024, 3, 13, 3, 20, 0, 0, 0}};
  // Built from the four members above, so it has to be declared after them: members are
  // initialized in the order of their declaration.
  kestrel::Run run_{console_, keys_, pacer_, clock_};
};

// A screen row with `text` starting at `column`, after `prefix`.
std::string At(std::string prefix, int column, const std::string& text) {
  // Columns count from 1, so the text at column 17 follows 16 characters: "    House Code:" has 15
  // and gets one blank. The padding counts bytes, so a degree sign belongs in the text, not in the
  // prefix. A prefix longer than column - 1 would be cut.
  prefix.resize(column - 1, ' ');
  return prefix + text;
}

// The flags are set opposite to the fixture's, so that the rows show the settings and not fixed
// text. With no keys at all the screen is drawn once and then stops in field 1. The values are
// expected without the blank that ZoneText puts after a name.
TEST_F(ConfigScreen, ShowsEveryLabelAndValueAtItsPosition) {
  run_.SynchronizeTime = true;
  // Field 6 asks the reverse of what the setting holds: false is shown as "Y".
  run_.Config.OverRideTime = false;
  run_.Config.DaylightSavingsTime = false;
  run_.Config.PortAddress = 0x2F8;
  EXPECT_FALSE(RunScreen());
  EXPECT_EQ(console_.Row(1), "Kestrel 2.1 " + std::string(platform::SmallSquare) +
                                 " X10 Duzidoziru Control Program");
  EXPECT_EQ(console_.Row(2).substr(0, 15), std::string(14, ' ') + "H");
  // The keys, on a row the layout leaves free.
  EXPECT_EQ(console_.Row(4),
            "    Enter: next field, saves on the last   Up/Down: move   Esc: undo the edit");
  EXPECT_EQ(console_.Row(6), At("", 27, "Configuration Information"));
  EXPECT_EQ(console_.Row(8), At("    House Code:", 17, "A"));
  EXPECT_EQ(console_.Row(10), At("    Latitude:", 15, "  33" + Deg + "   44'    0\" N"));
  EXPECT_EQ(console_.Row(12), At("    Longitude:", 16, " 118" + Deg + "   15'    0\" W"));
  EXPECT_EQ(console_.Row(14), At("    Time Zone:", 16, "PACIFIC"));
  EXPECT_EQ(console_.Row(16), At("    Do you observe Daylight Savings time? (Y/N)", 49, "N"));
  EXPECT_EQ(console_.Row(18), At("    Confirm time override (Y/N)", 33, "Y"));
  EXPECT_EQ(console_.Row(20), At("    Synchronize the CP290 to the minute? (Y/N)", 48, "Y"));
  EXPECT_EQ(console_.Row(22), At("    The CP290 is attached to", 30, "02F8"));
  // The script ran out in the first field.
  EXPECT_EQ(console_.WhereY(), 8);
}

TEST_F(ConfigScreen, EnterThroughAllFieldsOnlyResetsTheTimeZone) {
  run_.Config.TimeZone = 3;          // set by hand, not from the longitude
  run_.Config.Latitude = 40.123456;  // not a whole number of seconds of arc
  const Settings before = run_.Config;
  Enters(8);
  ASSERT_TRUE(RunScreen());
  EXPECT_EQ(run_.Config.PortAddress, before.PortAddress);
  EXPECT_EQ(run_.Config.HouseCode, before.HouseCode);
  EXPECT_EQ(run_.Config.Latitude, before.Latitude);
  EXPECT_EQ(run_.Config.Longitude, before.Longitude);
  EXPECT_EQ(run_.Config.OverRideTime, before.OverRideTime);
  EXPECT_EQ(run_.Config.DaylightSavingsTime, before.DaylightSavingsTime);
  EXPECT_FALSE(run_.SynchronizeTime);
  EXPECT_EQ(run_.Config.TimeZone, -8);
  EXPECT_NE(SavedText().find("TimeZone = -8"), std::string::npos) << SavedText();
  EXPECT_EQ(pacer_.Tones, 0);
}

// Up wraps from field 1 to field 8, where Enter finishes at once. Fields 2 to 7 are never entered,
// so a save does not depend on visiting them.
TEST_F(ConfigScreen, UpOnFirstFieldThenEnterOnPortEndsAndSaves) {
  Press(Key::Ext(ExtendedKey::Up));
  Enters(1);
  ASSERT_TRUE(RunScreen());
  EXPECT_TRUE(Saved());
  EXPECT_EQ(run_.Config.TimeZone, -8);
}

// The house code is accepted and two more fields are passed, then the script ends in field 4, on
// row 14. The new letter is in the run's settings by then, but RunScreen checks that no file was
// written.
TEST_F(ConfigScreen, EndOfInputLaterStillSavesNothing) {
  Type("B\r\r\r");
  EXPECT_FALSE(RunScreen());
  EXPECT_EQ(console_.WhereY(), 14);
}

TEST_F(ConfigScreen, HouseCode) {
  Type("b\r");
  Enters(7);
  ASSERT_TRUE(RunScreen());
  EXPECT_EQ(run_.Config.HouseCode, 'B');
  EXPECT_EQ(console_.Row(8), At("    House Code:", 17, "B"));
}

// A refusal overrides the key that ended the edit: Up would lead from field 1 to field 8, yet
// LeaveHouseCode returns 1. Both texts are refused, since X and Q lie beyond P, which makes two
// tones.
TEST_F(ConfigScreen, HouseCodeNotALetterKeepsTheFieldOpenWithAMessage) {
  Type("x\r");
  Type("Q");
  Press(Key::Ext(ExtendedKey::Up));  // whatever key ends the edit
  EXPECT_FALSE(RunScreen());
  EXPECT_EQ(console_.WhereY(), 8);
  EXPECT_EQ(console_.Row(8), At("    House Code:", 17, "A"));
  EXPECT_EQ(console_.Row(23), " House Code must be a letter from A to P");
  EXPECT_EQ(run_.Config.HouseCode, 'A');
  EXPECT_EQ(pacer_.Tones, 2);
}

TEST_F(ConfigScreen, AnAcceptedHouseCodeClearsTheMessage) {
  Type("Q\r");
  Type("b\r");
  EXPECT_FALSE(RunScreen());
  EXPECT_EQ(run_.Config.HouseCode, 'B');
  EXPECT_EQ(console_.Row(23), "");
  EXPECT_EQ(console_.WhereY(), 10);
}

// The exact comparison at the end shows more than that "12 S" was dropped: the value was not read
// back from the display either, since 33 degrees 44' is 33.7333333..., not the stored 33.733333.
TEST_F(ConfigScreen, EscRestoresTheFieldAndStaysInIt) {
  Down(1);
  Type("12 S");
  Press(Key::Char(platform::KeyEsc));
  EXPECT_FALSE(RunScreen());
  EXPECT_EQ(console_.WhereY(), 10);
  EXPECT_EQ(console_.Row(10), At("    Latitude:", 15, "  33" + Deg + "   44'    0\" N"));
  EXPECT_EQ(run_.Config.Latitude, 33.733333);
}

struct AngleCase {
  const char* typed;
  std::optional<double> value;  // nothing: refused
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// AngleCase. A failing case is then named by its typed text instead of a dump of its bytes.
void PrintTo(const AngleCase& c, std::ostream* os) {
  *os << '"' << c.typed << '"';
}

class LatitudeField : public ConfigScreen, public testing::WithParamInterface<AngleCase> {};

// One body serves both outcomes. An accepted text moves on to field 3 and needs six more Enters to
// save. A refused one returns to field 2, where the script ends, so the old value, the message, a
// single beep and the redrawn field can be checked.
TEST_P(LatitudeField, StoresOrRefuses) {
  const AngleCase& c = GetParam();
  Down(1);
  Type(std::string(c.typed) + "\r");
  if (c.value) {
    Enters(6);
    ASSERT_TRUE(RunScreen());
    // Compared with a small tolerance, because the parser adds degrees, minutes and seconds in
    // steps that may round differently from the expected constant.
    EXPECT_DOUBLE_EQ(run_.Config.Latitude, *c.value);
    EXPECT_EQ(console_.Row(23), "");
    EXPECT_EQ(pacer_.Tones, 0);
  } else {
    EXPECT_FALSE(RunScreen());
    EXPECT_EQ(run_.Config.Latitude, 33.733333);
    EXPECT_EQ(console_.Row(23), " Latitude must be between 0 and 90, N or S (41.88 or 41 52 48 N)");
    EXPECT_EQ(pacer_.Tones, 1);
    EXPECT_EQ(console_.WhereY(), 10);  // the latitude is being edited again
    EXPECT_EQ(console_.Row(10), At("    Latitude:", 15, "  33" + Deg + "   44'    0\" N"));
  }
}

// The refusals come from different checks. "90.5" and "91" parse but exceed the limit in
// LeaveAngle; "41,88" fails because 88 minutes is not below 60; "40 X" and "40 E" have a letter
// other than N or S; "N" and the blanks do not begin with a number. Blanks are not an empty text,
// so they are refused instead of keeping the value.
INSTANTIATE_TEST_SUITE_P(
    Texts, LatitudeField,
    testing::Values(AngleCase{"40 30 N", 40.5}, AngleCase{"40 30", 40.5},
                    AngleCase{"40\u00B030'0\" S", -40.5},
                    AngleCase{"40 30 15 s", -(40 + 30 / 60.0 + 15 / 3600.0)}, AngleCase{"90", 90.0},
                    AngleCase{"41.88", 41.88}, AngleCase{"-33.87", -33.87},
                    AngleCase{"40 30.5", 40 + 30.5 / 60}, AngleCase{"40 X", std::nullopt},
                    AngleCase{"90.5", std::nullopt}, AngleCase{"91", std::nullopt},
                    AngleCase{"41,88", std::nullopt}, AngleCase{"40 E", std::nullopt},
                    AngleCase{"N", std::nullopt}, AngleCase{"   ", std::nullopt}));

TEST_F(ConfigScreen, EmptyLatitudeKeepsTheValue) {
  Down(1);
  // The first typed character replaces the text shown, so "x" and a backspace leave the field
  // empty. The other tests use the same keys to enter an empty text.
  Type("x\b\r");
  Enters(6);
  ASSERT_TRUE(RunScreen());
  EXPECT_EQ(run_.Config.Latitude, 33.733333);
  EXPECT_EQ(console_.Row(10), At("    Latitude:", 15, "  33" + Deg + "   44'    0\" N"));
}

TEST_F(ConfigScreen, RefusedLatitudeMessageClearedByTheNextGoodEntry) {
  Down(1);
  // 91 is beyond the limit and keeps the cursor in field 2, so the second text goes into the same
  // field.
  Type("91\r40 30 N\r");
  Enters(6);
  ASSERT_TRUE(RunScreen());
  EXPECT_EQ(run_.Config.Latitude, 40.5);
  EXPECT_EQ(console_.Row(23), "");
  EXPECT_EQ(console_.Row(10), At("    Latitude:", 15, "  40" + Deg + "   30'    0\" N"));
}

// No refusals here, so the values are plain: the signed longitude, the zone derived from it, and
// that zone's text without its trailing blank.
struct LongitudeCase {
  const char* typed;
  double longitude;
  int zone;
  const char* zoneShown;
};

void PrintTo(const LongitudeCase& c, std::ostream* os) {
  *os << '"' << c.typed << '"';
}

class LongitudeField : public ConfigScreen, public testing::WithParamInterface<LongitudeCase> {};

// The Enter that leaves field 4 reads the zone's own text back, so these cases also show that
// texts such as "PACIFIC " and "-12 " yield the same zone again.
TEST_P(LongitudeField, SetsTheTimeZoneFromTheLongitude) {
  const LongitudeCase& c = GetParam();
  // A start that no case expects, neither as longitude nor as zone, so a result left unchanged
  // would fail.
  run_.Config.Longitude = 10;
  run_.Config.TimeZone = 1;
  Down(2);
  Type(std::string(c.typed) + "\r");
  Enters(5);
  ASSERT_TRUE(RunScreen());
  EXPECT_DOUBLE_EQ(run_.Config.Longitude, c.longitude);
  EXPECT_EQ(run_.Config.TimeZone, c.zone);
  EXPECT_EQ(console_.Row(14), At("    Time Zone:", 16, c.zoneShown));
}

// The zone is the longitude divided by 15, rounded with halves away from zero: -7.5 gives -0.5 and
// so -1, and -172.5 gives -11.5 and so -12. Without a letter the longitude is west, which makes
// "118 15" negative. Zone -12 lies outside ZoneTable and is shown as a number.
INSTANTIATE_TEST_SUITE_P(Texts, LongitudeField,
                         testing::Values(LongitudeCase{"118 15", -118.25, -8, "PACIFIC"},
                                         LongitudeCase{"118 15 E", 118.25, 8, "8"},
                                         LongitudeCase{"7 30 W", -7.5, -1, "-1"},  // half: away
                                         LongitudeCase{"172 30 W", -172.5, -12, "-12"},
                                         LongitudeCase{"180 W", -180, -12, "-12"},
                                         LongitudeCase{"180 E", 180, 12, "12"}));

// The missing letter makes this -181, so the limit has to be applied to the magnitude. LeaveAngle
// fails before the zone is recomputed, which is why the zone stays at -8.
TEST_F(ConfigScreen, LongitudeBeyond180IsRefusedWithTheMessage) {
  Down(2);
  Type("181\r");
  EXPECT_FALSE(RunScreen());
  EXPECT_EQ(run_.Config.Longitude, -118.25);
  EXPECT_EQ(run_.Config.TimeZone, -8);
  EXPECT_EQ(console_.Row(23),
            " Longitude must be between 0 and 180, E or W (-87.63 or 87 37 48 W)");
  EXPECT_EQ(console_.WhereY(), 12);
  EXPECT_EQ(pacer_.Tones, 1);
}

// The break follows from the column count in LeaveTimeZone. The heading takes 25 columns and the
// names up to "CENTRAL " bring it to 75; "EASTERN " would make 83, more than 79, and starts the
// second row. The list ends at 11, as does the search by name, so 12 can only be entered as a
// number.
const char ZoneListRow1[] =
    "Time Zone must be one of:ALUTIAN HAWAIIAN ALASKAN PACIFIC MOUNTAIN CENTRAL";
const char ZoneListRow2[] = "EASTERN ATLANTIC -3 -2 -1 0 1 2 3 4 5 6 7 8 9 10 11";

// The ways field 4 reacts: the entry is stored; the field is edited again without message or beep;
// the list of names is shown; or the message with the limits is shown. The last two also beep.
enum class Refusal { None, Silent, List, Range };

struct ZoneCase {
  const char* typed;
  int zone;  // for accepted entries
  Refusal refusal;
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
  *os << '"' << c.typed << '"';
}

class TimeZoneField : public ConfigScreen, public testing::WithParamInterface<ZoneCase> {};

TEST_P(TimeZoneField, StoresOrRefuses) {
  const ZoneCase& c = GetParam();
  // 0 / 15 is 0, so every case begins with zone 0 and a refused entry can be recognized by the 0
  // still stored and shown.
  run_.Config.Longitude = 0;  // the longitude field then leaves zone 0
  Down(3);
  Type(std::string(c.typed) + "\r");
  if (c.refusal == Refusal::None) {
    Enters(4);
    ASSERT_TRUE(RunScreen());
    EXPECT_EQ(run_.Config.TimeZone, c.zone);
    EXPECT_NE(SavedText().find("TimeZone = " + std::to_string(c.zone)), std::string::npos);
    EXPECT_EQ(pacer_.Tones, 0);
    return;
  }
  EXPECT_FALSE(RunScreen());
  EXPECT_EQ(run_.Config.TimeZone, 0);
  EXPECT_EQ(console_.WhereY(), 14);  // the time zone is being edited again
  EXPECT_EQ(console_.Row(14), At("    Time Zone:", 16, "0"));
  if (c.refusal == Refusal::List) {
    EXPECT_EQ(console_.Row(23), ZoneListRow1);
    EXPECT_EQ(console_.Row(24), ZoneListRow2);
    EXPECT_EQ(pacer_.Tones, 1);
  } else if (c.refusal == Refusal::Range) {
    EXPECT_EQ(console_.Row(23), " Time Zone must be between -12 and 12, or a zone name");
    EXPECT_EQ(pacer_.Tones, 1);
  } else {
    EXPECT_EQ(console_.Row(23), "");
    EXPECT_EQ(pacer_.Tones, 0);
  }
}

// Numbers are rounded before the range check: "12.4" becomes 12 and passes, "12.5" becomes 13 and
// does not. "99999" does not even fit 16 bits and gets the same message. "AL" is shorter than the
// three letters that ALUTIAN, ALASKAN and ALEUTIAN require, and "PACIFICA" runs past its keyword,
// so both bring the list. A symbol that is no sign, or a sign without a number after it, is
// refused silently.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimeZoneField,
    testing::Values(ZoneCase{"P", -8, Refusal::None}, ZoneCase{"PAC", -8, Refusal::None},
                    ZoneCase{"pacific", -8, Refusal::None}, ZoneCase{"ALA", -9, Refusal::None},
                    ZoneCase{"ALU", -11, Refusal::None}, ZoneCase{"AT", -4, Refusal::None},
                    // The usual spelling of the Aleutian zone, shown as "ALUTIAN".
                    ZoneCase{"ALEUTIAN", -11, Refusal::None}, ZoneCase{"ale", -11, Refusal::None},
                    ZoneCase{"ALEUTIANS", 0, Refusal::List}, ZoneCase{"h", -10, Refusal::None},
                    ZoneCase{"-5", -5, Refusal::None}, ZoneCase{"+3", 3, Refusal::None},
                    ZoneCase{"5", 5, Refusal::None}, ZoneCase{"-5.5", -6, Refusal::None},
                    // Loading takes -12..12: nothing else is saved.
                    ZoneCase{"12", 12, Refusal::None}, ZoneCase{"-12", -12, Refusal::None},
                    ZoneCase{"12.4", 12, Refusal::None}, ZoneCase{"13", 0, Refusal::Range},
                    ZoneCase{"-13", 0, Refusal::Range}, ZoneCase{"12.5", 0, Refusal::Range},
                    ZoneCase{"15", 0, Refusal::Range}, ZoneCase{"AL", 0, Refusal::List},
                    ZoneCase{"A", 0, Refusal::List}, ZoneCase{"PACIFICA", 0, Refusal::List},
                    ZoneCase{"   ", 0, Refusal::List}, ZoneCase{"*5", 0, Refusal::Silent},
                    ZoneCase{"-X", 0, Refusal::Silent}, ZoneCase{"-", 0, Refusal::Silent},
                    ZoneCase{"99999", 0, Refusal::Range}));

TEST_F(ConfigScreen, TimeZoneWordIsShownAndTheListCleared) {
  run_.Config.Longitude = 0;
  Down(3);
  // "al" is too short and puts the list on rows 23 and 24; "ala" is enough for ALASKAN. Both rows
  // must be empty afterwards, not just the first.
  Type("al\rala\r");
  Enters(4);
  ASSERT_TRUE(RunScreen());
  EXPECT_EQ(run_.Config.TimeZone, -9);
  EXPECT_EQ(console_.Row(14), At("    Time Zone:", 16, "ALASKAN"));
  EXPECT_EQ(console_.Row(23), "");
  EXPECT_EQ(console_.Row(24), "");
}

TEST_F(ConfigScreen, AleutianIsShownWithTheTablesSpelling) {
  run_.Config.Longitude = 0;
  Down(3);
  Type("Aleutian\r");
  Enters(4);
  ASSERT_TRUE(RunScreen());
  EXPECT_EQ(run_.Config.TimeZone, -11);
  EXPECT_EQ(console_.Row(14), At("    Time Zone:", 16, "ALUTIAN"));
}

// The fields differ in what they take for an unclear answer. Fields 5 and 7 are yes unless the
// text begins with N; field 6 sets OverRideTime unless it begins with Y. So "x" and an empty text
// give true in all three, and only the first letter counts, in either case.
TEST_F(ConfigScreen, YesNoFields) {
  struct Case {
    const char* typed;  // the texts for fields 5, 6 and 7
    bool daylight, overRide, synchronize;
  };
  const Case cases[] = {
      {"n\rn\rn\r", false, true, false},      {"y\ry\ry\r", true, false, true},
      {"x\rx\rx\r", true, true, true},        {"x\b\rx\b\rx\b\r", true, true, true},
      {"No\rYes\rNo\r", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case needs its own console, keyboard and run, since an earlier case would leave its
    // rows and settings behind. The fixture's run is only copied from, so its settings stay as
    // SetUp made them.
    platform::RecordingConsole console;
    platform::ScriptedKeyboard keys;
    kestrel::Run run(console, keys, pacer_, clock_);
    run.Config = run_.Config;
    // Starts from the opposite of the expected result, so the final value must come from field 7.
    run.SynchronizeTime = !c.synchronize;
    run.ConfigFile.Init(SettingsPath());
    for (int i = 0; i < 4; ++i) keys.Press(Key::Ext(ExtendedKey::Down));
    // The typed texts bring their own three Enters; the one added here leaves the port field and
    // ends the screen.
    keys.Type(std::string(c.typed) + "\r");
    ConfigurationScreen(run.Screen, run.Keys, run.Pacer, run.Config, run.SynchronizeTime,
                        run.ConfigFile);
    EXPECT_EQ(run.Config.DaylightSavingsTime, c.daylight);
    EXPECT_EQ(run.Config.OverRideTime, c.overRide);
    EXPECT_EQ(run.SynchronizeTime, c.synchronize);
    EXPECT_EQ(console.Row(16),
              At("    Do you observe Daylight Savings time? (Y/N)", 49, c.daylight ? "Y" : "N"));
    EXPECT_EQ(console.Row(18), At("    Confirm time override (Y/N)", 33, c.overRide ? "N" : "Y"));
    EXPECT_EQ(console.Row(20),
              At("    Synchronize the CP290 to the minute? (Y/N)", 48, c.synchronize ? "Y" : "N"));
  }
}

struct PortCase {
  const char* typed;
  std::optional<int> port;  // nothing: refused
  const char* shown;        // for accepted entries, the field; else the message
  int fieldAfter;           // for refusals: the field edited next
};

void PrintTo(const PortCase& c, std::ostream* os) {
  *os << '"' << c.typed << '"';
}

class PortField : public ConfigScreen, public testing::WithParamInterface<PortCase> {};

TEST_P(PortField, StoresOrRefuses) {
  const PortCase& c = GetParam();
  // A port that no accepted case yields, so both a stored entry and a refused one can be told from
  // it.
  run_.Config.PortAddress = 0x3E8;
  // Wraps from field 1 straight to the port field.
  Press(Key::Ext(ExtendedKey::Up));
  Type(std::string(c.typed) + "\r");
  if (c.port) {
    ASSERT_TRUE(RunScreen());
    EXPECT_EQ(run_.Config.PortAddress, *c.port);
    EXPECT_EQ(console_.Row(22), At("    The CP290 is attached to", 30, c.shown));
    EXPECT_EQ(pacer_.Tones, 0);
    return;
  }
  EXPECT_FALSE(RunScreen());
  EXPECT_EQ(run_.Config.PortAddress, 0x3E8);
  std::string message = c.shown;
  // A COM port without a device is named with the device looked for (COMn is ttySn here).
  if (message.rfind("There is no port", 0) == 0) {
    message += " (" + dir_ + "/ttyS" + std::string(1, c.typed[3]) + ": No such file or directory)";
  }
  const std::string row23 = console_.Row(23);
  // A message longer than 80 characters continues on row 24. For COM3 it has 104 with the
  // directory's 26: 80 on row 23 and 24 on the next.
  EXPECT_EQ(message.size() > 80 ? row23 + console_.Row(24) : row23, message);
  // The field shows the port still in force, not the refused text.
  EXPECT_EQ(console_.Row(22), At("    The CP290 is attached to", 30, "03E8"));
  EXPECT_EQ(pacer_.Tones, 1);
  // Row 20 is field 7 and row 22 is field 8. Only a malformed COM name keeps the user in the port
  // field; the other refusals lead back to field 7.
  EXPECT_EQ(console_.WhereY(), c.fieldAfter == 7 ? 20 : 22);
}

// COM numbers are stored from 0, so "com2" gives 1, while plain "2" is the hexadecimal address 2.
// "12345" keeps its last four digits, and an empty text counts as address 0. The blank after "3F8"
// makes it a bad address, and the message repeats the text as typed, hence its two blanks.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortField,
    testing::Values(PortCase{"com2", 1, "COM2", 0}, PortCase{"COM1x", 0, "COM1", 0},
                    PortCase{"2F8", 0x2F8, "02F8", 0}, PortCase{"2", 2, "0002", 0},
                    PortCase{"12345", 0x2345, "2345", 0}, PortCase{"x\b", 0, "0000", 0} /* empty */,
                    PortCase{"COM3", std::nullopt, "There is no port address assigned for COM3", 7},
                    PortCase{"Com4", std::nullopt, "There is no port address assigned for Com4", 7},
                    PortCase{"COM5", std::nullopt, "Must be Com1...Com4", 8},
                    PortCase{"COM", std::nullopt, "Must be Com1...Com4", 8},
                    PortCase{"XYZ", std::nullopt, "XYZ bad Com port base address", 7},
                    PortCase{"3F8 ", std::nullopt, "3F8  bad Com port base address", 7}));

// Leaving field 7 does not clear the message rows, so it is the accepted COM2 that empties row 23.
TEST_F(ConfigScreen, PortRefusalSendsTheUserToTheSynchronizeField) {
  Press(Key::Ext(ExtendedKey::Up));
  Type("XYZ\r");  // to field 7
  Type("\r");     // field 7 unchanged, on to field 8
  Type("COM2\r");
  ASSERT_TRUE(RunScreen());
  EXPECT_EQ(run_.Config.PortAddress, 1);
  EXPECT_EQ(console_.Row(23), "");
}

// The screen parses its fields with a tokenizer of its own, so the run's tokenizer must keep the
// source it had. This source has no lines to give; only its address is compared.
TEST_F(ConfigScreen, TokenizerSourceIsRestoredAfterTheScreen) {
  struct NoLines : LineSource {
    bool ReadLine(std::string&) override { return false; }
    bool AtEnd() override { return true; }
  } source;
  run_.Compiler.Tok.Source = &source;
  Enters(8);
  ASSERT_TRUE(RunScreen());
  EXPECT_EQ(run_.Compiler.Tok.Source, &source);
}

// Up and Down wrap around at the ends, but Enter does not: from field 8 it gives 0, which ends the
// loop in EditFields. Esc stays in the field.
TEST(NextField, MovesAfterAnEdit) {
  struct Case {
    ui::EditEnd key;
    int from, to;
  };
  const Case cases[] = {
      {ui::EditEnd::Up, 1, 8},   {ui::EditEnd::Up, 5, 4},    {ui::EditEnd::Down, 8, 1},
      {ui::EditEnd::Down, 3, 4}, {ui::EditEnd::Enter, 3, 4}, {ui::EditEnd::Enter, 8, 0},
      {ui::EditEnd::Esc, 5, 5},  {ui::EditEnd::Esc, 8, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextField(c.key, 8, c.from), c.to) << "from " << c.from;
  }
}

// The angle is rounded to whole seconds before it is split, so carries work out: 40 degrees 59'
// 59.6" is 147599.6 seconds, rounds to 147600 and is shown as 41 degrees. Likewise 33.733333 is
// 121439.9988 seconds and shows 44' 0". Zero gets the positive letter.
TEST(FormatAngle, DegreesMinutesSecondsAndLetter) {
  EXPECT_EQ(FormatAngle(33.733333, 'N', 'S'), "  33" + Deg + "   44'    0\" N");
  EXPECT_EQ(FormatAngle(-118.25, 'E', 'W'), " 118" + Deg + "   15'    0\" W");
  EXPECT_EQ(FormatAngle(0, 'N', 'S'), "   0" + Deg + "    0'    0\" N");
  // 59.9999 minutes round up into the next degree rather than showing 60'.
  EXPECT_EQ(FormatAngle(-(40 + 59 / 60.0 + 59.6 / 3600), 'N', 'S'),
            "  41" + Deg + "    0'    0\" S");
  EXPECT_EQ(FormatAngle(12 + 1 / 60.0 + 1.6 / 3600, 'E', 'W'), "  12" + Deg + "    1'    2\" E");
}

// Exact equality holds because each value is a whole number of seconds and is summed here as
// ParseAngle does it: degrees, plus minutes / 60, plus seconds / 3600.
TEST(ParseAngle, ReadsWhatFormatAngleWrites) {
  const double values[] = {0, 33 + 44 / 60.0, -(40 + 30 / 60.0 + 15 / 3600.0), -(118 + 15 / 60.0),
                           179 + 59 / 60.0 + 59 / 3600.0};
  for (double value : values) {
    Tokenizer tok;
    tok.LineBuffer = FormatAngle(value, 'E', 'W');
    const auto parsed = ParseAngle(tok, 'E', 'W', 'E');
    ASSERT_TRUE(parsed.has_value()) << FormatAngle(value, 'E', 'W');
    EXPECT_EQ(*parsed, value) << FormatAngle(value, 'E', 'W');
  }
}

// West is the default, so a text with neither sign nor letter comes out negative, while "+87.63"
// is positive because a sign replaces the default. A quote may follow a number but not come first,
// so "'40" is refused. In "40 30 15 45" reading stops after three numbers, and the fourth is not
// mistaken for a letter.
TEST(ParseAngle, TextsAcceptedAndRefused) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"40", -40},
      {"40 w", -40},
      {"40 30", -40.5},  // the default letter is W here
      {"40'30\"E", 40.5},
      {"40 30 15 45", -(40 + 30 / 60.0 + 15 / 3600.0)},  // further tokens are not read
      {"40 EAST", 40},
      // Decimal degrees, as maps give them, with a sign for the negative letter; and the
      // last number of degrees and minutes with decimals.
      {"40.0", -40},
      {"87.63 E", 87.63},
      {"-87.63", -87.63},
      {"+87.63", 87.63},
      {"40 30.5 E", 40 + 30.5 / 60},
      {"40 30 15.5", -(40 + 30 / 60.0 + 15.5 / 3600.0)},
      {"40 N", std::nullopt},
      {"E 40", std::nullopt},
      {"", std::nullopt},
      {"'40", std::nullopt},
      {"40.5 30", std::nullopt},  // a fraction before another number
      {"40 30.5 15", std::nullopt},
      {"41,88", std::nullopt},  // a decimal comma: 88 is no number of minutes
      {"40 30 60", std::nullopt},
      {"-40 W", std::nullopt},  // a sign and a letter
      {"- 40", -40},
      {"-", std::nullopt},
  };
  for (const Case& c : cases) {
    Tokenizer tok;
    tok.LineBuffer = c.text;
    EXPECT_EQ(ParseAngle(tok, 'E', 'W', 'W'), c.value) << '"' << c.text << '"';
  }
}

// The table covers -11 to 12 at index zone + 11, so -8 is entry 3. Outside it the number is
// written instead of indexing the array, down to the lowest 16-bit value. Both forms end in one
// blank.
TEST(ZoneText, NamesInsideTheTableNumbersOutside) {
  EXPECT_EQ(ZoneText(-11), "ALUTIAN ");
  EXPECT_EQ(ZoneText(-8), "PACIFIC ");
  EXPECT_EQ(ZoneText(-4), "ATLANTIC ");
  EXPECT_EQ(ZoneText(-3), "-3 ");
  EXPECT_EQ(ZoneText(0), "0 ");
  EXPECT_EQ(ZoneText(12), "12 ");
  EXPECT_EQ(ZoneText(-12), "-12 ");
  EXPECT_EQ(ZoneText(15), "15 ");
  EXPECT_EQ(ZoneText(-32768), "-32768 ");
}

// Row 22 holds the port field and must survive. The text starts at column 3, so an empty row also
// shows that clearing begins at column 1 and not at the cursor.
TEST(ClearMessageRows, ClearsRows23To25Only) {
  platform::RecordingConsole console;
  for (int row = 22; row <= 25; ++row) {
    console.GotoXY(3, row);
    console.Write("message");
  }
  ClearMessageRows(console);
  EXPECT_EQ(console.Row(22), "  message");
  EXPECT_EQ(console.Row(23), "");
  EXPECT_EQ(console.Row(24), "");
  EXPECT_EQ(console.Row(25), "");
}

TEST(ShowBanner, ThreeLinesFromTheTop) {
  platform::RecordingConsole console;
  // Old text far below the banner shows that the whole screen is cleared, not just the rows the
  // banner writes.
  console.GotoXY(10, 12);
  console.Write("old");
  ShowBanner(console);
  EXPECT_EQ(console.Row(1), "Kestrel 2.1 " + std::string(platform::SmallSquare) +
                                " X10 Duzidoziru Control Program");
  EXPECT_EQ(console.Row(2), std::string(14, ' ') + "Home control for the X10 CP290 on Linux");
  EXPECT_EQ(console.Row(3), "");
  EXPECT_EQ(console.Row(12), "");
  EXPECT_EQ(console.WhereX(), 1);
  EXPECT_EQ(console.WhereY(), 4);
}

}  // namespace
}  // namespace kestrel
