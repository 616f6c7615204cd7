/*
 * Drives the field editor with scripted keys against a recording console and a silent pacer, then
 * compares how the edit ended, the text, the row on screen and the number of beeps. A table of
 * cases runs through one parameterized test with a new fixture each time. The separate tests cover
 * what the table cannot express: cursor columns, the block cursor, leftover screen text, the byte
 * limit, shared strings and the Enter/Esc form. Both scripted keyboards report end of input once
 * their keys run out, so an edit that misses its ending key returns instead of waiting.
 */
#include "ui/field_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel::ui {
namespace {

using platform::ExtendedKey;
using platform::Key;

constexpr int FieldColumn = 10;
constexpr int FieldRow = 5;

// Keys from a script that also notes, before each key, whether the block cursor is on.
class ProbeKeyboard : public platform::Keyboard {
 public:
  // The console is held by reference and must outlive the keyboard.
  ProbeKeyboard(std::vector<Key> keys, const platform::RecordingConsole& console)
      : keys_(std::move(keys)), console_(console) {}
  Key ReadKey() override {
    // Noted before the script is checked, so there is one entry per read, even past the last key.
    // Entry n shows the state that the first n keys left behind.
    blockBefore.push_back(console_.BlockCursor());
    if (next_ >= keys_.size()) return Key::End();
    return keys_[next_++];
  }
  std::vector<bool> blockBefore;

 private:
  std::vector<Key> keys_;
  std::size_t next_ = 0;
  const platform::RecordingConsole& console_;
};

// A key script: keys, and texts that are typed a byte at a time.
struct Stroke {
  // The constructors are implicit so that one braced list can mix keys and text, as in {End,
  // "D\r"}.
  Stroke(Key k) : keys{k} {}
  Stroke(const char* text) {
    // Stops at the first zero byte. The cast keeps UTF-8 bytes above 127 positive where char is
    // signed; "é" becomes the two keys 0xC3 and 0xA9.
    for (const char* p = text; *p != 0; ++p)
      keys.push_back(Key::Char(static_cast<unsigned char>(*p)));
  }
  Stroke(const std::string& text) : Stroke(text.c_str()) {}
  std::vector<Key> keys;
};

std::vector<Key> Keys(std::initializer_list<Stroke> strokes) {
  std::vector<Key> keys;
  for (const Stroke& s : strokes) keys.insert(keys.end(), s.keys.begin(), s.keys.end());
  return keys;
}

const Key Left = Key::Ext(ExtendedKey::Left);
const Key Right = Key::Ext(ExtendedKey::Right);
const Key Home = Key::Ext(ExtendedKey::Home);
// The End key on the keyboard, unlike Key::End(), which stands for the end of input.
const Key End = Key::Ext(ExtendedKey::End);
const Key Ins = Key::Ext(ExtendedKey::Insert);
const Key Del = Key::Ext(ExtendedKey::Delete);
const Key Up = Key::Ext(ExtendedKey::Up);
const Key Down = Key::Ext(ExtendedKey::Down);
const Key OtherExt = Key::Ext(ExtendedKey::Other);
const Key Backspace = Key::Char(platform::KeyBackspace);
const Key Enter = Key::Char(platform::KeyEnter);
const Key Esc = Key::Char(platform::KeyEsc);

struct Outcome {
  EditEnd end;
  std::string buffer;
  std::string row;  // the field's row as shown, from the field's column
  int Tones;
};

struct Editing {
  platform::RecordingConsole console;
  platform::SilentPacer pacer;
  // Starts with text that no case expects, so an edit that fails to load the initial value shows
  // up.
  std::string buffer = "stale";

  Outcome Run(const std::string& initial, std::vector<Key> keys, EditForm form = EditForm::Screen) {
    ProbeKeyboard keyboard(std::move(keys), console);
    return Run(initial, keyboard, form);
  }
  Outcome Run(const std::string& initial, platform::Keyboard& keyboard, EditForm form) {
    // The editor works from the current cursor position, so the cursor is placed before each run.
    console.GotoXY(FieldColumn, FieldRow);
    const EditEnd end = EditField(console, keyboard, pacer, initial, buffer, form);
    EXPECT_EQ(console.WhereY(), FieldRow);
    // Columns count from 1 and string offsets from 0, so column 10 is offset 9. A row too short to
    // reach the field gives empty text, since substr throws when the offset lies past the end.
    const std::string row = console.Row(FieldRow);
    return Outcome{end, buffer, row.size() >= FieldColumn ? row.substr(FieldColumn - 1) : "",
                   pacer.Tones};
  }
};

struct EditCase {
  const char* name;
  std::string initial;
  std::vector<Key> keys;
  EditEnd end;
  std::string buffer;
  std::string row;
  int Tones;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class EditFieldKeys : public testing::TestWithParam<EditCase> {};

TEST_P(EditFieldKeys, EndsWithTextAndScreen) {
  const EditCase& c = GetParam();
  Editing editing;
  const Outcome out = editing.Run(c.initial, c.keys);
  EXPECT_EQ(out.end, c.end);
  EXPECT_EQ(out.buffer, c.buffer);
  EXPECT_EQ(out.row, c.row);
  EXPECT_EQ(out.Tones, c.Tones);
  // The pitch is compared only where a beep is expected.
  if (c.Tones > 0) {
    EXPECT_EQ(editing.pacer.LastHertz, 440);
  }
}

// The initial text is fresh until the first key: a character typed then replaces all of it, while
// any editing key, even one that beeps, keeps it for editing. With "ABC", four Rights move to
// offset 3 and beep once, and "D" then appends. With "ABCD", End and Left put the cursor on D, so
// Backspace removes C and leaves "ABD". Only Esc brings the initial text back; end of input keeps
// what was typed.
const EditCase EditCases[] = {
    {"EnterKeepsInitial", "HELLO", {Enter}, EditEnd::Enter, "HELLO", "HELLO", 0},
    {"FirstCharacterReplacesOldValue", "HELLO", Keys({"ab\r"}), EditEnd::Enter, "ab", "ab", 0},
    {"ExtendedKeyEndsFreshness", "ABC", Keys({End, "D\r"}), EditEnd::Enter, "ABCD", "ABCD", 0},
    {"BackspaceEndsFreshness", "ABC", Keys({End, Backspace, "x\r"}), EditEnd::Enter, "ABx", "ABx",
     0},
    {"LeftAtStartBeeps", "ABC", Keys({Left, "x\r"}), EditEnd::Enter, "xBC", "xBC", 1},
    {"RightStopsAtEnd", "ABC", Keys({Right, Right, Right, Right, "D\r"}), EditEnd::Enter, "ABCD",
     "ABCD", 1},
    {"LeftRightMoveOnePlace", "ABC", Keys({End, Left, Left, Right, "x\r"}), EditEnd::Enter, "ABx",
     "ABx", 0},
    {"HomeThenOverwrite", "ABC", Keys({End, Home, "x\r"}), EditEnd::Enter, "xBC", "xBC", 0},
    {"OverwriteReplacesUnderCursor", "ABC", Keys({Right, "x\r"}), EditEnd::Enter, "AxC", "AxC", 0},
    {"InsertPushesRestRight", "ABC", Keys({Right, Ins, "xy\r"}), EditEnd::Enter, "AxyBC", "AxyBC",
     0},
    {"InsTogglesBackToOverwrite", "ABC", Keys({Right, Ins, Ins, "x\r"}), EditEnd::Enter, "AxC",
     "AxC", 0},
    {"DelRemovesUnderCursorAndRedraws",
     "ABCD",
     {Right, Del, Enter},
     EditEnd::Enter,
     "ACD",
     "ACD",
     0},
    {"DelAtEndBeeps", "ABC", {End, Del, Enter}, EditEnd::Enter, "ABC", "ABC", 1},
    {"BackspaceRemovesBeforeCursor",
     "ABCD",
     {End, Left, Backspace, Enter},
     EditEnd::Enter,
     "ABD",
     "ABD",
     0},
    {"BackspaceAtStartBeeps", "ABC", {Backspace, Enter}, EditEnd::Enter, "ABC", "ABC", 1},
    {"TerminalBackspaceByte", "ABC", {End, Key::Char(127), Enter}, EditEnd::Enter, "AB", "AB", 0},
    {"OtherExtendedKeyBeeps", "ABC", Keys({OtherExt, "x\r"}), EditEnd::Enter, "xBC", "xBC", 1},
    {"EscRestoresInitial", "ABC", Keys({"zzzzz", Esc}), EditEnd::Esc, "ABC", "ABC", 0},
    {"EscAfterDeletesRedrawsInitial", "ABC", {Del, Del, Esc}, EditEnd::Esc, "ABC", "ABC", 0},
    {"UpEnds", "ABC", Keys({"x", Up}), EditEnd::Up, "x", "x", 0},
    {"DownEnds", "ABC", {Down}, EditEnd::Down, "ABC", "ABC", 0},
    {"CtrlKIsDown", "ABC", {Key::Char(11)}, EditEnd::Down, "ABC", "ABC", 0},
    {"CtrlLIsUp", "ABC", {Key::Char(12)}, EditEnd::Up, "ABC", "ABC", 0},
    {"EndOfInputEndsEdit", "ABC", Keys({"x"}), EditEnd::EndOfInput, "x", "x", 0},
    // A UTF-8 sequence is one character for the cursor, for Del and for Backspace.
    {"DelRemovesWholeSequence", "1\u00B02", {Right, Del, Enter}, EditEnd::Enter, "12", "12", 0},
    {"BackspaceRemovesWholeSequence",
     "1\u00B02",
     {End, Left, Backspace, Enter},
     EditEnd::Enter,
     "12",
     "12",
     0},
    {"TypedSequenceInsertedWhole", "ab", Keys({Right, Ins, "\u00E9\r"}), EditEnd::Enter, "a\u00E9b",
     "a\u00E9b", 0},
    {"SequenceOverwritesOneCharacter", "1\u00B02", Keys({Right, "x\r"}), EditEnd::Enter, "1x2",
     "1x2", 0},
};

// The case name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, EditFieldKeys, testing::ValuesIn(EditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditField, CursorFollowsKeysInCharacters) {
  // Probe the cursor while editing: after End in "1°2" it stands 3 places right of the start.
  platform::RecordingConsole console;
  platform::SilentPacer pacer;
  std::string buffer;
  struct CursorProbe : platform::Keyboard {
    explicit CursorProbe(platform::RecordingConsole& c) : console(c) {}
    Key ReadKey() override {
      // Noted before the key is handed out, so the first entry is the starting column and each
      // later one is the effect of the key before it.
      columns.push_back(console.WhereX());
      static const Key keys[] = {Key::Ext(ExtendedKey::End), Key::Ext(ExtendedKey::Left),
                                 Key::Ext(ExtendedKey::Left), Key::Char(platform::KeyEnter)};
      if (columns.size() > std::size(keys)) return Key::End();
      return keys[columns.size() - 1];
    }
    platform::RecordingConsole& console;
    std::vector<int> columns;
  } keyboard(console);
  console.GotoXY(FieldColumn, FieldRow);
  EditField(console, keyboard, pacer, "1\u00B02", buffer);
  // The text is three characters in four bytes: from column 10, End goes to 13 and the two Lefts
  // to 12 and 11. Counting bytes would put End at 14.
  EXPECT_EQ(keyboard.columns,
            (std::vector<int>{FieldColumn, FieldColumn + 3, FieldColumn + 2, FieldColumn + 1}));
}

TEST(EditField, InsertModeShowsBlockCursorUntilEditEnds) {
  Editing editing;
  ProbeKeyboard keyboard({Ins, Key::Char('x'), Ins, Ins, Enter}, editing.console);
  const Outcome out = editing.Run("AB", keyboard, EditForm::Screen);
  EXPECT_EQ(out.buffer, "xAB");
  // Ins turns the block on, x leaves it on, and the next two Ins turn it off and on again. Enter
  // thus arrives in insert mode, which makes the check below meaningful.
  EXPECT_EQ(keyboard.blockBefore, (std::vector<bool>{false, true, true, false, true}));
  EXPECT_FALSE(editing.console.BlockCursor());
}

TEST(EditField, EditStartsWithNormalCursorAndClearsRestOfLine) {
  Editing editing;
  editing.console.GotoXY(FieldColumn, FieldRow);
  // Longer than the new text, so the row can read "AB" only if the rest is cleared.
  editing.console.Write("previous long text");
  editing.console.SetBlockCursor(true);
  ProbeKeyboard keyboard({Enter}, editing.console);
  const Outcome out = editing.Run("AB", keyboard, EditForm::Screen);
  EXPECT_EQ(out.row, "AB");
  EXPECT_EQ(keyboard.blockBefore, (std::vector<bool>{false}));
}

TEST(EditField, TextIsLimitedTo255Bytes) {
  Editing editing;
  const std::string initial(254, 'a');
  // End, "b" fills the buffer; "c" beeps; overwriting still works; inserting beeps.
  const Outcome out = editing.Run(initial, Keys({End, "bc", Home, "d", Ins, "e\r"}));
  // 254 plus "b" makes 255; "d" then replaces one "a", leaving 253 between them.
  EXPECT_EQ(out.buffer, "d" + std::string(253, 'a') + "b");
  EXPECT_EQ(out.Tones, 2);
}

TEST(EditField, FreshTypingStopsAt255) {
  Editing editing;
  const Outcome out = editing.Run("old", Keys({std::string(300, 'z') + "\r"}));
  EXPECT_EQ(out.buffer, std::string(255, 'z'));
  // The first z replaces "old", so 255 fit and each of the other 45 beeps once.
  EXPECT_EQ(out.Tones, 45);
}

TEST(EditField, InitialTextMayBeTheBufferItself) {
  Editing editing;
  editing.buffer = "ABC";
  // A separate copy for the comparison, because the edit writes to the string it was given as its
  // initial text.
  const std::string initial = editing.buffer;
  ProbeKeyboard keyboard(Keys({"zz", Esc}), editing.console);
  editing.console.GotoXY(FieldColumn, FieldRow);
  EXPECT_EQ(EditField(editing.console, keyboard, editing.pacer, editing.buffer, editing.buffer),
            EditEnd::Esc);
  EXPECT_EQ(editing.buffer, initial);
}

TEST(EditField, RetraceFormEndsOnlyOnEnterOrEsc) {
  Editing editing;
  const Outcome out = editing.Run("", Keys({Up, Down, "1", Key::Char(11), Key::Char(12), Enter}),
                                  EditForm::EnterEscOnly);
  EXPECT_EQ(out.end, EditEnd::Enter);
  // Codes 11 and 12 stay in the text as typed; only their display differs.
  EXPECT_EQ(out.buffer, "1\x0b\x0c");
  EXPECT_EQ(out.Tones, 2);
  // Control characters are shown as "?" so that they cannot move the terminal's cursor.
  EXPECT_EQ(out.row, "1??");

  // A second fixture, so that nothing carries over from the first edit.
  Editing esc;
  EXPECT_EQ(esc.Run("COM1", Keys({"2", Esc}), EditForm::EnterEscOnly).end, EditEnd::Esc);
  EXPECT_EQ(esc.buffer, "COM1");
}

TEST(EditField, ErrorBeepIs440HzFor200ms) {
  platform::SilentPacer pacer;
  ErrorBeep(pacer);
  EXPECT_EQ(pacer.Tones, 1);
  EXPECT_EQ(pacer.LastHertz, 440);
  // The key table checks only the count and pitch of beeps; their length is checked here.
  EXPECT_DOUBLE_EQ(pacer.Delayed, 200);
}

}  // namespace
}  // namespace kestrel::ui
