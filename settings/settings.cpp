#include "settings/settings.h"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/text.h"

namespace kestrel {
namespace {

constexpr std::size_t MaxLineLength = 255;

bool IsBlank(char c) {
  return c == ' ';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAsciiAlnum(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string_view SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

void CutLine(std::string& line) {
  if (line.size() > MaxLineLength) line.resize(MaxLineLength);
}

// The part of a path after its last "/".
std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The base name without its extension (the part from its last ".").
std::string_view Stem(std::string_view path) {
  std::string_view base = BaseName(path);
  std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? base : base.substr(0, dot);
}

std::string BackupName(const std::string& path) {
  std::string_view base = BaseName(path);
  std::string name(path.substr(0, path.size() - base.size()));
  name += Stem(path);
  name += ".BAK";
  // A file that already carries the backup name must not be deleted as its own backup.
  if (name == path) name += ".BAK";
  return name;
}

// The key a line is matched by when reading: its leading run of ASCII letters and digits.
std::string ReadKeyOf(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && IsAsciiAlnum(line[n])) ++n;
  return platform::UpperCase(line.substr(0, n));
}

// The key a line is matched by when rewriting: after upper-casing and the leading blanks,
// the run of characters from "A" (code 65) up, so digits end it but "_", "[" and bytes
// from 128 do not.
std::string WriteKeyOf(std::string_view line) {
  std::string upper = platform::UpperCase(line);
  std::string_view rest = SkipBlanks(upper);
  std::size_t n = 0;
  while (n < rest.size() && static_cast<unsigned char>(rest[n]) >= 65) ++n;
  return std::string(rest.substr(0, n));
}

// A whole number: optional sign, then decimal digits or "$" and hex digits; the value must
// fit in 32 bits (hex up to $FFFFFFFF, taken as two's complement). Nothing may follow.
std::optional<std::uint32_t> ParseWhole(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  if (!text.empty() && text[0] == '$') {
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      int digit = HexValue(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
  } else {
    if (text.empty()) return std::nullopt;
    std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    for (char c : text) {
      if (!IsDigit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > limit) return std::nullopt;
    }
  }
  auto bits = static_cast<std::uint32_t>(value);
  return negative ? 0u - bits : bits;
}

// Whether a well-formed unsigned real (digits, ".", exponent) is below 1 in magnitude,
// judged from the place of its first significant digit and its exponent.
bool BelowOne(std::string_view number) {
  long place = 0;  // decimal place of the first significant digit, 0 for the units
  bool seen = false;
  bool afterPoint = false;
  std::size_t i = 0;
  for (; i < number.size() && (IsDigit(number[i]) || number[i] == '.'); ++i) {
    if (number[i] == '.') {
      afterPoint = true;
    } else if (!seen && number[i] != '0') {
      seen = true;
      place = afterPoint ? place - 1 : 0;
    } else if (seen && !afterPoint) {
      ++place;
    } else if (!seen && afterPoint) {
      --place;
    }
  }
  if (!seen) return true;
  long exponent = 0;
  bool negative = false;
  if (i < number.size()) {
    ++i;  // "E" or "e"
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    for (; i < number.size(); ++i) {
      if (exponent < 100000) exponent = exponent * 10 + (number[i] - '0');
    }
  }
  return place + (negative ? -exponent : exponent) < 0;
}

// A real number: optional sign, digits with an optional "." and more digits (either side
// may be empty; "." alone is 0), an optional exponent of "E"/"e", sign and digits.
std::optional<double> ParseReal(std::string_view text) {
  text = SkipBlanks(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::size_t mantissaStart = i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  bool point = false;
  if (i < text.size() && text[i] == '.') {
    point = true;
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0 && !point) return std::nullopt;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  if (digits == 0) return negative ? -0.0 : 0.0;  // "." and ".E5" read as 0

  // from_chars reads this grammar less the leading sign, in the C locale whatever the
  // program's locale is.
  std::string_view number = text.substr(mantissaStart);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out of range towards zero reads as 0; too large fits no bounds.
    if (!BelowOne(number)) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string FormatFixed6(double value) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "0.000000";
  return std::string(buffer, end);
}

const char* YesNo(bool flag) {
  return flag ? "Yes" : "No";
}

// The settings file's values as text, in the order of its keys.
struct SettingsText {
  std::string PortAddress, OverRideTime, HouseCode, Latitude, Longitude, TimeZone,
      DaylightSavingsTime, Synchronize, DaylightSavingsRule;
};

// The keys of the file. The daylight-saving rule's key is left out of a file that keeps the
// default rule, so that the file stays as older versions wrote it.
SettingsFile::KeyList SettingsKeys(SettingsText& text, bool withRule) {
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "PortAddress", text.PortAddress);
  SettingsFile::AddKey(list, "OverRideTime", text.OverRideTime);
  SettingsFile::AddKey(list, "HouseCode", text.HouseCode);
  SettingsFile::AddKey(list, "Latitude", text.Latitude);
  SettingsFile::AddKey(list, "Longitude", text.Longitude);
  SettingsFile::AddKey(list, "TimeZone", text.TimeZone);
  SettingsFile::AddKey(list, "DaylightSavingsTime", text.DaylightSavingsTime);
  if (withRule) SettingsFile::AddKey(list, "DaylightSavingsRule", text.DaylightSavingsRule);
  SettingsFile::AddKey(list, "SynchronizeTime", text.Synchronize);
  return list;
}

}  // namespace

void SettingsFile::AddKey(KeyList& list, const std::string& key, std::string& value) {
  list.insert(list.begin(), KeyNode{key, &value});
}

namespace {

// Whether an unquoted value holds a ";" after a blank: "kestrel   ; the default".
bool HoldsInlineComment(std::string_view value) {
  for (std::size_t at = value.find(';'); at != std::string_view::npos;
       at = value.find(';', at + 1)) {
    if (at > 0 && (value[at - 1] == ' ' || value[at - 1] == '\t')) return true;
  }
  return false;
}

}  // namespace

void SettingsFile::ReadKeys(const KeyList& list, std::vector<std::string>* warnings) {
  platform::TextReader reader;
  if (inMemory_) {
    reader.OpenText(text_, fileName_);
  } else if (!reader.Open(fileName_)) {
    ShowConfiguration = true;
    return;
  }
  std::vector<std::string> upperKeys;
  upperKeys.reserve(list.size());
  for (const KeyNode& node : list) upperKeys.push_back(platform::UpperCase(node.Key));

  std::string line;
  bool first = true;
  while (reader.ReadLine(line)) {
    if (std::exchange(first, false)) platform::DropByteOrderMark(line);
    CutLine(line);
    std::string_view rest = SkipBlanks(line);
    if (rest.empty() || rest[0] == ';') continue;
    std::string key = ReadKeyOf(rest);
    if (key.empty()) continue;
    for (std::size_t n = 0; n < list.size(); ++n) {
      if (upperKeys[n] != key) continue;
      std::size_t equals = rest.find('=');
      if (equals != std::string_view::npos) {
        std::string_view value = SkipBlanks(rest.substr(equals + 1));
        if (!value.empty() && value[0] == '"') {
          value.remove_prefix(1);
          if (!value.empty() && value.back() == '"') value.remove_suffix(1);
        } else if (warnings != nullptr && HoldsInlineComment(value)) {
          warnings->push_back(list[n].Key + " = " + std::string(value) +
                              " holds \";\" after a blank: a comment stands on a line of its "
                              "own, so the whole text is the value");
        }
        list[n].Value->assign(value.substr(0, MaxLineLength));
      }
      break;
    }
  }
  reader.Close();
}

namespace {

// The new file: the old one's lines (`old`, none when there was no file) without its blank
// lines and those of the list's keys, then one line for each key of the list. A file made
// from nothing starts with its section line, "[Stem]". Also whether the old one had text.
std::pair<std::string, bool> NewSettingsText(platform::TextReader* old,
                                             const SettingsFile::KeyList& list,
                                             std::string_view stem) {
  std::string text;
  bool oldHasText = false;
  if (old == nullptr) {
    text += "[";
    text += stem;
    text += "]\n";
  } else {
    std::vector<std::string> upperKeys;
    upperKeys.reserve(list.size());
    for (const SettingsFile::KeyNode& node : list) {
      upperKeys.push_back(platform::UpperCase(node.Key));
    }
    std::string line;
    while (old->ReadLine(line)) {
      if (!oldHasText) platform::DropByteOrderMark(line);
      oldHasText = true;
      if (line.empty()) continue;
      CutLine(line);
      const std::string key = WriteKeyOf(line);
      bool replaced = false;
      if (!key.empty()) {
        for (const std::string& upperKey : upperKeys) {
          if (upperKey == key) {
            replaced = true;
            break;
          }
        }
      }
      if (!replaced) text += line + "\n";
    }
    old->Close();
  }
  for (const SettingsFile::KeyNode& node : list) text += node.Key + " = " + *node.Value + "\n";
  return {text, oldHasText};
}

}  // namespace

void SettingsFile::WriteKeys(const KeyList& list) {
  using platform::FileFailure;
  using platform::FileOp;

  platform::TextReader old;
  if (inMemory_) {
    old.OpenText(text_, fileName_);
    text_ = NewSettingsText(&old, list, Stem(fileName_)).first;
    return;
  }
  platform::TextWriter writer;
  int err = 0;
  const bool hadOld = old.Open(fileName_, &err);
  // A file that is there but cannot be read is not replaced: its contents would be lost.
  if (!hadOld && platform::FileExists(fileName_)) throw FileFailure(fileName_, err, FileOp::Read);
  if (!writer.Create(fileName_, &err, true)) throw FileFailure(fileName_, err, FileOp::Write);
  const auto [text, oldHasText] = NewSettingsText(hadOld ? &old : nullptr, list, Stem(fileName_));
  writer.Write(text);
  // The backup becomes a copy of the settings being replaced, complete before the new file
  // takes their place; an empty old file leaves the backup (the last good copy) alone.
  if (oldHasText) {
    const std::string backup = BackupName(fileName_);
    platform::TextReader source;
    if (!source.Open(fileName_, &err)) throw FileFailure(fileName_, err, FileOp::Read);
    platform::TextWriter copy;
    if (!copy.Create(backup, &err, true)) throw FileFailure(backup, err, FileOp::Write);
    std::string bytes;
    unsigned char byte = 0;
    while (source.ReadByte(byte)) {
      bytes.push_back(static_cast<char>(byte));
      if (bytes.size() >= 4096) copy.Write(std::exchange(bytes, std::string()));
    }
    copy.Write(bytes);
    copy.Close();
  }
  writer.Close();
}

ValueCheck ApplyBoolean(const std::string& text, bool& flag) {
  std::string upper = platform::UpperCase(text);
  if (upper == "TRUE" || upper == "YES" || upper == "1") {
    flag = true;
  } else if (upper == "FALSE" || upper == "NO" || upper == "0") {
    flag = false;
  } else {
    return ValueCheck::Malformed;
  }
  return ValueCheck::Accepted;
}

ValueCheck ApplyInteger(const std::string& text, std::int16_t& field, int lo, int hi) {
  std::optional<std::uint32_t> value = ParseWhole(text);
  if (!value) return ValueCheck::Malformed;
  auto low = static_cast<std::int16_t>(static_cast<std::uint16_t>(*value & 0xFFFFu));
  if (low < lo || low > hi) return ValueCheck::OutOfRange;
  field = low;
  return ValueCheck::Accepted;
}

ValueCheck ApplyWord(const std::string& text, std::uint16_t& field, unsigned lo, unsigned hi) {
  std::optional<std::uint32_t> value = ParseWhole(text);
  if (!value) return ValueCheck::Malformed;
  auto low = static_cast<std::uint16_t>(*value & 0xFFFFu);
  if (low < lo || low > hi) return ValueCheck::OutOfRange;
  field = low;
  return ValueCheck::Accepted;
}

ValueCheck ApplyReal(const std::string& text, double& field, double lo, double hi) {
  std::optional<double> value = ParseReal(text);
  if (!value) return ValueCheck::Malformed;
  if (!(*value >= lo && *value <= hi)) return ValueCheck::OutOfRange;
  field = *value;
  return ValueCheck::Accepted;
}

namespace {

// Collects the warning lines of the values that fail their checks.
struct LoadReport {
  std::vector<std::string>* Lines;

  // One line for a failed check: the key, the text, what is wrong and the value used.
  void Failed(const char* key, const std::string& text, const std::string& problem,
              const std::string& used) const {
    if (Lines == nullptr) return;
    std::string line = key;
    line += text.empty() ? " is empty" : " = " + text + " " + problem;
    line += ": " + used + " used";
    Lines->push_back(std::move(line));
  }

  void Number(ValueCheck check, const char* key, const std::string& text, const char* kind,
              const std::string& range, const std::string& used) const {
    if (check == ValueCheck::Malformed) Failed(key, text, std::string("is not ") + kind, used);
    if (check == ValueCheck::OutOfRange) Failed(key, text, "is outside " + range, used);
  }

  void Flag(ValueCheck check, const char* key, const std::string& text, const char* used) const {
    if (check != ValueCheck::Accepted) Failed(key, text, "is not Yes or No", used);
  }
};

}  // namespace

void LoadSettings(Settings& settings, bool& synchronizeTime, SettingsFile& file,
                  std::vector<std::string>* warnings) {
  // A value that fails its check leaves the field at zero, never at an earlier value.
  settings = Settings{};
  synchronizeTime = false;

  SettingsText text{"0", "Yes", "A", "33.733333", "-118.25", "-8", "Yes", "No", "Zone"};
  SettingsFile::KeyList list = SettingsKeys(text, true);
  file.ReadKeys(list, warnings);

  const LoadReport report{warnings};
  ValueCheck port = ApplyWord(text.PortAddress, settings.PortAddress, 0, 65535);
  // The conversion keeps the low 16 bits: 65536 would silently become 0, COM1.
  if (port == ValueCheck::Accepted && *ParseWhole(text.PortAddress) > 0xFFFFu) {
    settings.PortAddress = 0;
    port = ValueCheck::OutOfRange;
  }
  report.Number(port, "PortAddress", text.PortAddress, "a whole number", "0 to 65535", "0");
  report.Flag(ApplyBoolean(text.OverRideTime, settings.OverRideTime), "OverRideTime",
              text.OverRideTime, "False");
  std::string upperHouse = platform::UpperCase(text.HouseCode);
  if (upperHouse >= "A" && upperHouse <= "P") {
    settings.HouseCode = upperHouse[0];
    // "BB", "B " or "B12" sort within "A".."P" and give their first letter; said, since the
    // rest was not meant to be ignored.
    if (upperHouse.size() != 1) {
      report.Failed("HouseCode", text.HouseCode, "is not a single letter from A to P",
                    std::string(1, settings.HouseCode));
    }
  } else {
    report.Failed("HouseCode", text.HouseCode, "is not a letter from A to P", "no house code");
  }
  report.Number(ApplyReal(text.Latitude, settings.Latitude, -90, 90), "Latitude", text.Latitude,
                "a number", "-90 to 90", FormatFixed6(settings.Latitude));
  report.Number(ApplyReal(text.Longitude, settings.Longitude, -180, 180), "Longitude",
                text.Longitude, "a number", "-180 to 180", FormatFixed6(settings.Longitude));
  report.Number(ApplyInteger(text.TimeZone, settings.TimeZone, LowestTimeZone, HighestTimeZone),
                "TimeZone", text.TimeZone, "a whole number", "-12 to 12", "0");
  report.Flag(ApplyBoolean(text.DaylightSavingsTime, settings.DaylightSavingsTime),
              "DaylightSavingsTime", text.DaylightSavingsTime, "No");
  report.Flag(ApplyBoolean(text.Synchronize, synchronizeTime), "SynchronizeTime", text.Synchronize,
              "No");
  std::string upperRule = platform::UpperCase(text.DaylightSavingsRule);
  if (upperRule == "FIXED") {
    settings.DaylightSavingsRule = DaylightSavingRule::Fixed;
  } else if (upperRule != "ZONE") {
    report.Failed("DaylightSavingsRule", text.DaylightSavingsRule, "is not Zone or Fixed", "Zone");
  }
}

void SaveSettings(Settings settings, bool synchronizeTime, SettingsFile& file) {
  SettingsText text;
  text.PortAddress = std::to_string(settings.PortAddress);
  text.OverRideTime = settings.OverRideTime ? "True" : "False";
  // A house code that failed its check (code 0) is written as an empty value, which reads
  // back the same, rather than as a NUL byte in a text file.
  text.HouseCode = settings.HouseCode == 0 ? std::string() : std::string(1, settings.HouseCode);
  text.Latitude = FormatFixed6(settings.Latitude);
  text.Longitude = FormatFixed6(settings.Longitude);
  text.TimeZone = std::to_string(settings.TimeZone);
  text.DaylightSavingsTime = YesNo(settings.DaylightSavingsTime);
  text.Synchronize = YesNo(synchronizeTime);
  const bool fixedRule = settings.DaylightSavingsRule == DaylightSavingRule::Fixed;
  text.DaylightSavingsRule = fixedRule ? "Fixed" : "Zone";

  SettingsFile::KeyList list = SettingsKeys(text, fixedRule);
  file.WriteKeys(list);
}

}  // namespace kestrel
