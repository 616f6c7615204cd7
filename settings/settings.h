// The settings file (key = value lines, Kestrel.INI), the settings record and the checks of
// its values: kestrel and retrace read the file through this one reader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar.h"

namespace kestrel {

// The settings file's name in the program's directory.
inline constexpr const char* SettingsFileName = "Kestrel.INI";

// The settings file: its name and the flag that asks for the configuration screen.
class SettingsFile {
 public:
  // A node of a key list: the key as the caller spells it and the caller's text.
  struct KeyNode {
    std::string Key;
    std::string* Value;
  };
  // Nodes run from the last key added to the first.
  using KeyList = std::vector<KeyNode>;

  void Init(const std::string& fileName) { fileName_ = fileName; }
  // The file held in memory, for tests and the fuzzer: ReadKeys reads `text` and WriteKeys
  // replaces it, with the lines of a file, but no file is touched and no backup made.
  void InitText(std::string text, const std::string& fileName = SettingsFileName) {
    fileName_ = fileName;
    inMemory_ = true;
    text_ = std::move(text);
  }
  const std::string& Text() const { return text_; }

  static void AddKey(KeyList& list, const std::string& key, std::string& value);

  // Stores the value of every list key found in the file; sets ShowConfiguration when the
  // file cannot be opened. A read error throws RunEnd. With warnings, adds one line for each
  // unquoted value that holds blanks and then ";": a comment written after a value, which
  // the file takes as part of the value.
  void ReadKeys(const KeyList& list, std::vector<std::string>* warnings = nullptr);
  // Rewrites the file with the list's keys; failures throw RunEnd.
  void WriteKeys(const KeyList& list);

  bool ShowConfiguration = false;

 private:
  std::string fileName_;
  bool inMemory_ = false;
  std::string text_;  // the file's bytes when it is held in memory
};

// Conversions from value text: each stores a valid value or leaves the field unchanged, and
// says which.
enum class ValueCheck : std::uint8_t { Accepted, Malformed, OutOfRange };
ValueCheck ApplyBoolean(const std::string& text, bool& flag);
ValueCheck ApplyInteger(const std::string& text, std::int16_t& field, int lo, int hi);
ValueCheck ApplyWord(const std::string& text, std::uint16_t& field, unsigned lo, unsigned hi);
ValueCheck ApplyReal(const std::string& text, double& field, double lo, double hi);

// The time zones that loading accepts, in whole hours; the configuration screen takes no other.
inline constexpr int LowestTimeZone = -12;
inline constexpr int HighestTimeZone = 12;

struct Settings {
  std::uint16_t PortAddress = 0;
  char HouseCode = 0;
  double Latitude = 0.0;
  double Longitude = 0.0;
  std::int16_t TimeZone = 0;
  bool OverRideTime = false;
  bool DaylightSavingsTime = false;
  // Where the daylight-saving dates come from when DaylightSavingsTime is set: ZoneDatabase
  // or Fixed. Its key is written only when it is not the default.
  DaylightSavingRule DaylightSavingsRule = DaylightSavingRule::ZoneDatabase;
};

// The place that the settings describe, for the sun times and daylight saving.
inline Place PlaceOf(const Settings& settings) {
  return Place{
      settings.Latitude, settings.Longitude, settings.TimeZone,
      settings.DaylightSavingsTime ? settings.DaylightSavingsRule : DaylightSavingRule::None};
}

// Fills the record and synchronizeTime from the file, with the defaults for missing keys. A
// value that fails its check leaves its field at zero and, with warnings, adds one line
// naming the key, the text and the value used.
void LoadSettings(Settings& settings, bool& synchronizeTime, SettingsFile& file,
                  std::vector<std::string>* warnings = nullptr);
// Writes the record and synchronizeTime to the file.
void SaveSettings(Settings settings, bool synchronizeTime, SettingsFile& file);

}  // namespace kestrel
