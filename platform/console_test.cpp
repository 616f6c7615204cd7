#include "platform/console.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/terminal.h"

namespace kestrel::platform {
namespace {

TEST(RecordingConsoleTest, PlacesTextAtTheCursor) {
  RecordingConsole console;
  console.Write("Kestrel 2.1");
  console.WriteLine();
  console.Write("second");
  EXPECT_EQ(console.WhereX(), 7);
  EXPECT_EQ(console.WhereY(), 2);
  console.GotoXY(5, 6);
  console.Write("Contacting CP290");
  console.GotoXY(5, 6);
  console.Write("Loaded");
  EXPECT_EQ(console.Row(1), "Kestrel 2.1");
  EXPECT_EQ(console.Row(2), "second");
  EXPECT_EQ(console.Row(6), "    Loadedting CP290");
  EXPECT_EQ(console.Row(7), "");
  EXPECT_EQ(console.Text(), "Kestrel 2.1\nsecondContacting CP290Loaded");
}

TEST(RecordingConsoleTest, ClearsToTheEndOfTheLineAndTheScreen) {
  RecordingConsole console;
  console.GotoXY(1, 23);
  console.Write("Override the time? (Y/N)");
  console.GotoXY(10, 23);
  console.ClearEol();
  EXPECT_EQ(console.Row(23), "Override");
  EXPECT_EQ(console.WhereX(), 10);
  console.GotoXY(40, 23);  // beyond the text: nothing to clear
  console.ClearEol();
  EXPECT_EQ(console.Row(23), "Override");
  console.ClearScreen();
  EXPECT_EQ(console.Row(23), "");
  EXPECT_EQ(console.WhereX(), 1);
  EXPECT_EQ(console.WhereY(), 1);
  // The text written stays in Text() after the screen is cleared.
  EXPECT_EQ(console.Text(), "Override the time? (Y/N)");
}

TEST(RecordingConsoleTest, MoveBelowOutputGoesToTheLineAfterTheLowestText) {
  RecordingConsole console;
  console.GotoXY(4, 10);
  console.Write("field");
  console.GotoXY(17, 3);
  console.MoveBelowOutput();
  EXPECT_EQ(console.WhereX(), 1);
  EXPECT_EQ(console.WhereY(), 11);
  console.MoveBelowOutput();  // already there
  EXPECT_EQ(console.WhereY(), 11);
  console.GotoXY(1, 25);
  console.Write("bottom");
  console.MoveBelowOutput();  // scrolls
  EXPECT_EQ(console.WhereY(), 25);
  EXPECT_EQ(console.Row(24), "bottom");
}

TEST(RecordingConsoleTest, AUtf8SequenceTakesOneCell) {
  RecordingConsole console;
  console.Write("\u25a0\u25a0\u25a0 20\u00b0");
  EXPECT_EQ(console.WhereX(), 8);
  console.GotoXY(2, 1);
  console.Write("x");
  EXPECT_EQ(console.Row(1), "\u25a0x\u25a0 20\u00b0");
  console.GotoXY(7, 1);
  console.Write("\u00e9");  // replaces the "\u00b0" whole
  EXPECT_EQ(console.Row(1), "\u25a0x\u25a0 20\u00e9");
  console.GotoXY(4, 1);
  console.ClearEol();
  EXPECT_EQ(console.Row(1), "\u25a0x\u25a0");
}

TEST(RecordingConsoleTest, ShowsIllFormedBytesAsReplacementCharacters) {
  RecordingConsole console;
  console.Write(
      "a\xff"
      "b\xc3");
  EXPECT_EQ(console.Row(1), "a\ufffdb\ufffd");
  EXPECT_EQ(console.WhereX(), 5);
  console.GotoXY(2, 1);
  console.Write("c");
  EXPECT_EQ(console.Row(1), "acb\ufffd");
  EXPECT_EQ(console.Text(),
            "a\xff"
            "b\xc3"
            "c");
}

TEST(RecordingConsoleTest, ControlCharactersMoveTheCursorButAreNotShown) {
  RecordingConsole console;
  console.Write("abc\rX\a");
  EXPECT_EQ(console.Row(1), "Xbc");
  console.Write("\tY");
  EXPECT_EQ(console.Row(1), "Xbc     Y");
  console.Write("\b\bZ");
  EXPECT_EQ(console.Row(1), "Xbc    ZY");
}

TEST(RecordingConsoleTest, WrapsAfterTheLastColumnAndScrollsAtTheBottom) {
  RecordingConsole console;
  const std::string full(80, '-');
  console.Write(full);
  // The cursor waits in column 80; a line end then goes to the next row only once.
  EXPECT_EQ(console.WhereX(), 80);
  EXPECT_EQ(console.WhereY(), 1);
  console.Write("\n");
  EXPECT_EQ(console.WhereY(), 2);
  console.Write(full + "wrapped");
  EXPECT_EQ(console.Row(2), full);
  EXPECT_EQ(console.Row(3), "wrapped");

  console.ClearScreen();
  for (int i = 1; i <= 26; ++i) console.WriteLine("line " + std::to_string(i));
  EXPECT_EQ(console.Row(1), "line 3");
  EXPECT_EQ(console.Row(24), "line 26");
  EXPECT_EQ(console.Row(25), "");
  EXPECT_EQ(console.WhereY(), 25);
}

TEST(RecordingConsoleTest, KeepsTheCursorOnTheScreen) {
  RecordingConsole console;
  const struct {
    int column, row, wantColumn, wantRow;
  } cases[] = {{0, 0, 1, 1}, {81, 26, 80, 25}, {-5, 30, 1, 25}, {80, 25, 80, 25}};
  for (const auto& c : cases) {
    console.GotoXY(c.column, c.row);
    EXPECT_EQ(console.WhereX(), c.wantColumn);
    EXPECT_EQ(console.WhereY(), c.wantRow);
  }
  console.Write("x");
  EXPECT_EQ(console.Row(25), std::string(79, ' ') + "x");
  EXPECT_EQ(console.Row(0), "");
  EXPECT_EQ(console.Row(26), "");
  console.SetBlockCursor(true);
  EXPECT_TRUE(console.BlockCursor());
}

// Everything the console wrote to `fd` until the writer closed it or went quiet.
std::string Drain(int fd) {
  std::string bytes;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 200) == 1) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

void Exercise(Console& console) {
  console.Write("ab\n");
  console.GotoXY(5, 6);
  console.Write("\u25a0");
  console.ClearEol();
  console.SetBlockCursor(true);
  console.ClearScreen();
  console.SetBlockCursor(true);  // left on: the console must put it back
}

TEST(StdoutConsoleTest, RedirectedOutputIsOnlyText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  {
    auto console = MakeConsoleOn(out);
    Exercise(*console);
    console->Write("cd");
    EXPECT_EQ(console->WhereX(), 3);
    EXPECT_EQ(console->WhereY(), 1);
  }
  std::fclose(out);
  // The move forward is written as line ends and blanks; the cleared screen starts a new
  // page after an empty line.
  EXPECT_EQ(Drain(fds[0]), "ab\n\n\n\n\n    \u25a0\n\ncd");
  close(fds[0]);
}

TEST(StdoutConsoleTest, RedirectedOutputLeavesOutTextWrittenOverEarlierLines) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  {
    auto console = MakeConsoleOn(out);
    console->WriteLine("banner");
    console->GotoXY(5, 3);
    console->WriteLine("status");  // forward: kept
    console->GotoXY(1, 5);
    console->WriteLine("listing 1");
    // A status line over row 3, then back to where the stream ended.
    const int x = console->WhereX(), y = console->WhereY();
    console->GotoXY(5, 3);
    console->ClearEol();
    console->Write("Loading");
    console->GotoXY(x, y);
    console->WriteLine("listing 2");
    console->GotoXY(3, 7);  // the same row, further right
    console->Write("end");
    console->GotoXY(1, 23);  // moves alone write nothing
    console->GotoXY(2, 7);   // the same row, over what was written
    console->Write("x");
    {
      TransientOutput transient(*console);
      console->GotoXY(5, 20);  // ahead of the stream, but transient
      console->Write("Uploading");
    }
    console->GotoXY(9, 3);
    console->MoveBelowOutput();
    console->Write("last");
  }
  std::fclose(out);
  EXPECT_EQ(Drain(fds[0]), "banner\n\n    status\n\nlisting 1\nlisting 2\n  end\nlast");
  close(fds[0]);
}

// Runs `body` on a console on a pseudo-terminal in a child process, with its own $TERM
// (terminfo is loaded once per process); returns what reached the terminal.
std::string OnTerminal(const char* term, const std::function<void(Console&)>& body) {
  int master = -1;
  int slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);  // so the bytes arrive as the console wrote them
  tcsetattr(slave, TCSANOW, &raw);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (term != nullptr) {
      setenv("TERM", term, 1);
    } else {
      unsetenv("TERM");
    }
    std::FILE* out = fdopen(slave, "w");
    {
      auto console = MakeConsoleOn(out);
      body(*console);
    }
    std::fflush(out);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string bytes = Drain(master);
  close(master);
  close(slave);
  return bytes;
}

TEST(StdoutConsoleTest, WritesTheTerminalsOwnSequences) {
  // vt100's entries carry padding, which is left out; it has no cursor-shape strings.
  EXPECT_EQ(OnTerminal("vt100", Exercise),
            "ab\r\n"
            "\x1b[6;5H\u25a0\x1b[K"
            "\x1b[2 q\x1b[H\x1b[J\x1b[2 q"
            "\x1b[0 q");
}

TEST(StdoutConsoleTest, UsesTheCursorStyleCapabilityForTheBlockCursor) {
  // xterm: Ss for the steady block, and DECSCUSR 0 (the user's own shape) to return.
  EXPECT_EQ(OnTerminal("xterm",
                       [](Console& console) {
                         console.SetBlockCursor(true);
                         console.SetBlockCursor(false);
                       }),
            "\x1b[2 q\x1b[0 q");
}

TEST(StdoutConsoleTest, FallsBackToAnsiWithoutTerminfo) {
  for (const char* term : {static_cast<const char*>(nullptr), "no-such-terminal-kestrel"}) {
    EXPECT_EQ(OnTerminal(term, Exercise),
              "ab\r\n"
              "\x1b[6;5H\u25a0\x1b[K"
              "\x1b[2 q\x1b[H\x1b[2J\x1b[2 q"
              "\x1b[0 q")
        << (term ? term : "TERM unset");
  }
}

// A status line drawn at row 6 and then given back, as the compiler draws it.
void StatusLine(Console& console, const char* text) {
  TransientOutput transient(console);
  const int x = console.WhereX(), y = console.WhereY();
  console.GotoXY(5, 6);
  console.ClearEol();
  console.Write(text);
  console.GotoXY(x, y);
}

TEST(StdoutConsoleTest, TransientOutputIsShownUntilTheScreenScrolls) {
  const std::string before = OnTerminal(nullptr, [](Console& console) {
    console.WriteLine("listing");
    StatusLine(console, "Loading");
    console.WriteLine("more");
  });
  EXPECT_EQ(before, "listing\r\n\x1b[6;5H\x1b[KLoading\x1b[2;1Hmore\r\n");

  // After the listing scrolled, row 6 holds listing text: the status line leaves it alone,
  // and the text that follows goes on where it was.
  const std::string after = OnTerminal(nullptr, [](Console& console) {
    for (int i = 0; i < 30; ++i) console.WriteLine("line");
    StatusLine(console, "Loading");
    console.WriteLine("more");
  });
  EXPECT_EQ(after.find("Loading"), std::string::npos);
  EXPECT_EQ(after.find("\x1b[6;5H"), std::string::npos);
  const std::string tail = "line\r\n\x1b[25;1Hmore\r\n";  // the cursor put back where it was
  ASSERT_GE(after.size(), tail.size());
  EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
}

TEST(StdoutConsoleTest, TracksTheCursorLikeTheRecordingConsole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  auto console = MakeConsoleOn(out);
  RecordingConsole model;
  const std::string steps[] = {"abc", "\u00e9\u25a0", "\n", std::string(80, 'x'), "y", "\r", "\t"};
  for (const std::string& step : steps) {
    console->Write(step);
    model.Write(step);
    EXPECT_EQ(console->WhereX(), model.WhereX()) << step;
    EXPECT_EQ(console->WhereY(), model.WhereY()) << step;
  }
  console->GotoXY(90, 0);
  EXPECT_EQ(console->WhereX(), 80);
  EXPECT_EQ(console->WhereY(), 1);
  console.reset();
  std::fclose(out);
  close(fds[0]);
}

}  // namespace
}  // namespace kestrel::platform
