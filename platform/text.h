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

// The two PC characters the programs print.
inline constexpr std::string_view SmallSquare = "\u25A0";  // code 254
inline constexpr std::string_view DegreeSign = "\u00B0";   // code 248

}  // namespace kestrel::platform
