// The executable check: every program carries an 8-byte trailer, "KXCK" followed by the
// CRC-32 (little-endian) of all bytes before it. The stamp tool appends it after linking;
// each program verifies it at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::platform {

inline constexpr std::string_view TrailerMagic = "KXCK";
inline constexpr std::size_t TrailerSize = 8;

// CRC-32 of the bytes, as zlib computes it; `crc` is the CRC of the bytes before them, so
// that a long input can be taken a block at a time.
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0);

// True when the 8 bytes `trailer` are a trailer that holds `bodyCrc`, the CRC of the bytes
// before it.
bool TrailerMatches(std::string_view trailer, std::uint32_t bodyCrc);

// Returns `image` with a fresh trailer: an old trailer is replaced, not stacked.
std::string WithTrailer(std::string_view image);

}  // namespace kestrel::platform
