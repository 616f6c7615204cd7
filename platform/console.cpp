#include "platform/console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"
#include "platform/text.h"

namespace kestrel::platform {

namespace {

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// The cursor as a terminal moves it: a character written in the last column leaves the
// cursor there with a wrap pending, and the next character goes to the start of the next
// row; a line end below the last row scrolls.
struct CursorTracker {
  int column = 1;
  int row = 1;
  bool wrapPending = false;
  int rows = ScreenRows;  // the screen's height: a terminal's own, 25 for redirected text

  // Moves down one row; true when the screen scrolls.
  bool LineFeed() {
    wrapPending = false;
    column = 1;
    if (row < rows) {
      ++row;
      return false;
    }
    return true;
  }
  // Makes room for one printable character; true when the screen scrolls first.
  bool BeforePrintable() { return wrapPending && LineFeed(); }
  void AfterPrintable() {
    if (column < ScreenColumns) {
      ++column;
    } else {
      wrapPending = true;
    }
  }
  void Control(unsigned char c) {
    switch (c) {
      case '\r':
        column = 1;
        wrapPending = false;
        break;
      case '\b':
        if (column > 1) --column;
        wrapPending = false;
        break;
      case '\t':
        column = std::min(ScreenColumns, (column - 1) / 8 * 8 + 9);
        break;
      default:
        break;  // BEL and other controls do not move the cursor
    }
  }
  void MoveTo(int newColumn, int newRow) {
    column = std::clamp(newColumn, 1, ScreenColumns);
    row = std::clamp(newRow, 1, rows);
    wrapPending = false;
  }
};

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Walks `text`, calling `printable(sequence)` for each character and `control(byte)` for
// each control byte; "\n" is a control byte too.
template <typename Printable, typename Control>
void ForEachCharacter(std::string_view text, Printable printable, Control control) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsControl(c)) {
      control(c);
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, i);
    printable(text.substr(i, length));
    i += length;
  }
}

class StdoutConsole : public Console {
 public:
  explicit StdoutConsole(std::FILE* out)
      : out_(out), fd_(fileno(out)), terminal_(fd_ >= 0 && isatty(fd_) == 1) {
    if (terminal_) {
      info_ = &TerminalStrings(fd_);
      // The cursor is followed on the terminal's own rows: a taller terminal scrolls only
      // at its last row, a shorter one before row 25.
      cursor_.rows = Rows();
    }
  }
  bool IsTerminal() const override { return terminal_; }
  int Columns() const override {
    if (!terminal_) return 0;
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    const int fromEnvironment = columns != nullptr ? std::atoi(columns) : 0;
    return fromEnvironment > 0 ? fromEnvironment : ScreenColumns;
  }
  int Rows() const {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
    const char* lines = std::getenv("LINES");
    const int fromEnvironment = lines != nullptr ? std::atoi(lines) : 0;
    return fromEnvironment > 0 ? fromEnvironment : ScreenRows;
  }
  ~StdoutConsole() override {
    if (block_) SetBlockCursor(false);
    std::fflush(out_);
  }

  void Write(std::string_view text) override {
    if (text.empty()) return;
    if (!terminal_) {
      WritePlain(text);
      return;
    }
    if (Suppressed()) {
      Track(text);
      return;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        // Raw input mode may have turned off output processing; CR LF always returns.
        Put(text.substr(start, i - start));
        Put("\r\n");
        start = i + 1;
      }
    }
    Put(text.substr(start));
    Track(text);
  }

  void GotoXY(int column, int row) override {
    cursor_.MoveTo(column, row);
    if (terminal_ && !Suppressed()) Put(CursorAddress(*info_, cursor_.column, cursor_.row));
  }

  void SetTransient(bool transient) override {
    // Leaving suppressed output: the terminal's cursor did not follow, so put it where the
    // text that comes next expects it.
    const bool wasSuppressed = Suppressed();
    Console::SetTransient(transient);
    if (terminal_ && wasSuppressed && !Suppressed()) {
      Put(CursorAddress(*info_, cursor_.column, cursor_.row));
    }
  }
  int WhereX() const override { return cursor_.column; }
  int WhereY() const override { return cursor_.row; }

  void ClearEol() override {
    if (terminal_ && !Suppressed()) Put(info_->el.empty() ? "\x1b[K" : std::string_view(info_->el));
  }
  void ClearScreen() override {
    // A new page takes the terminal's height as it is now (a window resized meanwhile).
    if (terminal_) cursor_.rows = Rows();
    cursor_.MoveTo(1, 1);
    lowestRow_ = 0;
    scrolled_ = false;
    if (terminal_) {
      Put(info_->clear.empty() ? "\x1b[H\x1b[2J" : std::string_view(info_->clear));
      return;
    }
    // A cleared screen is a new page of the plain stream, after one empty line.
    if (stream_.row != 1 || stream_.column != 1) Put(stream_.column == 1 ? "\n" : "\n\n");
    stream_ = cursor_;
  }

  void MoveBelowOutput() override {
    if (!terminal_) {
      if (stream_.column != 1) {
        Put("\n");
        stream_.LineFeed();
      }
      cursor_ = stream_;
      return;
    }
    if (cursor_.column == 1 && cursor_.row > lowestRow_) return;
    if (lowestRow_ >= cursor_.rows) {
      GotoXY(1, cursor_.rows);
      Write("\n");
    } else {
      GotoXY(1, lowestRow_ + 1);
    }
  }

  void SetBlockCursor(bool block) override {
    block_ = block;
    if (!terminal_) return;
    if (block) {
      const std::string normal = NormalCursor();
      RegisterOutput(RestorePart::Cursor, fd_, normal, BlockCursor());
      Put(BlockCursor());
    } else {
      Put(NormalCursor());
      ClearOutput(RestorePart::Cursor);
    }
  }

  void Flush() override { std::fflush(out_); }

 private:
  void Track(std::string_view text) {
    ForEachCharacter(
        text,
        [&](std::string_view) {
          if (cursor_.BeforePrintable()) scrolled_ = true;
          lowestRow_ = std::max(lowestRow_, cursor_.row);
          cursor_.AfterPrintable();
        },
        [&](unsigned char c) {
          if (c == '\n') {
            if (cursor_.LineFeed()) scrolled_ = true;
          } else {
            cursor_.Control(c);
          }
        });
  }

  // Redirected output is the screen as plain text, appended. Text at or after the end of
  // what was written follows it, the move written as line ends and blanks; text placed
  // over what was written (a field redrawn, a status line over the listing) and transient
  // text are left out.
  void WritePlain(std::string_view text) {
    const bool sameRow = cursor_.row == stream_.row;
    if (Transient() || cursor_.row < stream_.row || (sameRow && cursor_.column < stream_.column)) {
      Track(text);
      return;
    }
    std::string padding;
    if (sameRow) {
      padding.append(static_cast<std::size_t>(cursor_.column - stream_.column), ' ');
    } else {
      padding.append(static_cast<std::size_t>(cursor_.row - stream_.row), '\n');
      padding.append(static_cast<std::size_t>(cursor_.column - 1), ' ');
    }
    Put(padding);
    Put(text);
    Track(text);
    stream_ = cursor_;
  }

  // Transient output on a terminal whose screen has scrolled would land on other text.
  bool Suppressed() const { return Transient() && scrolled_; }

  void Put(std::string_view bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out_);
  }

  // A steady block through the terminal's "Ss" (DECSCUSR); otherwise its very visible cursor.
  std::string BlockCursor() const {
    if (!info_->ss.empty()) return WithParameter(info_->ss, 2);
    if (!info_->cvvis.empty()) return info_->cvvis;
    return "\x1b[2 q";
  }
  // Back to the user's own cursor shape. With "Ss" this is DECSCUSR 0 (the terminal's
  // default); the "Se" of xterm-like entries would force a steady block instead.
  std::string NormalCursor() const {
    if (!info_->ss.empty() || info_->cvvis.empty()) return "\x1b[0 q";
    return info_->cnorm;
  }
  std::FILE* out_;
  int fd_;
  bool terminal_;
  const Terminfo* info_ = nullptr;
  CursorTracker cursor_;
  CursorTracker stream_;   // redirected output: where the text written so far ends
  int lowestRow_ = 0;      // the lowest row written since the screen was cleared
  bool scrolled_ = false;  // the screen scrolled since it was cleared
  bool block_ = false;
};

}  // namespace

std::unique_ptr<Console> MakeConsoleOn(std::FILE* out) {
  return std::make_unique<StdoutConsole>(out);
}

std::unique_ptr<Console> MakeStdoutConsole() {
  return MakeConsoleOn(stdout);
}

// The recording console keeps each row as the characters on it, one well-formed UTF-8
// sequence per cell; an ill-formed byte is shown as U+FFFD, as a terminal would.
namespace {

// Byte offset of cell `column` (1-based) in `line`, padding the line with blanks to reach it.
std::size_t CellOffset(std::string& line, int column) {
  std::size_t offset = 0;
  int cell = 1;
  while (cell < column && offset < line.size()) {
    offset += Utf8SequenceLength(line, offset);
    ++cell;
  }
  if (cell < column) {
    line.append(static_cast<std::size_t>(column - cell), ' ');
    offset = line.size();
  }
  return offset;
}

void PutCell(std::string& line, int column, std::string_view character) {
  const std::size_t offset = CellOffset(line, column);
  const std::size_t oldLength = offset < line.size() ? Utf8SequenceLength(line, offset) : 0;
  line.replace(offset, oldLength, character);
}

}  // namespace

void RecordingConsole::Write(std::string_view text) {
  text_.append(text);
  CursorTracker cursor{column_, row_, pendingWrap_};
  auto scroll = [this] {
    std::move(screen_ + 1, screen_ + ScreenRows, screen_);
    screen_[ScreenRows - 1].clear();
  };
  ForEachCharacter(
      text,
      [&](std::string_view character) {
        if (cursor.BeforePrintable()) scroll();
        const bool wellFormed =
            character.size() > 1 || static_cast<unsigned char>(character[0]) < 0x80;
        PutCell(screen_[cursor.row - 1], cursor.column,
                wellFormed ? character : ReplacementCharacter);
        cursor.AfterPrintable();
      },
      [&](unsigned char c) {
        if (c == '\n') {
          if (cursor.LineFeed()) scroll();
        } else {
          cursor.Control(c);
        }
      });
  column_ = cursor.column;
  row_ = cursor.row;
  pendingWrap_ = cursor.wrapPending;
}

void RecordingConsole::GotoXY(int column, int row) {
  CursorTracker cursor;
  cursor.MoveTo(column, row);
  column_ = cursor.column;
  row_ = cursor.row;
  pendingWrap_ = false;
}

void RecordingConsole::ClearEol() {
  std::string& line = screen_[row_ - 1];
  line.resize(CellOffset(line, column_));
}

void RecordingConsole::ClearScreen() {
  for (std::string& line : screen_) line.clear();
  column_ = 1;
  row_ = 1;
  pendingWrap_ = false;
}

void RecordingConsole::MoveBelowOutput() {
  int lowest = 0;
  for (int r = 1; r <= ScreenRows; ++r) {
    if (!Row(r).empty()) lowest = r;
  }
  if (column_ == 1 && row_ > lowest) return;
  if (lowest >= ScreenRows) {
    GotoXY(1, ScreenRows);
    Write("\n");
  } else {
    GotoXY(1, lowest + 1);
  }
}

std::string RecordingConsole::Row(int row) const {
  if (row < 1 || row > ScreenRows) return {};
  std::string line = screen_[row - 1];
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

}  // namespace kestrel::platform
