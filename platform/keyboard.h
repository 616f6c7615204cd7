// Keyboard: raw mode when standard input is a terminal, with cursor and editing keys
// decoded from terminfo and the common ANSI forms; otherwise the bytes of standard input
// (CR or LF is Enter, ESC is Esc). End of input is reported once as a key of its own.
#pragma once

#include <deque>
#include <memory>
#include <string>

namespace kestrel::platform {

enum class ExtendedKey { Left, Right, Up, Down, Home, End, Insert, Delete, Other };

struct Key {
  enum class Kind { Char, Extended, EndOfInput };
  Kind kind = Kind::Char;
  int code = 0;  // Char: the byte (13 Enter, 27 Esc, 8 Backspace, 11 Ctrl+K, 12 Ctrl+L)
  ExtendedKey extended = ExtendedKey::Other;

  static Key Char(int c) { return Key{Kind::Char, c, ExtendedKey::Other}; }
  static Key Ext(ExtendedKey k) { return Key{Kind::Extended, 0, k}; }
  static Key End() { return Key{Kind::EndOfInput, 0, ExtendedKey::Other}; }
  bool IsChar(int c) const { return kind == Kind::Char && code == c; }
  bool IsExt(ExtendedKey k) const { return kind == Kind::Extended && extended == k; }
};

inline constexpr int KeyEnter = 13;
inline constexpr int KeyEsc = 27;
inline constexpr int KeyBackspace = 8;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for one key, without echo. A UTF-8 sequence comes as its bytes, one key each.
  virtual Key ReadKey() = 0;
  // Whether a person can answer: the keys come from a terminal.
  virtual bool IsTerminal() const { return false; }
};

// The keyboard on standard input. It restores the terminal on destruction.
std::unique_ptr<Keyboard> MakeStdinKeyboard();

// Keys from a script, for tests; End() once the script is used up.
class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::deque<Key> keys = {}) : keys_(std::move(keys)) {}
  // Types each byte of `text` as a character key ("\r" is Enter, "\x1b" is Esc).
  void Type(const std::string& text);
  void Press(Key key) { keys_.push_back(key); }
  Key ReadKey() override;
  bool IsTerminal() const override { return Terminal; }

  bool Terminal = false;  // what IsTerminal answers

 private:
  std::deque<Key> keys_;
};

}  // namespace kestrel::platform
