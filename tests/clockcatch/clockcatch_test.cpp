// The clock catch, preloaded into a small program that asks to set the clock.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <glob.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A zone with daylight saving, given as a rule so that it needs no time zone data.
constexpr const char* Zone = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

struct ProbeRun {
  int exitCode = -1;
  std::string output;
};

// Runs the probe with the environment of this test minus anything that would preload or fake,
// plus `extra`.
ProbeRun RunProbe(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("FAKETIME", 0) == 0 ||
        entry.rfind("KESTREL_CLOCK_", 0) == 0 || entry.rfind("TZ=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back(Zone);
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char probe[] = KESTREL_CLOCKCATCH_PROBE;
  char* argv[] = {probe, nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, probe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ProbeRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the probe: " << std::strerror(spawned);
    close(fds[0]);
    return run;
  }
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The real clock's distance from the monotonic clock: it jumps when the clock is set.
double RealMinusMonotonic() {
  timespec real{};
  timespec monotonic{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  return (real.tv_sec - monotonic.tv_sec) + (real.tv_nsec - monotonic.tv_nsec) / 1e9;
}

struct Answers {
  long long now = 0;
  int result[3] = {};
  int error[3] = {};
};

Answers Parse(const std::string& output) {
  Answers a;
  std::istringstream in(output);
  in >> a.now;
  for (int i = 0; i < 3; ++i) in >> a.result[i] >> a.error[i];
  EXPECT_FALSE(in.fail()) << output;
  return a;
}

class ClockCatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrel-clockcatch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_ = dir_ + "/clock.log";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Log() {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string dir_;
  std::string log_;
};

TEST_F(ClockCatchTest, CatchesAndLogsEverySettingCall) {
  const double before = RealMinusMonotonic();
  const ProbeRun run =
      RunProbe({std::string("LD_PRELOAD=") + KESTREL_CLOCKCATCH, "KESTREL_CLOCK_LOG=" + log_});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Answers a = Parse(run.output);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.result[i], 0) << "call " << i;
  // The local times asked for, hundredths cut from the fraction (0.559999 s is .55).
  EXPECT_EQ(Log(), "03:04:05.67\n22:33:44.55\n12:00:01.00\n");
  EXPECT_LT(std::fabs(RealMinusMonotonic() - before), 1.0) << "the real clock moved";
}

TEST_F(ClockCatchTest, RefusesWithEpermAndLogsNothingWhenAsked) {
  const ProbeRun run = RunProbe({std::string("LD_PRELOAD=") + KESTREL_CLOCKCATCH,
                                 "KESTREL_CLOCK_LOG=" + log_, "KESTREL_CLOCK_REFUSE=1"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Answers a = Parse(run.output);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.result[i], -1) << "call " << i;
    EXPECT_EQ(a.error[i], EPERM) << "call " << i;
  }
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(ClockCatchTest, TheProbeWillNotAskWithoutTheCatch) {
  const ProbeRun run = RunProbe({"KESTREL_CLOCK_LOG=" + log_});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.output, "not caught\n");
}

// faketime's preload library ($KESTREL_FAKETIME_LIB, else where faketime installs it),
// looked for when the test runs: a build configured before faketime was installed (by
// ./run demo, say) finds it as soon as it is there.
std::string FaketimeLibrary() {
  if (const char* given = std::getenv("KESTREL_FAKETIME_LIB"); given && *given) return given;
  std::string library;
  for (const char* pattern :
       {"/usr/lib/*/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1",
        "/usr/local/lib/faketime/libfaketime.so.1", "/usr/lib64/faketime/libfaketime.so.1"}) {
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0) library = found.gl_pathv[0];
    globfree(&found);
    if (!library.empty()) break;
  }
  return library;
}

TEST_F(ClockCatchTest, WorksTogetherWithFaketime) {
  const std::string faketime = FaketimeLibrary();
  if (faketime.empty()) GTEST_SKIP() << "faketime's library is not installed";
  const double before = RealMinusMonotonic();
  const ProbeRun run = RunProbe({"LD_PRELOAD=" + std::string(KESTREL_CLOCKCATCH) + ":" + faketime,
                                 "FAKETIME=@2024-03-10 12:00:00", "KESTREL_CLOCK_LOG=" + log_});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Answers a = Parse(run.output);
  // faketime's date reached the program (2024-03-10 12:00 CET is 11:00 UTC)...
  EXPECT_NEAR(static_cast<double>(a.now), 1710068400.0, 120.0);
  // ...and the setting calls were still caught, on faketime's day.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.result[i], 0) << "call " << i;
  EXPECT_EQ(Log(), "03:04:05.67\n22:33:44.55\n12:00:01.00\n");
  EXPECT_LT(std::fabs(RealMinusMonotonic() - before), 1.0) << "the real clock moved";
}

}  // namespace
