// The schedule source reader and tokenizer.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace kestrel {

enum TokenKind : int { Word = 0, Number = 1, Symbol = 2, EndOfSource = 3, EndOfLine = 4 };
// A control character other than 3 and 4 (a tab, say) is a token whose kind is its code.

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

  // Returns the next token's kind and puts its text into `text`.
  int NextToken(std::string& text);
  void PushBack(std::string_view text);
};

}  // namespace kestrel
