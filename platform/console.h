// Text console: all text goes to standard output; cursor moves, clearing and cursor shapes
// are emitted only when standard output is a terminal (terminfo sequences, ANSI fallback).
// The console keeps its own idea of the cursor (column, row from (1, 1) on an 80 x 25
// screen) by counting the characters it writes, so WhereX/WhereY work on redirected output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kestrel::platform {

class Console {
 public:
  virtual ~Console() = default;
  // Writes bytes as they are (UTF-8). "\n" is a line end.
  virtual void Write(std::string_view text) = 0;
  virtual void GotoXY(int column, int row) = 0;
  virtual int WhereX() const = 0;
  virtual int WhereY() const = 0;
  virtual void ClearEol() = 0;
  virtual void ClearScreen() = 0;
  virtual void SetBlockCursor(bool block) = 0;
  virtual void Flush() = 0;
  // Moves the cursor to the start of the line below everything written, so that a last
  // message neither overwrites the screen nor is lost from redirected output.
  virtual void MoveBelowOutput() = 0;
  // While set, output is transient (a status line that later text replaces): it is shown
  // on a terminal as long as the screen has not scrolled (after that its row belongs to
  // other text), and left out of redirected output. Moves and clearing count too.
  virtual void SetTransient(bool transient) { transient_ = transient; }
  bool Transient() const { return transient_; }
  // True when the text is shown on a terminal, false when it goes to a file or a pipe (a
  // log, where a run that stops must say why in words).
  virtual bool IsTerminal() const = 0;
  // The terminal's width in columns; 0 when the text does not go to a terminal.
  virtual int Columns() const { return 0; }

  void WriteLine(std::string_view text = {}) {
    Write(text);
    Write("\n");
  }

  // The rows by which a screen's fixed layout (its status line, its listing) moves down,
  // because lines written above it at the start (warnings) took more rows than it leaves.
  void SetLayoutShift(int rows) { layoutShift_ = rows; }
  int LayoutShift() const { return layoutShift_; }

 private:
  bool transient_ = false;
  int layoutShift_ = 0;
};

// Marks what is written while it lives as transient (see Console::SetTransient).
class TransientOutput {
 public:
  explicit TransientOutput(Console& console) : console_(console), was_(console.Transient()) {
    console_.SetTransient(true);
  }
  ~TransientOutput() { console_.SetTransient(was_); }
  TransientOutput(const TransientOutput&) = delete;
  TransientOutput& operator=(const TransientOutput&) = delete;

 private:
  Console& console_;
  bool was_;
};

// The console on standard output. It restores the terminal on destruction.
std::unique_ptr<Console> MakeStdoutConsole();

// A console that records what is written, for tests. `Text()` is everything written;
// cursor moves are recorded as the characters would land on an 80 x 25 screen too.
class RecordingConsole : public Console {
 public:
  void Write(std::string_view text) override;
  void GotoXY(int column, int row) override;
  int WhereX() const override { return column_; }
  int WhereY() const override { return row_; }
  void ClearEol() override;
  void ClearScreen() override;
  void SetBlockCursor(bool block) override { block_ = block; }
  void Flush() override {}
  void MoveBelowOutput() override;
  bool IsTerminal() const override { return Terminal; }
  int Columns() const override { return Width; }

  bool Terminal = false;  // what IsTerminal reports
  int Width = 0;          // what Columns reports
  const std::string& Text() const { return text_; }
  void ClearText() { text_.clear(); }
  // The screen row 1..25 as it would be shown, trailing blanks removed.
  std::string Row(int row) const;
  bool BlockCursor() const { return block_; }

 private:
  std::string text_;
  std::string screen_[25];  // one std::string of characters (UTF-8 sequences kept whole) per row
  int column_ = 1;
  int row_ = 1;
  bool pendingWrap_ = false;  // a character went into column 80; the next one wraps first
  bool block_ = false;
};

}  // namespace kestrel::platform
