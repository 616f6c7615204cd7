#include "platform/keyboard.h"

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace kestrel::platform {

namespace {

// How long the rest of an escape sequence may take after its ESC; a lone ESC is Esc.
constexpr int EscapeWaitMs = 50;
// Longer than any key sequence; a runaway sequence is given up as an unknown key.
constexpr std::size_t MaxSequenceLength = 32;

constexpr int TimedOut = -1;
constexpr int EndOfInput = -2;

enum class Parse { Incomplete, Complete, NotASequence };

struct Decoded {
  Parse status = Parse::Incomplete;
  Key key;
};

Key TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return Key::Ext(ExtendedKey::Home);
    case 4:
    case 8:
      return Key::Ext(ExtendedKey::End);
    case 2:
      return Key::Ext(ExtendedKey::Insert);
    case 3:
      return Key::Ext(ExtendedKey::Delete);
    default:
      return Key::Ext(ExtendedKey::Other);
  }
}

Key FinalKey(char final) {
  switch (final) {
    case 'A':
      return Key::Ext(ExtendedKey::Up);
    case 'B':
      return Key::Ext(ExtendedKey::Down);
    case 'C':
      return Key::Ext(ExtendedKey::Right);
    case 'D':
      return Key::Ext(ExtendedKey::Left);
    case 'H':
      return Key::Ext(ExtendedKey::Home);
    case 'F':
      return Key::Ext(ExtendedKey::End);
    default:
      return Key::Ext(ExtendedKey::Other);
  }
}

// The common ANSI and xterm forms: CSI sequences (ESC [ params final, with modifiers such as
// ESC [1;5C taken as the plain key), the Linux console's ESC [ [ A function keys, and SS3
// (ESC O x), whose keypad forms in application mode give their characters.
Decoded DecodeAnsi(const std::string& seq) {
  if (seq.size() < 2) return {};
  if (seq[1] == '[') {
    if (seq.size() >= 3 && seq[2] == '[') {
      if (seq.size() == 3) return {};
      return {Parse::Complete, Key::Ext(ExtendedKey::Other)};
    }
    int number = 0;
    bool firstParameter = true;
    for (std::size_t i = 2; i < seq.size(); ++i) {
      const auto c = static_cast<unsigned char>(seq[i]);
      if (c >= '0' && c <= '9') {
        if (firstParameter && number < 1000) number = number * 10 + (c - '0');
      } else if (c == ';') {
        firstParameter = false;
      } else if (c >= 0x20 && c <= 0x3F) {
        // other parameter and intermediate bytes
      } else if (c >= 0x40 && c <= 0x7E) {
        if (i + 1 != seq.size()) return {Parse::NotASequence, {}};
        return {Parse::Complete, c == '~' ? TildeKey(number) : FinalKey(static_cast<char>(c))};
      } else {
        return {Parse::NotASequence, {}};
      }
    }
    return {};
  }
  if (seq[1] == 'O') {
    if (seq.size() == 2) return {};
    const char c = seq[2];
    if (c == 'M') return {Parse::Complete, Key::Char(KeyEnter)};
    if (c >= 'j' && c <= 'y') return {Parse::Complete, Key::Char("*+,-./0123456789"[c - 'j'])};
    return {Parse::Complete, FinalKey(c)};
  }
  return {Parse::NotASequence, {}};
}

class FdKeyboard : public Keyboard {
 public:
  FdKeyboard(int fd, std::FILE* out, const Terminfo* info)
      : fd_(fd), out_(out), terminal_(isatty(fd) == 1) {
    if (!terminal_) return;
    if (info == nullptr) info = &TerminalStrings(out != nullptr ? fileno(out) : fd);
    const ExtendedKey order[8] = {ExtendedKey::Left,   ExtendedKey::Right, ExtendedKey::Up,
                                  ExtendedKey::Down,   ExtendedKey::Home,  ExtendedKey::End,
                                  ExtendedKey::Insert, ExtendedKey::Delete};
    for (int i = 0; i < 8; ++i) {
      // Only escape sequences: a terminal whose Left key is BS keeps BS as Backspace.
      const std::string& text = info->keys[i];
      if (text.size() >= 2 && text[0] == '\x1b') sequences_.emplace_back(text, order[i]);
    }
    if (tcgetattr(fd_, &saved_) != 0) {
      terminal_ = false;
      return;
    }
    termios raw = saved_;
    // Byte by byte without echo. ISIG stays on, so Ctrl-C still interrupts (the terminal
    // is restored on the way out); output processing is left as it was.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    RegisterInputModes(fd_, saved_, raw);
    tcsetattr(fd_, TCSADRAIN, &raw);
    if (out_ != nullptr && isatty(fileno(out_)) == 1 && !info->smkx.empty()) {
      keypadOff_ = info->rmkx;
      RegisterOutput(RestorePart::Keypad, fileno(out_), info->rmkx, info->smkx);
      std::fflush(out_);
      Send(info->smkx);
      keypadOn_ = true;
    }
  }

  ~FdKeyboard() override {
    if (!terminal_) return;
    if (keypadOn_) {
      std::fflush(out_);
      Send(keypadOff_);
      ClearOutput(RestorePart::Keypad);
    }
    tcsetattr(fd_, TCSADRAIN, &saved_);
    ClearInputModes();
  }

  Key ReadKey() override { return terminal_ ? ReadTerminalKey() : ReadStreamKey(); }
  bool IsTerminal() const override { return terminal_; }

 private:
  void Send(const std::string& bytes) {
    const int fd = fileno(out_);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // One byte: within `waitMs` (TimedOut when none came), or without limit when negative.
  int NextByte(int waitMs) {
    if (!pending_.empty()) {
      const int b = pending_.front();
      pending_.erase(pending_.begin());
      return b;
    }
    if (position_ < length_) return buffer_[position_++];
    if (ended_) return EndOfInput;
    if (waitMs < 0) {
      // Whatever was written must be on the screen before the program waits for a key.
      std::fflush(stdout);
      if (out_ != nullptr && out_ != stdout) std::fflush(out_);
    }
    while (true) {
      if (waitMs >= 0) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) {
          StopIfSignalled();
          continue;
        }
        if (ready == 0) return TimedOut;
      }
      // From a terminal one key's bytes at most; from a file or pipe a buffer at a time.
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) {
        StopIfSignalled();
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        // A non-blocking descriptor: wait until a byte is there.
        pollfd p{fd_, POLLIN, 0};
        poll(&p, 1, waitMs);
        continue;
      }
      if (n <= 0) {
        ended_ = true;
        return EndOfInput;
      }
      position_ = 1;
      length_ = static_cast<std::size_t>(n);
      return buffer_[0];
    }
  }

  Key ReadStreamKey() {
    while (true) {
      const int b = NextByte(-1);
      if (b == EndOfInput) return Key::End();
      const bool afterCr = lastWasCr_;
      lastWasCr_ = b == '\r';
      if (b == '\n' && afterCr) continue;  // CR LF is one Enter
      if (b == '\r' || b == '\n') return Key::Char(KeyEnter);
      if (b == 127) return Key::Char(KeyBackspace);
      return Key::Char(b);
    }
  }

  Key ReadTerminalKey() {
    const int b = NextByte(-1);
    if (b == EndOfInput) return Key::End();
    if (b == 0x1B) return ReadEscape();
    if (b == '\r' || b == '\n') return Key::Char(KeyEnter);
    if (b == 127) return Key::Char(KeyBackspace);
    return Key::Char(b);
  }

  Key ReadEscape() {
    std::string seq = "\x1b";
    while (true) {
      bool longerKnown = false;
      for (const auto& [text, key] : sequences_) {
        if (text == seq) return Key::Ext(key);
        if (text.size() > seq.size() && text.compare(0, seq.size(), seq) == 0) longerKnown = true;
      }
      const Decoded ansi = DecodeAnsi(seq);
      if (!longerKnown && ansi.status == Parse::Complete) return ansi.key;
      if (!longerKnown && ansi.status == Parse::NotASequence) return LoneEscape(seq);
      if (seq.size() >= MaxSequenceLength) return Key::Ext(ExtendedKey::Other);
      const int b = NextByte(EscapeWaitMs);
      if (b < 0) return ansi.status == Parse::Complete ? ansi.key : LoneEscape(seq);
      seq.push_back(static_cast<char>(b));
    }
  }

  // ESC and what followed it were no key sequence: Esc, then the other bytes as keys.
  Key LoneEscape(const std::string& seq) {
    pending_.insert(pending_.begin(), seq.begin() + 1, seq.end());
    return Key::Char(KeyEsc);
  }

  int fd_;
  std::FILE* out_;
  bool terminal_;
  termios saved_{};
  bool keypadOn_ = false;
  std::string keypadOff_;
  std::vector<std::pair<std::string, ExtendedKey>> sequences_;
  std::vector<unsigned char> pending_;
  unsigned char buffer_[256] = {};
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  bool ended_ = false;
  bool lastWasCr_ = false;
};

}  // namespace

std::unique_ptr<Keyboard> MakeKeyboardOn(int inFd, std::FILE* out, const Terminfo& info) {
  return std::make_unique<FdKeyboard>(inFd, out, &info);
}

std::unique_ptr<Keyboard> MakeKeyboardOn(int inFd, std::FILE* out) {
  return std::make_unique<FdKeyboard>(inFd, out, nullptr);
}

std::unique_ptr<Keyboard> MakeStdinKeyboard() {
  return MakeKeyboardOn(STDIN_FILENO, stdout);
}

void ScriptedKeyboard::Type(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    keys_.push_back(Key::Char(byte == '\r' || byte == '\n' ? KeyEnter : byte));
  }
}

Key ScriptedKeyboard::ReadKey() {
  if (keys_.empty()) return Key::End();
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace kestrel::platform
