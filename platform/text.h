// Text helpers shared by every program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::platform {

// Upper-cases ASCII a-z and the two-byte UTF-8 forms of U+00E0..U+00FE except U+00F7
// into their capitals; nothing else changes, so a text never changes its length.
std::string UpperCase(std::string_view text);

// Length in bytes of the UTF-8 sequence that starts at text[i] (1 for a byte that does not
// start a well-formed sequence).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
// Number of characters (well-formed UTF-8 sequences count once).
std::size_t CharacterCount(std::string_view text);

// The text with each control character (below 32, and 127) shown as "?": a text as typed,
// safe to echo, since a control character would move the terminal's cursor. Every
// character keeps its place.
std::string Printable(std::string_view text);

// The text with each control character (below 32, and 127) in caret form ("^[" for ESC,
// "^?" for DEL): a line as it was read, shown so that its control characters can be seen
// and cannot drive the terminal.
std::string Visible(std::string_view text);

// A Windows editor may save a text file with a UTF-8 byte-order mark before its first line;
// drops it from the front of that line.
void DropByteOrderMark(std::string& firstLine);

// "07": a number of at least two digits, zero-filled.
std::string TwoDigits(int value);
// "03F8": four upper-case hexadecimal digits.
std::string FourHexDigits(unsigned value);

// A name that may be shortened to its first `Minimum` letters or more.
struct KeywordEntry {
  int Minimum;
  std::string_view Keyword;
};

// Whether `word` is a leading part of the keyword at least `Minimum` (and at least one)
// characters long.
bool MatchKeyword(std::string_view word, const KeywordEntry& entry);

// The two PC characters the programs print.
inline constexpr std::string_view SmallSquare = "\u25A0";  // code 254
inline constexpr std::string_view DegreeSign = "\u00B0";   // code 248

}  // namespace kestrel::platform
