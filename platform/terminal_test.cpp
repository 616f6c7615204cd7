/*
 * Forks a child that holds a pseudo-terminal as keyboard and screen, signals it, and checks from
 * outside which bytes and modes it leaves behind. A separate process is needed because the signal
 * handler ends by killing or stopping the process it runs in. SetUp waits for the block cursor
 * before a test sends its signal; the tests then wait for the child's change of state before they
 * compare modes. Output read from the master side gathers in one string that the checks search.
 */
#include "platform/terminal.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrel::platform {
namespace {

// Given to the child through Terminfo, so the expected keypad bytes do not depend on an installed
// terminal description.
constexpr const char* KeypadOn = "\x1b[?1h\x1b=";
constexpr const char* KeypadOff = "\x1b[?1l\x1b>";

// `waitMs` limits the silence between two reads, not the total time.
std::string Drain(int fd, int waitMs = 200) {
  std::string bytes;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, waitMs) == 1) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A child process that takes a pseudo-terminal the way a program does (raw keyboard with
// keypad mode, block cursor) and then waits for a key; the test signals it.
class TerminalChild : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // Taken before the fork, while the child cannot yet have changed the modes.
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    // Text still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) RunChild();
    // The child is ready once the block cursor has reached the terminal.
    ready_ = WaitForOutput("\x1b[2 q");
  }
  void TearDown() override {
    // Zero means the child has not ended. SIGKILL also ends a stopped child, and the second
    // waitpid reaps it. Tests that have already reaped it set child_ to -1, so that no signal goes
    // to a process number that may be in use again.
    if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  [[noreturn]] void RunChild() {
    // A process group of its own, so that a stop signal is not discarded.
    setpgid(0, 0);
    // Without TERM, LoadTerminfo leaves its strings empty, so the machine's terminal type has no
    // say in them.
    unsetenv("TERM");
    std::FILE* out = fdopen(dup(slave_), "w");
    Terminfo info;
    info.smkx = KeypadOn;
    info.rmkx = KeypadOff;
    {
      // The block ends the lives of both objects before _exit, which runs no destructors and no
      // atexit hooks; on the normal way out, whatever they give back must be given back here.
      auto keyboard = MakeKeyboardOn(slave_, out, info);
      auto console = MakeConsoleOn(out);
      console->SetBlockCursor(true);
      console->Flush();
      keyboard->ReadKey();
    }
    std::fflush(out);
    // A plain exit would run the exit hooks and flush the streams copied from the test process.
    _exit(0);
  }

  // Searches everything gathered so far, so a sequence split over two reads is found. Older output
  // matches too, so a test clears output_ before it waits for a sequence to appear again.
  bool WaitForOutput(const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      output_ += Drain(master_, 20);
      if (output_.find(wanted) != std::string::npos) return true;
    }
    return false;
  }

  // Waits for the child to change state (WUNTRACED/WCONTINUED), at most five seconds.
  int WaitForChild(int options) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      // WNOHANG keeps the call from blocking, so the deadline holds even when the child never
      // changes state.
      if (waitpid(child_, &status, options | WNOHANG) == child_) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the child did not change state";
    return -1;
  }

  // The parent's slave_ refers to the same terminal as the child's, so tcgetattr here shows the
  // modes the child set.
  bool ModesLikeOriginal() {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag &&
           now.c_cc[VMIN] == original_.c_cc[VMIN];
  }
  bool ModesRaw() {
    termios now{};
    tcgetattr(slave_, &now);
    return (now.c_lflag & (ICANON | ECHO)) == 0;
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
  pid_t child_ = -1;
  bool ready_ = false;
  std::string output_;
};

class SignalRestoreTest : public TerminalChild, public ::testing::WithParamInterface<int> {};

TEST_P(SignalRestoreTest, GivesTheTerminalBackAndDiesOfTheSignal) {
  ASSERT_TRUE(ready_) << ::testing::PrintToString(output_);
  ASSERT_TRUE(ModesRaw());
  // Position 0: the keypad sequence must be the very first output.
  EXPECT_EQ(output_.find(KeypadOn), 0u);
  kill(child_, GetParam());
  const int status = WaitForChild(0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // The handler resets the signal to its default and raises it again, so the parent sees a death
  // by signal and not an exit code.
  EXPECT_EQ(WTERMSIG(status), GetParam());
  child_ = -1;
  EXPECT_TRUE(ModesLikeOriginal());
  output_ += Drain(master_);
  // The normal cursor and keypad off come after everything the program sent.
  const std::size_t block = output_.rfind("\x1b[2 q");
  const std::size_t normal = output_.rfind("\x1b[0 q");
  const std::size_t keypadOff = output_.rfind(KeypadOff);
  ASSERT_NE(normal, std::string::npos) << ::testing::PrintToString(output_);
  ASSERT_NE(keypadOff, std::string::npos) << ::testing::PrintToString(output_);
  EXPECT_GT(normal, block);
  EXPECT_GT(keypadOff, block);
}

// The abbreviations, such as INT for SIGINT, become the test name suffixes, which must be plain
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Signals, SignalRestoreTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

using StopTest = TerminalChild;

TEST_F(StopTest, GivesTheTerminalBackWhileStoppedAndTakesItAgainAfter) {
  ASSERT_TRUE(ready_);
  kill(child_, SIGTSTP);
  const int stopped = WaitForChild(WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(stopped)) << stopped;
  EXPECT_TRUE(ModesLikeOriginal());
  // Drops only what was already read; bytes waiting in the pseudo-terminal are kept for the next
  // read.
  output_.clear();
  EXPECT_TRUE(WaitForOutput(KeypadOff));

  kill(child_, SIGCONT);
  output_.clear();
  // Reapply writes the keypad part before the cursor part, and the next wait also finds a cursor
  // sequence that was read together with this one.
  EXPECT_TRUE(WaitForOutput(KeypadOn));
  EXPECT_TRUE(WaitForOutput("\x1b[2 q"));
  EXPECT_TRUE(ModesRaw());

  // Still reading keys: a key ends it normally, and the terminal is given back.
  ASSERT_EQ(write(master_, "k", 1), 1);
  output_.clear();
  EXPECT_TRUE(WaitForOutput(KeypadOff));
  EXPECT_NE(output_.find("\x1b[0 q"), std::string::npos);
  const int status = WaitForChild(0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  child_ = -1;
  EXPECT_TRUE(ModesLikeOriginal());
}

}  // namespace
}  // namespace kestrel::platform
