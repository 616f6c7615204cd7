#include "driver/config/config_screen.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "driver/config/banner.h"
#include "platform/run_end.h"
#include "platform/text.h"
#include "settings/port_choice.h"
#include "ui/port_entry.h"

namespace kestrel {

const std::array<KeywordEntry, 24> ZoneTable = {{
    {3, "ALUTIAN "}, {1, "HAWAIIAN "}, {3, "ALASKAN "},  {1, "PACIFIC "}, {1, "MOUNTAIN "},
    {1, "CENTRAL "}, {1, "EASTERN "},  {2, "ATLANTIC "}, {0, "-3 "},      {0, "-2 "},
    {0, "-1 "},      {0, "0 "},        {0, "1 "},        {0, "2 "},       {0, "3 "},
    {0, "4 "},       {0, "5 "},        {0, "6 "},        {0, "7 "},       {0, "8 "},
    {0, "9 "},       {0, "10 "},       {0, "11 "},       {0, "12 "},
}};

std::string ZoneText(int zone) {
  if (zone >= ZoneTableFirst && zone <= ZoneTableLast) {
    return std::string(ZoneTable[zone - ZoneTableFirst].Keyword);
  }
  return std::to_string(zone) + " ";
}

int NextField(ui::EditEnd key, int fieldCount, int current) {
  switch (key) {
    case ui::EditEnd::Up:
      return current == 1 ? fieldCount : current - 1;
    case ui::EditEnd::Down:
      return current < fieldCount ? current + 1 : 1;
    case ui::EditEnd::Enter:
      return current < fieldCount ? current + 1 : 0;
    case ui::EditEnd::Esc:
    case ui::EditEnd::EndOfInput:
      break;
  }
  return current;
}

std::string FormatAngle(double value, char positive, char negative) {
  const char letter = value >= 0 ? positive : negative;
  double magnitude = std::round(std::fabs(value) * 3600.0);
  // Settings hold at most 180 degrees; anything wilder is shown clamped, never overflowed.
  if (!(magnitude < 1e12)) magnitude = 1e12 - 1;
  const auto total = static_cast<long long>(magnitude);
  char text[64];
  std::snprintf(text, sizeof text, "%4lld%s %4lld' %4lld\" %c", total / 3600,
                std::string(platform::DegreeSign).c_str(), total / 60 % 60, total % 60, letter);
  return text;
}

namespace {

// A Number token's value and whether it has no fraction.
struct NumberToken {
  double Value = 0;
  bool Whole = true;
};

NumberToken ReadNumber(const std::string& text) {
  NumberToken number;
  std::from_chars(text.data(), text.data() + text.size(), number.Value);
  number.Whole = text.find('.') == std::string::npos;
  return number;
}

}  // namespace

std::optional<double> ParseAngle(Tokenizer& tok, char positive, char negative, char byDefault) {
  tok.LineBuffer = platform::UpperCase(tok.LineBuffer) + '\x03';
  tok.PutBacks.clear();
  std::string text;
  int kind = tok.NextToken(text);
  // A sign, as maps give decimal degrees ("-87.63"): "-" stands for the negative letter.
  int sign = 0;
  if (kind == Symbol && (text == "-" || text == "+")) {
    sign = text == "-" ? -1 : 1;
    kind = tok.NextToken(text);
  }
  if (kind != Number) return std::nullopt;
  // Degrees, minutes and seconds; only the last number given may have a fraction ("41.88",
  // "41 52.8", "41 52 48.5"), and minutes and seconds stay below 60, so that "41,88" is
  // refused rather than read as 41 degrees 88 minutes.
  std::vector<NumberToken> numbers{ReadNumber(text)};
  kind = tok.NextToken(text);
  while (numbers.size() < 3) {
    if (kind == Symbol) kind = tok.NextToken(text);
    if (kind != Number) break;
    numbers.push_back(ReadNumber(text));
    kind = tok.NextToken(text);
  }
  if (kind == Symbol) kind = tok.NextToken(text);
  char letter = byDefault;
  if (kind == Word) {
    letter = text[0];
    if (letter != positive && letter != negative) return std::nullopt;
    if (sign != 0) return std::nullopt;  // "-40 N": the sign and the letter disagree or repeat
  }
  double value = 0;
  double unit = 1;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (!numbers[i].Whole && i + 1 < numbers.size()) return std::nullopt;
    if (i > 0 && numbers[i].Value >= 60) return std::nullopt;
    value += numbers[i].Value / unit;
    unit *= 60;
  }
  return sign < 0 || (sign == 0 && letter == negative) ? -value : value;
}

void ClearMessageRows(platform::Console& console) {
  for (int row = 23; row <= 25; ++row) {
    console.GotoXY(1, row);
    console.ClearEol();
  }
}

namespace {

constexpr int FieldCount = 8;

struct Position {
  int Column;
  int Row;
};

// Index 0 is unused: fields are numbered from 1.
constexpr Position FieldPositions[FieldCount + 1] = {
    {0, 0}, {17, 8}, {15, 10}, {16, 12}, {16, 14}, {49, 16}, {33, 18}, {48, 20}, {30, 22}};

constexpr Position LabelTitle{27, 6};
// The keys, on the row between the banner and the title that the layout leaves free.
constexpr Position KeyHelpAt{5, 4};
constexpr std::string_view KeyHelp =
    "Enter: next field, saves on the last   Up/Down: move   Esc: undo the edit";
constexpr std::string_view Labels[FieldCount + 1] = {
    "",
    "House Code:",
    "Latitude:",
    "Longitude:",
    "Time Zone:",
    "Do you observe Daylight Savings time? (Y/N)",
    "Confirm time override (Y/N)",
    "Synchronize the CP290 to the minute? (Y/N)",
    "The CP290 is attached to",
};

char FirstUpper(const std::string& text) {
  if (text.empty()) return 0;
  const char c = text[0];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whole hours, halves away from zero; nothing when the value does not fit the 16-bit field.
std::optional<std::int16_t> RoundToZone(double hours) {
  const double rounded = std::round(hours);
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) return std::nullopt;
  return static_cast<std::int16_t>(rounded);
}

// Restores the tokenizer's source when the screen ends, also by an exception.
class Screen {
 public:
  Screen(platform::Console& console, platform::Keyboard& keys, platform::Pacer& pacer,
         Settings& settings, bool& synchronizeTime)
      : con_(console),
        keys_(keys),
        pacer_(pacer),
        settings_(settings),
        synchronizeTime_(synchronizeTime) {}

  void Show() {
    ShowBanner(con_);
    con_.GotoXY(LabelTitle.Column, LabelTitle.Row);
    con_.Write("Configuration Information");
    con_.GotoXY(KeyHelpAt.Column, KeyHelpAt.Row);
    con_.Write(KeyHelp);
    latitudeShown_ = FormatAngle(settings_.Latitude, 'N', 'S');
    longitudeShown_ = FormatAngle(settings_.Longitude, 'E', 'W');
    for (int field = 1; field <= FieldCount; ++field) {
      con_.GotoXY(5, FieldPositions[field].Row);
      con_.Write(Labels[field]);
      con_.GotoXY(FieldPositions[field].Column, FieldPositions[field].Row);
      con_.Write(FieldText(field));
    }
  }

  void EditFields() {
    int field = 1;
    while (field != 0) {
      const Position at = FieldPositions[field];
      con_.GotoXY(at.Column, at.Row);
      const ui::EditEnd key = ui::EditField(con_, keys_, pacer_, FieldText(field), tok_.LineBuffer,
                                            ui::EditForm::Screen);
      if (key == ui::EditEnd::EndOfInput) {
        throw RunEnd{Exit::EndOfInput, "Configuration not saved: end of input"};
      }
      field = Leave(field, NextField(key, FieldCount, field));
    }
  }

 private:
  // The text a field shows when it is entered.
  std::string FieldText(int field) const {
    switch (field) {
      case 1:
        // A house code that failed to load has no letter to show.
        if (settings_.HouseCode >= 'A' && settings_.HouseCode <= 'P') {
          return std::string(1, settings_.HouseCode);
        }
        return "";
      case 2:
        return latitudeShown_;
      case 3:
        return longitudeShown_;
      case 4:
        return ZoneText(settings_.TimeZone);
      case 5:
        return settings_.DaylightSavingsTime ? "Y" : "N";
      case 6:
        return settings_.OverRideTime ? "N" : "Y";
      case 7:
        return synchronizeTime_ ? "Y" : "N";
      default:
        return PortText(settings_.PortAddress);
    }
  }

  // Validates the edited text of `field`; returns the field to go to, which is `next` unless
  // the text is refused.
  int Leave(int field, int next) {
    switch (field) {
      case 1:
        return LeaveHouseCode(next);
      case 2:
        if (!LeaveAngle(2, settings_.Latitude, latitudeShown_, 'N', 'S', 'N', 90.0,
                        " Latitude must be between 0 and 90, N or S (41.88 or 41 52 48 N)")) {
          return 2;
        }
        return next;
      case 3:
        if (!LeaveAngle(3, settings_.Longitude, longitudeShown_, 'E', 'W', 'W', 180.0,
                        " Longitude must be between 0 and 180, E or W (-87.63 or 87 37 48 W)")) {
          return 3;
        }
        // Leaving the longitude always resets the time zone from it.
        settings_.TimeZone = RoundToZone(settings_.Longitude / 15.0).value_or(0);
        WriteAt(FieldPositions[4], ZoneText(settings_.TimeZone));
        return next;
      case 4:
        return LeaveTimeZone(next);
      case 5:
        settings_.DaylightSavingsTime = FirstUpper(Text()) != 'N';
        WriteAt(FieldPositions[5], settings_.DaylightSavingsTime ? "Y" : "N");
        return next;
      case 6:
        settings_.OverRideTime = FirstUpper(Text()) != 'Y';
        WriteAt(FieldPositions[6], settings_.OverRideTime ? "N" : "Y");
        return next;
      case 7:
        synchronizeTime_ = FirstUpper(Text()) != 'N';
        WriteAt(FieldPositions[7], synchronizeTime_ ? "Y" : "N");
        return next;
      default:
        return LeavePort(next);
    }
  }

  int LeaveHouseCode(int next) {
    const char letter = FirstUpper(Text());
    if (letter < 'A' || letter > 'P') {
      // The field is edited again from the old letter; the message says why.
      Message(" House Code must be a letter from A to P");
      return 1;
    }
    settings_.HouseCode = letter;
    WriteAt(FieldPositions[1], std::string(1, letter));
    ClearMessageRows(con_);
    return next;
  }

  // False when the text is refused: the message is shown and the field is to be edited again.
  bool LeaveAngle(int field, double& value, std::string& shown, char positive, char negative,
                  char byDefault, double limit, std::string_view message) {
    bool refused = false;
    // An empty text keeps the value; so does the text shown, unchanged, which would otherwise
    // lose the fraction of a second of arc that the display rounds away.
    if (!Text().empty() && Text() != shown) {
      const auto angle = ParseAngle(tok_, positive, negative, byDefault);
      if (angle && std::fabs(*angle) <= limit) {
        value = *angle;
      } else {
        refused = true;
      }
    }
    shown = FormatAngle(value, positive, negative);
    WriteAt(FieldPositions[field], shown);
    if (refused) {
      Message(message);
      return false;
    }
    ClearMessageRows(con_);
    return true;
  }

  int LeaveTimeZone(int next) {
    if (Text().empty()) {
      ClearMessageRows(con_);
      return next;
    }
    Tokenizer& tok = tok_;
    tok.LineBuffer = platform::UpperCase(tok.LineBuffer) + '\x03';
    std::string token;
    int kind = tok.NextToken(token);
    if (kind == Number || (kind == Symbol && (token == "+" || token == "-"))) {
      double sign = 1.0;
      if (kind == Symbol) {
        sign = token == "-" ? -1.0 : 1.0;
        if (tok.NextToken(token) != Number) return 4;
      }
      const auto zone = RoundToZone(sign * ReadNumber(token).Value);
      // A zone that loading would refuse is not saved, to be read back as 0.
      if (!zone || *zone < LowestTimeZone || *zone > HighestTimeZone) {
        Message(" Time Zone must be between -12 and 12, or a zone name");
        return 4;
      }
      settings_.TimeZone = *zone;
      ClearMessageRows(con_);
      return next;
    }
    if (kind == Symbol) return 4;  // silently
    if (kind == Word) {
      // The table shows "ALUTIAN"; the usual spelling is taken for that zone too.
      static const KeywordEntry Aleutian{3, "ALEUTIAN "};
      for (int zone = ZoneTableFirst; zone <= 11; ++zone) {
        if (MatchKeyword(token, ZoneTable[zone - ZoneTableFirst]) ||
            (zone == ZoneTableFirst && MatchKeyword(token, Aleutian))) {
          settings_.TimeZone = static_cast<std::int16_t>(zone);
          WriteAt(FieldPositions[4], ZoneText(zone));
          ClearMessageRows(con_);
          return next;
        }
      }
    }
    ClearMessageRows(con_);
    con_.GotoXY(1, 23);
    con_.Write("Time Zone must be one of:");
    int column = 25;
    for (int zone = ZoneTableFirst; zone <= 11; ++zone) {
      const std::string_view text = ZoneTable[zone - ZoneTableFirst].Keyword;
      column += static_cast<int>(text.size());
      if (column > 79) {
        con_.Write("\n");
        column = static_cast<int>(text.size());
      }
      con_.Write(text);
    }
    ui::ErrorBeep(pacer_);
    return 4;
  }

  int LeavePort(int next) {
    const std::string typed = Text();
    const ui::PortEntry port = ui::ReadPortEntry(typed);
    switch (port.Kind) {
      case ui::PortEntryKind::BadCom:
        MessageLine(std::string(ui::MustBeComMessage));
        return 8;
      case ui::PortEntryKind::Com:
        if (const PortChoice com = ChooseComPort(port.ComNumber - 1); !com.Ready()) {
          // Named with the device looked for, so that the user knows what to plug in or
          // which KESTREL_COMn to set.
          MessageLine(ui::NoAddressMessage(platform::Printable(typed),
                                           com.Device + ": " + com.DeviceError));
          ShowPortInForce();
          return 7;
        }
        settings_.PortAddress = static_cast<std::uint16_t>(port.ComNumber - 1);
        WriteAt(FieldPositions[8], "COM" + std::to_string(port.ComNumber));
        ClearMessageRows(con_);
        return next;
      case ui::PortEntryKind::BadAddress:
        MessageLine(ui::BadAddressMessage(platform::Printable(typed)));
        ShowPortInForce();
        return 7;
      case ui::PortEntryKind::Address:
        break;
    }
    // Any hexadecimal entry is taken, an empty one as 0 and a long one by its last four
    // digits.
    settings_.PortAddress = port.Address;
    WriteAt(FieldPositions[8], platform::FourHexDigits(port.Address));
    ClearMessageRows(con_);
    return next;
  }

  // After a refused port the field shows the port that is still in force, not the text
  // that was refused.
  void ShowPortInForce() { WriteAt(FieldPositions[8], PortText(settings_.PortAddress)); }

  const std::string& Text() const { return tok_.LineBuffer; }

  void WriteAt(Position at, std::string_view text) {
    con_.GotoXY(at.Column, at.Row);
    con_.Write(text);
    con_.ClearEol();
  }

  // A refusal: the message on the message rows (cleared first, so that no rest of a longer
  // earlier message stays behind) and the error beep.
  void Message(std::string_view text) {
    ClearMessageRows(con_);
    con_.GotoXY(1, 23);
    con_.Write(text);
    ui::ErrorBeep(pacer_);
  }
  void MessageLine(const std::string& text) { Message(text + "\n"); }

  platform::Console& con_;
  platform::Keyboard& keys_;
  platform::Pacer& pacer_;
  Settings& settings_;
  bool& synchronizeTime_;
  // The field being edited, and the tokenizer that reads its text: the screen's own.
  Tokenizer tok_;
  std::string latitudeShown_;
  std::string longitudeShown_;
};

}  // namespace

void ConfigurationScreen(platform::Console& console, platform::Keyboard& keys,
                         platform::Pacer& pacer, Settings& settings, bool& synchronizeTime,
                         SettingsFile& file) {
  Screen screen(console, keys, pacer, settings, synchronizeTime);
  screen.Show();
  screen.EditFields();
  SaveSettings(settings, synchronizeTime, file);
}

}  // namespace kestrel
