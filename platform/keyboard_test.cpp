/*
 * Checks the keyboards against three sources: a pipe, a pseudo-terminal and a script held in
 * memory. The pipe tests write all their bytes and close the write end before they read, so one
 * thread is enough and the end of input is certain to come. The terminal tests share a fixture
 * that opens both ends and prepares a terminal description; a test then puts a keyboard on the
 * slave, types on the master and reads keys back. Lists of keys are turned into short texts before
 * they are compared, so that a failure prints something readable.
 */
#include "platform/keyboard.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <poll.h>

#include "platform/terminal.h"

namespace kestrel::platform {
namespace {

// Key has no equality operator, so tests compare these texts: Enter is "Char13" and Left, the
// first ExtendedKey, is "Ext0". Only the field that belongs to the kind goes into the text.
std::string Describe(const Key& key) {
  switch (key.kind) {
    case Key::Kind::EndOfInput:
      return "End";
    case Key::Kind::Extended:
      return "Ext" + std::to_string(static_cast<int>(key.extended));
    // Leaves the switch for the return below it, so that the function ends in a return whatever
    // the kind.
    case Key::Kind::Char:
      break;
  }
  return "Char" + std::to_string(key.code);
}

// Keeps order and count, so a missing, extra or swapped key makes the two lists differ.
std::vector<std::string> Describe(const std::vector<Key>& keys) {
  std::vector<std::string> result;
  for (const Key& key : keys) result.push_back(Describe(key));
  return result;
}

// The EndOfInput key is part of the result. The limit of 1000 reads stops a keyboard that never
// reports the end; its list then lacks that last key and the comparison fails.
std::vector<Key> ReadUntilEnd(Keyboard& keyboard) {
  std::vector<Key> keys;
  for (int i = 0; i < 1000; ++i) {
    keys.push_back(keyboard.ReadKey());
    if (keys.back().kind == Key::Kind::EndOfInput) break;
  }
  return keys;
}

// Keys from the bytes of a pipe, as when standard input is redirected.
std::vector<Key> KeysFromPipe(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Nobody reads yet, so the bytes must fit into the pipe's own buffer or this write would block.
  // The longest input here is 258 bytes.
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Once the only write end is closed, a read past the last byte returns 0, the end of input. Left
  // open, it would make the last ReadKey wait forever.
  close(fds[1]);
  auto keyboard = MakeKeyboardOn(fds[0], nullptr);
  std::vector<Key> keys = ReadUntilEnd(*keyboard);
  // End of input is reported again on every later call.
  EXPECT_EQ(keyboard->ReadKey().kind, Key::Kind::EndOfInput);
  EXPECT_EQ(keyboard->ReadKey().kind, Key::Kind::EndOfInput);
  close(fds[0]);
  return keys;
}

TEST(StreamKeyboardTest, BytesWithEnterEscAndBackspace) {
  const std::vector<Key> expected = {Key::Char('y'),
                                     Key::Char(KeyEnter),
                                     Key::Char(KeyEnter),  // "\r\n" once, then "\n"
                                     Key::Char(KeyEnter),
                                     Key::Char(KeyEnter),  // "\n\r": twice
                                     Key::Char(KeyEsc),
                                     Key::Char('['),
                                     Key::Char('A'),  // no decoding off a terminal
                                     Key::Char(KeyBackspace),
                                     Key::Char(KeyBackspace),
                                     Key::Char(0xC3),
                                     Key::Char(0xA9),
                                     Key::End()};
  // The five line-end bytes give four Enters: CR LF counts once, the next two LFs once each, and
  // the final CR once, because only an LF after a CR is swallowed. DEL (0x7F) and BS (0x08) both
  // give Backspace.
  EXPECT_EQ(Describe(KeysFromPipe("y\r\n\n\n\r\x1b[A\x7f\b\xc3\xa9")), Describe(expected));
}

TEST(StreamKeyboardTest, CrLfCountsOnceAcrossABufferBoundary) {
  // The reader takes 256 bytes at a time: the CR is the last of the first read.
  const std::string bytes = std::string(255, 'a') + "\r\nb";
  const std::vector<Key> keys = KeysFromPipe(bytes);
  // The letters take indexes 0 to 254, so Enter is at 255, "b" at 256 and the end at 257. If the
  // reader forgot the CR between two reads, the LF would add a second Enter at 256. The ASSERT
  // keeps the indexing below inside the list.
  ASSERT_EQ(keys.size(), 255u + 3u);
  EXPECT_TRUE(keys[255].IsChar(KeyEnter));
  EXPECT_TRUE(keys[256].IsChar('b'));
  EXPECT_EQ(keys[257].kind, Key::Kind::EndOfInput);
}

TEST(StreamKeyboardTest, EmptyInputEndsAtOnce) {
  EXPECT_EQ(Describe(KeysFromPipe("")), Describe(std::vector<Key>{Key::End()}));
}

// A keyboard on the slave side of a pseudo-terminal; the test types on the master side.
class TerminalKeyboardTest : public ::testing::Test {
 protected:
  // Takes the slave's settings before a keyboard changes them; the test of the restored terminal
  // compares with this copy.
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    info_.Known = true;
    // The two slots filled here agree with the numbers of ExtendedKey: 0 is Left and 4 is Home.
    // The literal is split because a hex escape takes in every hex digit that follows, and "D" is
    // one.
    info_.keys[0] =
        "\x1b"
        "D";  // a VT52-style Left, which no ANSI form covers
    info_.keys[4] = "\x1b[1~";
  }
  // The keyboard goes first: its destructor sets the terminal back and needs the slave still open.
  void TearDown() override {
    keyboard_.reset();
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  // Comes before Type in a test. With the usual settings, a terminal not yet raw would hold typed
  // bytes back until a line end. It is not part of SetUp because one test first adds to info_ and
  // passes an output stream.
  void Start() { keyboard_ = MakeKeyboardOn(slave_, nullptr, info_); }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // -1 means there is no open master to close in TearDown.
  int master_ = -1;
  int slave_ = -1;
  termios original_{};
  Terminfo info_;
  std::unique_ptr<Keyboard> keyboard_;
};

TEST_F(TerminalKeyboardTest, DecodesCursorAndEditingKeys) {
  Start();
  const struct {
    const char* bytes;
    Key key;
  } cases[] = {
      {"\x1b[A", Key::Ext(ExtendedKey::Up)},
      {"\x1b[B", Key::Ext(ExtendedKey::Down)},
      {"\x1b[C", Key::Ext(ExtendedKey::Right)},
      {"\x1b[D", Key::Ext(ExtendedKey::Left)},
      {"\x1bOA", Key::Ext(ExtendedKey::Up)},
      {"\x1bOD", Key::Ext(ExtendedKey::Left)},
      {"\x1b[H", Key::Ext(ExtendedKey::Home)},
      {"\x1b[F", Key::Ext(ExtendedKey::End)},
      {"\x1bOH", Key::Ext(ExtendedKey::Home)},
      {"\x1bOF", Key::Ext(ExtendedKey::End)},
      {"\x1b[1~", Key::Ext(ExtendedKey::Home)},
      {"\x1b[4~", Key::Ext(ExtendedKey::End)},
      {"\x1b[7~", Key::Ext(ExtendedKey::Home)},
      {"\x1b[8~", Key::Ext(ExtendedKey::End)},
      {"\x1b[2~", Key::Ext(ExtendedKey::Insert)},
      {"\x1b[3~", Key::Ext(ExtendedKey::Delete)},
      {"\x1b[1;5C", Key::Ext(ExtendedKey::Right)},  // Ctrl+Right: the plain key
      {"\x1b[5~", Key::Ext(ExtendedKey::Other)},    // Page Up
      {"\x1b[15~", Key::Ext(ExtendedKey::Other)},   // F5
      {"\x1bOP", Key::Ext(ExtendedKey::Other)},     // F1
      {"\x1b[[A", Key::Ext(ExtendedKey::Other)},    // F1 on the Linux console
      {"\x1bOM", Key::Char(KeyEnter)},              // keypad Enter in application mode
      {"\x1bOq", Key::Char('1')},                   // keypad 1
      {"\x1b"
       "D",
       Key::Ext(ExtendedKey::Left)},  // from the terminal description
      {"\r", Key::Char(KeyEnter)},
      {"\n", Key::Char(KeyEnter)},
      {"\x7f", Key::Char(KeyBackspace)},
      {"\b", Key::Char(KeyBackspace)},
      {"\x0b", Key::Char(11)},
      {"q", Key::Char('q')},
  };
  // One keyboard serves all the cases, so each also shows that the one before it was consumed
  // whole: a "~" left over would turn up as the next key.
  for (const auto& c : cases) {
    Type(c.bytes);
    EXPECT_EQ(Describe(keyboard_->ReadKey()), Describe(c.key))
        << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST_F(TerminalKeyboardTest, ALoneEscapeIsEscAfterAShortWait) {
  Start();
  Type("\x1b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(keyboard_->ReadKey().IsChar(KeyEsc));
  const auto waited = std::chrono::steady_clock::now() - start;
  // ESC may be the start of a sequence, so the reader has to wait for more before it calls it Esc.
  // The lower bound shows that it did; the upper one is wide to allow for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  Type("x");
  EXPECT_TRUE(keyboard_->ReadKey().IsChar('x'));
}

TEST_F(TerminalKeyboardTest, EscFollowedByOtherKeysKeepsThem) {
  Start();
  // Esc then "x"; Esc then Esc then Up; an unfinished CSI cut short by the wait.
  Type("\x1bx\x1b\x1b\x1b[A");
  // The seven bytes give five keys. "x" and a second ESC cannot continue a sequence, so the byte
  // read ahead has to be kept for the next call.
  EXPECT_TRUE(keyboard_->ReadKey().IsChar(KeyEsc));
  EXPECT_TRUE(keyboard_->ReadKey().IsChar('x'));
  EXPECT_TRUE(keyboard_->ReadKey().IsChar(KeyEsc));
  EXPECT_TRUE(keyboard_->ReadKey().IsChar(KeyEsc));
  EXPECT_TRUE(keyboard_->ReadKey().IsExt(ExtendedKey::Up));
  Type("\x1b[1");
  // "ESC [ 1" could still become "ESC [ 1 ~", which is Home. When nothing more comes, the three
  // bytes are handed out one by one and none is lost.
  EXPECT_TRUE(keyboard_->ReadKey().IsChar(KeyEsc));
  EXPECT_TRUE(keyboard_->ReadKey().IsChar('['));
  EXPECT_TRUE(keyboard_->ReadKey().IsChar('1'));
}

TEST_F(TerminalKeyboardTest, KeysTypedAheadComeInOrder) {
  Start();
  Type("ab\x1b[Dc\x1b[3~\r");
  const std::vector<Key> expected = {Key::Char('a'),
                                     Key::Char('b'),
                                     Key::Ext(ExtendedKey::Left),
                                     Key::Char('c'),
                                     Key::Ext(ExtendedKey::Delete),
                                     Key::Char(KeyEnter)};
  std::vector<Key> keys;
  // Counts the reads instead of waiting for the end: the master stays open, so one read more would
  // block.
  for (std::size_t i = 0; i < expected.size(); ++i) keys.push_back(keyboard_->ReadKey());
  EXPECT_EQ(Describe(keys), Describe(expected));
}

TEST_F(TerminalKeyboardTest, RawWhileActiveAndGivenBackAfter) {
  Start();
  termios active{};
  ASSERT_EQ(tcgetattr(slave_, &active), 0);
  EXPECT_EQ(active.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(active.c_lflag & ISIG, 0u) << "Ctrl-C must still interrupt";
  // With ICRNL on, the terminal would turn a typed CR into LF before the keyboard saw it.
  EXPECT_EQ(active.c_iflag & ICRNL, 0u);
  // A read waits until there is at least one byte.
  EXPECT_EQ(active.c_cc[VMIN], 1);
  keyboard_.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_iflag, original_.c_iflag);
  EXPECT_EQ(after.c_oflag, original_.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], original_.c_cc[VMIN]);
}

TEST_F(TerminalKeyboardTest, KeypadModeIsSentAndTakenBack) {
  info_.smkx = "\x1b[?1h\x1b=";
  info_.rmkx = "\x1b[?1l\x1b>";
  // The stream gets a duplicate descriptor, so fclose leaves slave_ open for TearDown.
  std::FILE* out = fdopen(dup(slave_), "w");
  keyboard_ = MakeKeyboardOn(slave_, out, info_);
  // Destroying the keyboard sends the second string, so the stream may be closed only afterwards.
  keyboard_.reset();
  std::fclose(out);
  // The two strings may reach the master in separate reads.
  const std::string expected = "\x1b[?1h\x1b=\x1b[?1l\x1b>";
  std::string got;
  char buffer[64];
  pollfd p{master_, POLLIN, 0};
  // The poll gives up after two seconds without data, so a string that was never sent fails the
  // comparison below instead of hanging in read.
  while (got.size() < expected.size() && poll(&p, 1, 2000) == 1) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, expected);
}

TEST_F(TerminalKeyboardTest, AHangUpIsTheEndOfInput) {
  Start();
  Type("z");
  EXPECT_TRUE(keyboard_->ReadKey().IsChar('z'));
  close(master_);
  // Keeps TearDown from closing the same descriptor number a second time.
  master_ = -1;
  EXPECT_EQ(keyboard_->ReadKey().kind, Key::Kind::EndOfInput);
  EXPECT_EQ(keyboard_->ReadKey().kind, Key::Kind::EndOfInput);
}

TEST(ScriptedKeyboardTest, TypesBytesAndEndsWhenUsedUp) {
  ScriptedKeyboard keyboard;
  // Unlike the pipe reader, the script does not join CR and LF: each gives an Enter of its own.
  keyboard.Type("a\r\n\x1b");
  keyboard.Press(Key::Ext(ExtendedKey::Home));
  const std::vector<Key> expected = {
      Key::Char('a'),    Key::Char(KeyEnter),         Key::Char(KeyEnter),
      Key::Char(KeyEsc), Key::Ext(ExtendedKey::Home), Key::End(),
      Key::End()};
  std::vector<Key> keys;
  // Five keys are queued and seven are read, so the last two reads both show End.
  for (std::size_t i = 0; i < expected.size(); ++i) keys.push_back(keyboard.ReadKey());
  EXPECT_EQ(Describe(keys), Describe(expected));
}

}  // namespace
}  // namespace kestrel::platform
