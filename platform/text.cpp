/*
 * Stateless text helpers that work on raw bytes and fixed ASCII and UTF-8 values.
 * Utf8SequenceLength decides what one character is, and CharacterCount walks a text by its
 * results; the other functions look at bytes themselves. Malformed UTF-8 is not an error here: a
 * byte that starts no valid sequence counts as a character of its own.
 */
#include "platform/text.h"

#include <cstdio>

namespace kestrel::platform {

// Needs i < text.size(), because text[i] is read before any check. The result is at least 1, so a
// loop that adds it to i always advances.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  // The range of the second byte that keeps the sequence well-formed: no overlong forms,
  // no surrogates, nothing above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  // Must come before text[i + 1] is read. E2 96 at the end of a text gives 1 for E2 and then 1 for
  // 96.
  if (i + length > text.size()) return 1;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (second < low || second > high) return 1;
  for (std::size_t k = 2; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += Utf8SequenceLength(text, i)) ++count;
  return count;
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const auto c = static_cast<unsigned char>(result[i]);
    if (c >= 'a' && c <= 'z') {
      result[i] = static_cast<char>(c - 'a' + 'A');
    } else if (c == 0xC3 && i + 1 < result.size()) {
      // U+00E0..U+00FE are C3 A0..C3 BE; their capitals are C3 80..C3 9E. U+00F7 is C3 B7.
      const auto next = static_cast<unsigned char>(result[i + 1]);
      if (next >= 0xA0 && next <= 0xBE && next != 0xB7) {
        // A capital lies 0x20 below its small letter: C3 A9 becomes C3 89.
        result[i + 1] = static_cast<char>(next - 0x20);
      }
      // A C3 without its continuation byte is a stray byte; what follows is looked at anew.
      if ((next & 0xC0) == 0x80) ++i;
    }
  }
  return result;
}

std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

std::string Visible(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      shown += '^';
      // Flipping bit 6 gives the caret character: 1B becomes 5B, "[", and 7F becomes 3F, "?".
      shown += static_cast<char>(byte ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}

void DropByteOrderMark(std::string& firstLine) {
  // rfind from position 0 can match only at the front, so a later mark stays.
  if (firstLine.rfind("\xEF\xBB\xBF", 0) == 0) firstLine.erase(0, 3);
}

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string FourHexDigits(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

bool MatchKeyword(std::string_view word, const KeywordEntry& entry) {
  if (entry.Minimum < 1 || word.empty()) return false;
  // With Minimum 2 and Keyword "PORCH", "PO" fits, while "P" and "PORCHES" are refused.
  if (word.size() < static_cast<std::size_t>(entry.Minimum) || word.size() > entry.Keyword.size()) {
    return false;
  }
  // Case counts: "po" does not match "PORCH".
  return entry.Keyword.substr(0, word.size()) == word;
}

}  // namespace kestrel::platform
