/*
 * Checks that directories, file searches and serial device names come out right for a given
 * environment, current directory and set of files. Each test starts in a fresh directory under
 * /tmp, sets the variables and builds the files it needs, then compares the exact text returned,
 * trailing "/" included. Environment and current directory belong to the whole process, so the
 * fixture records them before a test and puts them back after it; otherwise one test would decide
 * the next.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;

// Saves the environment variables and the current directory that a test changes.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so this must be a writable array, and root_ can
    // be taken from it only after the call.
    char pattern[] = "/tmp/kestrel-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::string(pattern) + "/";
    oldCwd_ = fs::current_path();
    for (const char* name : Variables) {
      const char* value = std::getenv(name);
      // The value is copied because a later setenv may invalidate getenv's pointer; nullopt keeps
      // an unset variable apart from an empty one.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    // Leaves the test's directory before remove_all deletes it, since several tests make a folder
    // under root_ current.
    fs::current_path(oldCwd_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    fs::remove_all(root_);
  }
  // Creates missing parent folders too, so Touch("p2/X10.DAT") needs no p2 beforehand. The
  // temporary stream closes at the end of its statement, so the file is complete on return.
  void Touch(const std::string& relative) {
    fs::create_directories(fs::path(root_ + relative).parent_path());
    std::ofstream(root_ + relative) << "x";
  }

  // A test that changes another variable must list it here, or its value stays set for the tests
  // that follow.
  static constexpr const char* Variables[] = {"KESTREL_HOME", "XDG_CONFIG_HOME", "HOME",
                                              "PATH",         "KESTREL_COM1",    "KESTREL_COM2",
                                              "KESTREL_COM3", "KESTREL_COM4"};
  std::string root_;
  fs::path oldCwd_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(PathsTest, ProgramDirectoryIsKestrelHomeWhenSet) {
  setenv("KESTREL_HOME", "/srv/kestrel", 1);
  EXPECT_EQ(ProgramDirectory(), "/srv/kestrel/");
  setenv("KESTREL_HOME", "/srv/kestrel/", 1);
  EXPECT_EQ(ProgramDirectory(), "/srv/kestrel/");
}

TEST_F(PathsTest, ExecutableDirectoryIsTheHomeOnlyWithAKestrelIniThere) {
  unsetenv("KESTREL_HOME");
  setenv("HOME", (root_ + "home").c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  const std::string executable = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(ExecutableDirectory(), executable.substr(0, executable.rfind('/') + 1));
  const std::string ini = ExecutableDirectory() + "Kestrel.INI";
  // Stops before the test could overwrite, and then delete, a file it did not make.
  ASSERT_FALSE(fs::exists(ini)) << "a stale " << ini << " would decide this test";
  // The build directory is writable, but a writable directory alone is no home.
  ASSERT_EQ(access(ExecutableDirectory().c_str(), W_OK), 0);
  EXPECT_EQ(ProgramDirectory(), root_ + "home/.config/kestrel/");
  std::ofstream(ini) << "HouseCode=A\n";
  // EXPECT rather than ASSERT: a failure here still reaches the removal below. The file lies
  // outside root_, so TearDown would not delete it.
  EXPECT_EQ(ProgramDirectory(), ExecutableDirectory());
  fs::remove(ini);
  // With the file gone the answer goes back, so the directory is worked out at each call and not
  // remembered.
  EXPECT_EQ(ProgramDirectory(), root_ + "home/.config/kestrel/");
}

TEST_F(PathsTest, ConfigDirectoryFollowsXdg) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/etc/xdg-test", 1);
  EXPECT_EQ(ConfigDirectory(), "/etc/xdg-test/kestrel/");
  // Set but empty counts the same as unset.
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(ConfigDirectory(), "/home/someone/.config/kestrel/");
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(ConfigDirectory(), "/home/someone/.config/kestrel/");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ConfigDirectory(), "/home/someone/.config/kestrel/");
}

// In each row directory and file joined give the name again: "my.dir/X10" splits into "my.dir/"
// and "X10". A closing dot is enough for an extension, as "X10." shows.
TEST_F(PathsTest, NameParts) {
  const struct {
    const char* name;
    bool hasDirectory;
    const char* directory;
    const char* file;
    bool hasExtension;
  } cases[] = {
      {"X10.PGM", false, "", "X10.PGM", true},
      {"X10", false, "", "X10", false},
      {"sched/X10", true, "sched/", "X10", false},
      {"my.dir/X10", true, "my.dir/", "X10", false},  // a dot in the directory is no extension
      {"/home/u/X10.DAT", true, "/home/u/", "X10.DAT", true},
      {"dir/", true, "dir/", "", false},
      {"X10.", false, "", "X10.", true},
      {"", false, "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasDirectoryPart(c.name), c.hasDirectory) << c.name;
    EXPECT_EQ(DirectoryPart(c.name), c.directory) << c.name;
    EXPECT_EQ(FileNamePart(c.name), c.file) << c.name;
    EXPECT_EQ(HasExtension(c.name), c.hasExtension) << c.name;
  }
}

// Files are added from the last place searched to the first (p2, p1, program, cwd), so each new
// one must win over all those already there.
TEST_F(PathsTest, FindAlongPathLooksInTheCurrentThenTheProgramDirectoryThenPath) {
  fs::create_directories(root_ + "cwd");
  fs::current_path(root_ + "cwd");
  const std::string program = root_ + "program/";
  fs::create_directories(program);
  // The PATH entries: a missing one, one without a trailing "/", an empty one, the rest.
  setenv("PATH", (root_ + "missing:" + root_ + "p1::" + root_ + "p2/").c_str(), 1);

  EXPECT_EQ(FindAlongPath("X10.DAT", program), std::nullopt);
  Touch("p2/X10.DAT");
  EXPECT_EQ(FindAlongPath("X10.DAT", program), root_ + "p2/X10.DAT");
  Touch("p1/X10.DAT");
  EXPECT_EQ(FindAlongPath("X10.DAT", program), root_ + "p1/X10.DAT");
  Touch("program/X10.DAT");
  EXPECT_EQ(FindAlongPath("X10.DAT", program), program + "X10.DAT");
  // A program directory given without its "/" finds the same path.
  EXPECT_EQ(FindAlongPath("X10.DAT", root_ + "program"), program + "X10.DAT");
  Touch("cwd/X10.DAT");
  EXPECT_EQ(FindAlongPath("X10.DAT", program), "X10.DAT");  // the bare name
}

// The first three places hold a directory of the wanted name, so a search that tested existence
// alone would stop at the current one and return "X10.DAT".
TEST_F(PathsTest, FindAlongPathPassesOverDirectories) {
  fs::create_directories(root_ + "cwd/X10.DAT");
  fs::create_directories(root_ + "program/X10.DAT");
  fs::create_directories(root_ + "p1/X10.DAT");
  Touch("p2/X10.DAT");
  fs::current_path(root_ + "cwd");
  setenv("PATH", (root_ + "p1:" + root_ + "p2").c_str(), 1);
  EXPECT_EQ(FindAlongPath("X10.DAT", root_ + "program/"), root_ + "p2/X10.DAT");
}

// Run in a directory that others can write (/tmp), a search never takes what another user
// put there: a file of theirs, or a link of theirs, even to a good file. Needs root to make
// files another user owns.
TEST_F(PathsTest, FindAlongPathPassesOverWhatOthersPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  constexpr uid_t Nobody = 65534;
  fs::create_directories(root_ + "shared");
  // Sticky and writable by all, like /tmp; set explicitly because the umask would cut the mode
  // given at creation.
  fs::permissions(root_ + "shared", static_cast<fs::perms>(01777));
  fs::current_path(root_ + "shared");
  const std::string program = root_ + "program/";
  Touch("program/X10.DAT");
  // Leaves two places to look, so passing over the planted file must lead to the program
  // directory.
  unsetenv("PATH");
  Touch("shared/X10.DAT");
  ASSERT_EQ(chown((root_ + "shared/X10.DAT").c_str(), Nobody, Nobody), 0);
  EXPECT_EQ(FindAlongPath("X10.DAT", program), program + "X10.DAT");
  fs::remove(root_ + "shared/X10.DAT");
  // The link's target is the file accepted just above, so only the link's own owner can rule it
  // out.
  fs::create_symlink(program + "X10.DAT", root_ + "shared/X10.DAT");
  // lchown changes the link itself; chown would follow it and give away program/X10.DAT.
  ASSERT_EQ(lchown((root_ + "shared/X10.DAT").c_str(), Nobody, Nobody), 0);
  EXPECT_EQ(FindAlongPath("X10.DAT", program), program + "X10.DAT");
  // The user's own file there is taken.
  fs::remove(root_ + "shared/X10.DAT");
  Touch("shared/X10.DAT");
  EXPECT_EQ(FindAlongPath("X10.DAT", program), "X10.DAT");
}

TEST_F(PathsTest, FindAlongPathWithoutPathOrWithAnAbsoluteName) {
  fs::create_directories(root_ + "cwd");
  fs::current_path(root_ + "cwd");
  Touch("p1/X10.DAT");
  unsetenv("PATH");
  // No PATH and no program directory: p1/X10.DAT exists, but nothing leads the search to it.
  EXPECT_EQ(FindAlongPath("X10.DAT", ""), std::nullopt);
  setenv("PATH", (root_ + "p1").c_str(), 1);
  EXPECT_EQ(FindAlongPath(root_ + "p1/X10.DAT", ""), root_ + "p1/X10.DAT");
  // An absolute name is not looked up by its last part: p1 on PATH holds an X10.DAT, yet the
  // result is empty.
  EXPECT_EQ(FindAlongPath(root_ + "cwd/X10.DAT", ""), std::nullopt);
  EXPECT_EQ(FindAlongPath("", root_ + "p1/"), std::nullopt);
}

TEST_F(PathsTest, ComDevices) {
  // Every one of the four is set or cleared here, whatever the user running the suite has
  // exported.
  for (const char* name : {"KESTREL_COM1", "KESTREL_COM2", "KESTREL_COM3", "KESTREL_COM4"}) {
    unsetenv(name);
  }
  for (int port = 0; port < 4; ++port) {
    EXPECT_EQ(ComDevice(port), "/dev/ttyS" + std::to_string(port));
  }
  // Setting the first and last shows that index n reads the variable numbered n + 1, and that the
  // two between keep their defaults.
  setenv("KESTREL_COM1", "/dev/pts/7", 1);
  setenv("KESTREL_COM4", "/dev/ttyUSB0", 1);
  EXPECT_EQ(ComDevice(0), "/dev/pts/7");
  EXPECT_EQ(ComDevice(3), "/dev/ttyUSB0");
  EXPECT_EQ(ComDevice(1), "/dev/ttyS1");
  EXPECT_EQ(ComDevice(2), "/dev/ttyS2");
  // An index outside 0..3 gives an empty text, not a device name.
  EXPECT_EQ(ComDevice(-1), "");
  EXPECT_EQ(ComDevice(4), "");
}

}  // namespace
}  // namespace kestrel::platform
