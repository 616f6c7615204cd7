#include "compiler/lexer/tokenizer.h"

#include <vector>

#include "platform/text.h"

namespace kestrel {

const KeywordEntry DayNames[7] = {{1, "MONDAY"}, {2, "TUESDAY"},  {1, "WEDNESDAY"}, {2, "THURSDAY"},
                                  {1, "FRIDAY"}, {2, "SATURDAY"}, {2, "SUNDAY"}};
const KeywordEntry EverydayKeyword{1, "EVERYDAY"};
const KeywordEntry DailyKeyword{1, "DAILY"};
const KeywordEntry WeekendsKeyword{5, "WEEKENDS"};
const KeywordEntry WeekdaysKeyword{5, "WEEKDAYS"};

namespace {

constexpr std::size_t MaxLineLength = 255;

bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '\\';
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

void RemoveLeadingBlanks(std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  text.erase(0, i);
}

// Cuts a line to 255 bytes without splitting a UTF-8 sequence.
void CutLine(std::string& line) {
  if (line.size() <= MaxLineLength) return;
  std::size_t end = 0;
  while (end < line.size()) {
    const std::size_t next = end + platform::Utf8SequenceLength(line, end);
    if (next > MaxLineLength) break;
    end = next;
  }
  line.resize(end);
}

}  // namespace

namespace {

// The token put back last, when the buffer still holds it: true, with its kind.
bool TakePutBack(Tokenizer& tok, std::string& text, int& kind) {
  if (tok.PutBacks.empty()) return false;
  const Tokenizer::PutBack back = tok.PutBacks.back();
  if (back.Length > tok.LineBuffer.size()) {
    tok.PutBacks.clear();  // the buffer was set anew
    return false;
  }
  text = tok.LineBuffer.substr(0, back.Length);
  // The end of the source stays, to be reported again by every later call.
  if (back.Kind != EndOfSource) {
    tok.LineBuffer.erase(0, back.Length);
    tok.PutBacks.pop_back();
  }
  kind = back.Kind;
  return true;
}

// The buffer used up: the next line that is not blank, announced by an end-of-line token,
// or the end of the source.
int NextLine(Tokenizer& tok, std::string& text) {
  if (tok.Source == nullptr || tok.Source->AtEnd()) {
    text = "\x03";
    tok.LineEcho.clear();
    return EndOfSource;
  }
  std::string line, read;
  while (tok.Source->ReadLine(read)) {
    ++tok.LineNumber;
    // A Windows editor may save the file with a UTF-8 byte-order mark before its first
    // line; it is not part of the line.
    if (tok.LineNumber == 1) platform::DropByteOrderMark(read);
    CutLine(read);
    RemoveLeadingBlanks(read);
    if (!read.empty()) {
      line = read;
      break;
    }
  }
  tok.LineEcho = line;
  tok.LineBuffer = platform::UpperCase(line);
  text = "\x04";
  return EndOfLine;
}

// The word, number or symbol at the start of the buffer, taken from it.
int ScanToken(Tokenizer& tok, std::string& text) {
  const std::string& buffer = tok.LineBuffer;
  const auto c = static_cast<unsigned char>(buffer[0]);
  std::size_t length = 1;
  int kind;
  if (IsLetter(c)) {
    while (length < buffer.size()) {
      const auto d = static_cast<unsigned char>(buffer[length]);
      if (!IsLetter(d) && !IsDigit(d)) break;
      ++length;
    }
    kind = Word;
  } else if (IsDigit(c)) {
    while (length < buffer.size() && IsDigit(static_cast<unsigned char>(buffer[length]))) ++length;
    if (length + 1 < buffer.size() && buffer[length] == '.' &&
        IsDigit(static_cast<unsigned char>(buffer[length + 1]))) {
      length += 2;
      while (length < buffer.size() && IsDigit(static_cast<unsigned char>(buffer[length])))
        ++length;
    }
    kind = Number;
  } else if (c >= 32) {
    length = platform::Utf8SequenceLength(buffer, 0);
    kind = Symbol;
  } else if (c <= EndOfLine) {
    // NUL and code 1 would pose as a word or a number, and 3 and 4 written in the text as
    // the end of the source or of the line: they are stray symbols instead. The one
    // exception is the final 3 of an immediate statement or a field, which ends it.
    const bool endMark = c == EndOfSource && tok.Source == nullptr && buffer.size() == 1;
    kind = endMark ? EndOfSource : Symbol;
  } else {
    kind = c;
  }
  text = buffer.substr(0, length);
  if (kind != EndOfSource) tok.LineBuffer.erase(0, length);
  return kind;
}

}  // namespace

// One token from the buffer, loading the next line when the buffer is used up. Comments are
// handled by NextToken.
static int RawToken(Tokenizer& tok, std::string& text) {
  int kind = 0;
  if (TakePutBack(tok, text, kind)) return kind;
  RemoveLeadingBlanks(tok.LineBuffer);
  if (tok.LineBuffer.empty()) return NextLine(tok, text);
  return ScanToken(tok, text);
}

int Tokenizer::NextToken(std::string& text) {
  // Comments nest and may follow one another for many lines, so their bookkeeping is kept on
  // a stack of open comments rather than in recursive calls. For each open comment: the kind
  // returned before its "{", and how far it has got.
  enum class Phase { Inside, After, AfterLineEnd };
  struct Open {
    int kindBefore;
    Phase phase;
  };
  std::vector<Open> open;
  for (;;) {
    const int kindBefore = LastKind;
    int kind = RawToken(*this, text);
    if (kind == Symbol && text == "{") {
      open.push_back({kindBefore, Phase::Inside});
      continue;
    }
    LastKind = kind;
    // The token ends one read; hand it to the comment that asked for it.
    bool readAgain = false;
    while (!open.empty() && !readAgain) {
      Open& top = open.back();
      switch (top.phase) {
        case Phase::Inside:
          if (kind == EndOfSource || text == "}") top.phase = Phase::After;
          readAgain = true;
          break;
        case Phase::After:
          if (kind == EndOfLine && top.kindBefore == EndOfLine) {
            // A comment that fills whole lines leaves no line end of its own.
            top.phase = Phase::AfterLineEnd;
            readAgain = true;
          } else {
            open.pop_back();
          }
          break;
        case Phase::AfterLineEnd:
          open.pop_back();
          break;
      }
    }
    if (!readAgain) return kind;
  }
}

void Tokenizer::PushBack(std::string_view text, int kind) {
  LineBuffer.insert(0, text);
  PutBacks.push_back({kind, text.size()});
}

}  // namespace kestrel
