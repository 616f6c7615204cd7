// The schedule source reader and tokenizer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace kestrel {

enum TokenKind : int { Word = 0, Number = 1, Symbol = 2, EndOfSource = 3, EndOfLine = 4 };
// A control character from 5 to 31 is a token whose kind is its code. The characters 3 and
// 4 are the tokenizer's own marks for the end of the source and of a line; written in the
// text, they are stray symbols like NUL, 1 and 2, so that no text can end a line or the
// source early.

// Where the tokenizer's lines come from.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // Reads the next line without its line end; false at the end of the source.
  virtual bool ReadLine(std::string& line) = 0;
  virtual bool AtEnd() = 0;
};

// A keyword with the least number of its leading letters that identify it.
using platform::KeywordEntry;
using platform::MatchKeyword;

// Index i is the weekday of day-mask bit i (0 Monday .. 6 Sunday).
extern const KeywordEntry DayNames[7];
extern const KeywordEntry EverydayKeyword, DailyKeyword, WeekendsKeyword, WeekdaysKeyword;

struct Tokenizer {
  std::string LineBuffer;  // upper-cased rest of the current line, at most 255 characters
  std::string LineEcho;    // the current line as written, leading blanks removed
  int LineNumber = 0;
  int LastKind = EndOfSource;
  LineSource* Source = nullptr;  // none: the buffer is all there is (immediate text, a field)
  // Tokens put back at the front of LineBuffer, the front one last: each is read again
  // with the kind it had, so that a mark put back stays a mark and a character 3 or 4 of
  // the text stays a symbol. Whoever sets LineBuffer anew clears it.
  struct PutBack {
    int Kind;
    std::size_t Length;
  };
  std::vector<PutBack> PutBacks;

  // Returns the next token's kind and puts its text into `text`.
  int NextToken(std::string& text);
  // Puts a token back, so that the next NextToken returns it again with `kind`.
  void PushBack(std::string_view text, int kind);
};

}  // namespace kestrel
