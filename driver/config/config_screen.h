// The configuration screen: eight fields for the settings, saved when Enter leaves the last.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "compiler/lexer/tokenizer.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pacer.h"
#include "settings/settings.h"
#include "ui/field_editor.h"
#include "ui/port_entry.h"

namespace kestrel {

// Runs the screen from field 1 until Enter on the last field, then saves the settings. End
// of keyboard input ends the run with exit code 10 and saves nothing.
void ConfigurationScreen(platform::Console& console, platform::Keyboard& keys,
                         platform::Pacer& pacer, Settings& settings, bool& synchronizeTime,
                         SettingsFile& file);

// The field after an edit of field `current` (1..fieldCount) that ended with `key`; 0 when
// Enter on the last field finishes the screen.
int NextField(ui::EditEnd key, int fieldCount, int current);

// "  33° 44'    0\" N": degrees, minutes and whole seconds of arc, then the letter.
std::string FormatAngle(double value, char positive, char negative);

// Reads an angle from tok.LineBuffer ("40 30 N", "40°30'0\" S", "118 15", "41.88",
// "-87.63"): an optional sign, degrees, then optional minutes and seconds (below 60), each
// optionally followed by one punctuation character, then an optional word starting with
// `positive` or `negative` (`byDefault` when there is none; no word after a sign, which
// stands for the letters). Only the last number may have a fraction: decimal degrees, or
// minutes or seconds with decimals. Returns the signed value, or nothing when the text is
// refused. The range check is the caller's. Uses the tokenizer; LineBuffer is used up.
std::optional<double> ParseAngle(Tokenizer& tok, char positive, char negative, char byDefault);

// Clears the message rows 23 to 25.
void ClearMessageRows(platform::Console& console);

// The time zone names from -11 to 12 (index zone + 11): the minimum abbreviation and the text
// shown, a name and one blank. Entries with minimum 0 are never matched by name.
inline constexpr int ZoneTableFirst = -11;
inline constexpr int ZoneTableLast = 12;
extern const std::array<KeywordEntry, 24> ZoneTable;

// The text shown for a time zone: its ZoneTable text, or the number and a blank outside it.
std::string ZoneText(int zone);

using ui::PortText;

}  // namespace kestrel
