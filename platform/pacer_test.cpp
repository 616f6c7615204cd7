#include "platform/pacer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrel::platform {
namespace {

class DelayScaleTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("KESTREL_DELAY_SCALE"); }
};

TEST_F(DelayScaleTest, TakesAPlainNumberFromAThousandthToAHundredAndRefusesTheRest) {
  const struct {
    const char* text;
    double scale;
    bool refused;
  } cases[] = {
      {"0.01", 0.01, false},   {"2", 2, false},     {"1e-3", 0.001, false}, {"100", 100, false},
      {"0.001", 0.001, false}, {".5", 0.5, false},  {"5.", 5, false},       {"1E1", 10, false},
      {"", 1, true},           {"0", 1, true},      {"-0.5", 1, true},      {"abc", 1, true},
      {"0.5x", 1, true},       {"nan", 1, true},    {"inf", 1, true},       {"1e999", 1, true},
      {"1e300", 1, true},      {"100.01", 1, true}, {" ", 1, true},         {" 1", 1, true},
      {"1 ", 1, true},         {"+1", 1, true},     {"0x10", 1, true},      {".", 1, true},
      {"1e", 1, true},         {"1e-8", 1, true},   {"1e-300", 1, true},    {"0.0009", 1, true},
  };
  for (const auto& c : cases) {
    setenv("KESTREL_DELAY_SCALE", c.text, 1);
    EXPECT_DOUBLE_EQ(DelayScale(), c.scale) << "\"" << c.text << "\"";
    const std::string problem = DelayScaleProblem();
    if (c.refused) {
      EXPECT_EQ(problem,
                std::string("KESTREL_DELAY_SCALE must be a number from 0.001 to 100, not \"") +
                    c.text + "\" (unset it for the real pace)");
    } else {
      EXPECT_EQ(problem, "") << "\"" << c.text << "\"";
    }
  }
  unsetenv("KESTREL_DELAY_SCALE");
  EXPECT_DOUBLE_EQ(DelayScale(), 1);
  EXPECT_EQ(DelayScaleProblem(), "");
}

double MeasuredMs(Pacer& pacer, double ms) {
  const auto start = std::chrono::steady_clock::now();
  pacer.Delay(ms);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

TEST_F(DelayScaleTest, DelaysAreRealMillisecondsTimesTheScale) {
  unsetenv("KESTREL_DELAY_SCALE");
  auto real = MakeTerminalPacer();
  const double full = MeasuredMs(*real, 30);
  EXPECT_GE(full, 30);
  EXPECT_LT(full, 80);  // generous for a loaded machine
  const double small = MeasuredMs(*real, 1.5);
  EXPECT_GE(small, 1.5);

  setenv("KESTREL_DELAY_SCALE", "0.1", 1);
  auto scaled = MakeTerminalPacer();
  const double tenth = MeasuredMs(*scaled, 100);
  EXPECT_GE(tenth, 10);
  EXPECT_LT(tenth, 60);
}

// Runs `body` with standard output on `fd`, then puts it back.
template <typename Body>
void WithStdoutOn(int fd, Body body) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  dup2(fd, STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

std::string Drain(int fd) {
  std::string bytes;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 100) == 1) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

TEST(ToneTest, RingsTheBellOnlyOnATerminal) {
  setenv("KESTREL_DELAY_SCALE", "0.01", 1);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  WithStdoutOn(slave, [] { MakeTerminalPacer()->Tone(440, 200); });
  EXPECT_EQ(Drain(master), "\a");

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  WithStdoutOn(pipeFds[1], [] { MakeTerminalPacer()->Tone(440, 200); });
  close(pipeFds[1]);
  EXPECT_EQ(Drain(pipeFds[0]), "");
  close(pipeFds[0]);
  close(master);
  close(slave);
  unsetenv("KESTREL_DELAY_SCALE");
}

// Runs `body` with standard input on `fd`, then puts it back.
template <typename Body>
void WithStdinOn(int fd, Body body) {
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  dup2(fd, STDIN_FILENO);
  body();
  dup2(saved, STDIN_FILENO);
  close(saved);
}

TEST(ToneTest, WaitsOutItsLengthOnlyForKeysFromATerminal) {
  unsetenv("KESTREL_DELAY_SCALE");
  const auto toneMs = [] {
    auto pacer = MakeTerminalPacer();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) pacer->Tone(440, 40);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  double typed = 0;
  WithStdinOn(slave, [&] { typed = toneMs(); });
  EXPECT_GE(typed, 200);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  double piped = 1e9;
  WithStdinOn(pipeFds[0], [&] { piped = toneMs(); });
  EXPECT_LT(piped, 100);  // no wait at all; generous for a loaded machine
  // A delay is still a delay.
  WithStdinOn(pipeFds[0], [] { EXPECT_GE(MeasuredMs(*MakeTerminalPacer(), 30), 30); });
  for (int fd : {pipeFds[0], pipeFds[1], master, slave}) close(fd);
}

}  // namespace
}  // namespace kestrel::platform
