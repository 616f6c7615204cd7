#include "ui/field_editor.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/text.h"

namespace kestrel::ui {

namespace {

using platform::ExtendedKey;
using platform::Key;

// The longest text a field holds, in bytes (the tokenizer's line buffer takes no more).
constexpr std::size_t MaxFieldLength = 255;

constexpr int KeyCtrlK = 11;
constexpr int KeyCtrlL = 12;
constexpr int KeyDeleteByte = 127;  // what most terminals send for Backspace

// Text goes to the screen through platform::Printable: a control character taken into the
// text (Ctrl+K in retrace's form, a tab) would move the terminal's cursor, so it is shown
// as "?", and every character keeps one place either way.

// The number of bytes a UTF-8 sequence that starts with `lead` should have; 1 for a byte
// that cannot start one.
std::size_t ExpectedSequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool IsContinuation(const Key& key) {
  return key.kind == Key::Kind::Char && (key.code & 0xC0) == 0x80 && key.code <= 0xFF;
}

class Editor {
 public:
  Editor(platform::Console& console, platform::Keyboard& keyboard, platform::Pacer& pacer,
         const std::string& initial, std::string& text, EditForm form)
      : console_(console),
        keyboard_(keyboard),
        pacer_(pacer),
        initial_(initial),
        text_(text),
        form_(form),
        column_(console.WhereX()),
        row_(console.WhereY()) {}

  EditEnd Run() {
    text_ = initial_;
    console_.Write(platform::Printable(text_));
    console_.ClearEol();
    console_.SetBlockCursor(false);
    PlaceCursor();
    const EditEnd end = ReadUntilEnd();
    if (end == EditEnd::Esc) {
      text_ = initial_;
      console_.GotoXY(column_, row_);
      console_.Write(platform::Printable(text_));
      console_.ClearEol();
    }
    console_.SetBlockCursor(false);
    console_.Flush();
    return end;
  }

 private:
  EditEnd ReadUntilEnd() {
    for (;;) {
      const Key key = NextKey();
      if (key.kind == Key::Kind::EndOfInput) return EditEnd::EndOfInput;
      if (key.kind == Key::Kind::Extended) {
        fresh_ = false;
        if (auto end = HandleExtended(key.extended)) return *end;
        continue;
      }
      const int c = key.code;
      if (c == platform::KeyEnter) return EditEnd::Enter;
      if (c == platform::KeyEsc) return EditEnd::Esc;
      if (form_ == EditForm::Screen) {
        if (c == KeyCtrlK) return EditEnd::Down;
        if (c == KeyCtrlL) return EditEnd::Up;
      }
      if (c == platform::KeyBackspace || c == KeyDeleteByte) {
        fresh_ = false;
        Backspace();
        continue;
      }
      TypeCharacter(ReadSequence(static_cast<unsigned char>(c)));
    }
  }

  Key NextKey() {
    if (pending_) {
      const Key key = *pending_;
      pending_.reset();
      return key;
    }
    console_.Flush();
    return keyboard_.ReadKey();
  }

  // Collects the rest of a UTF-8 sequence that begins with `lead`, so that it is handled as
  // one character. A key that does not continue it is kept for the next round.
  std::string ReadSequence(unsigned char lead) {
    std::string sequence(1, static_cast<char>(lead));
    const std::size_t expected = ExpectedSequenceLength(lead);
    while (sequence.size() < expected) {
      const Key key = NextKey();
      if (!IsContinuation(key)) {
        pending_ = key;
        break;
      }
      sequence.push_back(static_cast<char>(key.code));
    }
    return sequence;
  }

  std::optional<EditEnd> HandleExtended(ExtendedKey key) {
    switch (key) {
      case ExtendedKey::Left:
        if (position_ == 0) {
          ErrorBeep(pacer_);
        } else {
          position_ = PreviousPosition(position_);
          PlaceCursor();
        }
        break;
      case ExtendedKey::Right:
        if (position_ >= text_.size()) {
          ErrorBeep(pacer_);
        } else {
          position_ += platform::Utf8SequenceLength(text_, position_);
          PlaceCursor();
        }
        break;
      case ExtendedKey::Home:
        position_ = 0;
        PlaceCursor();
        break;
      case ExtendedKey::End:
        position_ = text_.size();
        PlaceCursor();
        break;
      case ExtendedKey::Insert:
        insert_ = !insert_;
        console_.SetBlockCursor(insert_);
        break;
      case ExtendedKey::Delete:
        if (position_ >= text_.size()) {
          ErrorBeep(pacer_);
        } else {
          text_.erase(position_, platform::Utf8SequenceLength(text_, position_));
          RedrawFromCursor();
        }
        break;
      case ExtendedKey::Up:
        if (form_ == EditForm::Screen) return EditEnd::Up;
        ErrorBeep(pacer_);
        break;
      case ExtendedKey::Down:
        if (form_ == EditForm::Screen) return EditEnd::Down;
        ErrorBeep(pacer_);
        break;
      case ExtendedKey::Other:
        ErrorBeep(pacer_);
        break;
    }
    return std::nullopt;
  }

  void Backspace() {
    if (position_ == 0) {
      ErrorBeep(pacer_);
      return;
    }
    const std::size_t previous = PreviousPosition(position_);
    text_.erase(previous, position_ - previous);
    position_ = previous;
    PlaceCursor();
    RedrawFromCursor();
  }

  void TypeCharacter(const std::string& character) {
    if (fresh_) {
      // The first character typed replaces the old value.
      fresh_ = false;
      console_.GotoXY(column_, row_);
      console_.ClearEol();
      text_.clear();
      position_ = 0;
    }
    const std::size_t replaced =
        (!insert_ && position_ < text_.size()) ? platform::Utf8SequenceLength(text_, position_) : 0;
    if (text_.size() - replaced + character.size() > MaxFieldLength) {
      ErrorBeep(pacer_);
      return;
    }
    text_.replace(position_, replaced, character);
    position_ += character.size();
    console_.Write(platform::Printable(character));
    if (insert_) console_.Write(platform::Printable(std::string_view(text_).substr(position_)));
    PlaceCursor();
  }

  // Writes the text from the cursor on, one blank after it to cover a removed character.
  void RedrawFromCursor() {
    console_.Write(platform::Printable(std::string_view(text_).substr(position_)));
    console_.Write(" ");
    PlaceCursor();
  }

  std::size_t PreviousPosition(std::size_t position) const {
    std::size_t start = 0;
    for (std::size_t i = 0; i < position; i += platform::Utf8SequenceLength(text_, i)) start = i;
    return start;
  }

  void PlaceCursor() {
    const auto offset = platform::CharacterCount(std::string_view(text_).substr(0, position_));
    console_.GotoXY(column_ + static_cast<int>(offset), row_);
  }

  platform::Console& console_;
  platform::Keyboard& keyboard_;
  platform::Pacer& pacer_;
  const std::string initial_;  // a copy: the caller may pass its own buffer as the initial text
  std::string& text_;
  const EditForm form_;
  const int column_;
  const int row_;
  std::size_t position_ = 0;  // byte offset of the cursor, always at a character's start
  bool insert_ = false;
  bool fresh_ = true;
  std::optional<Key> pending_;
};

}  // namespace

EditEnd EditField(platform::Console& console, platform::Keyboard& keyboard, platform::Pacer& pacer,
                  const std::string& initial, std::string& buffer, EditForm form) {
  return Editor(console, keyboard, pacer, initial, buffer, form).Run();
}

}  // namespace kestrel::ui
