/*
 * Exercises the reader, the writer and the error numbers of platform/files.h against real files,
 * links, FIFOs, sockets and devices. Each test gets a fresh directory from the fixture, plants its
 * files there with Put, drives a TextReader or TextWriter, and looks at the result through Get,
 * which goes around the code under test. A plain failure comes back as false with an errno, which
 * the tests hand on to DosErrorNumber; a refusal or a failed write arrives as a thrown RunEnd,
 * whose exit code and message are checked. Tests that need files of a second user have a fixture
 * of their own and run only as root.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own, so tests can run in any order and side by side.
// dir_ ends in a slash, and names are simply appended to it.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/kestrel-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::string(pattern) + "/";
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may have changed the directory's mode. The owner needs write and search permission
    // back before the entries can be removed; the error code overloads keep a failed cleanup from
    // throwing.
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
    // The environment belongs to the whole process, so a configuration directory set by one test
    // would otherwise reach the next one.
    unsetenv("XDG_CONFIG_HOME");
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file when Put returns. An existing file is truncated first.
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  // A missing file gives an empty string, the same as an empty file; use it where the expected
  // content is not empty.
  std::string Get(const std::string& name) {
    std::ifstream in(dir_ + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The errno of an Open that must fail by returning false. A path that Open refuses by throwing
  // RunEnd does not fit here, as the exception would leave the helper.
  int OpenError(const std::string& path) {
    TextReader reader;
    int err = 0;
    EXPECT_FALSE(reader.Open(path, &err)) << path;
    return err;
  }
  // The errno of a Create that must fail; 0 means that no reason was given.
  int CreateError(const std::string& path) {
    TextWriter writer;
    int err = 0;
    EXPECT_FALSE(writer.Create(path, &err)) << path;
    return err;
  }
  std::string dir_;
};

TEST_F(FilesTest, DosNumbersOfMissingFilesAndDirectories) {
  Put("plain.txt", "x");
  const std::string missingFile = dir_ + "X10.PGM";
  const std::string missingDir = dir_ + "nowhere/X10.PGM";
  // Here the parent exists but is a plain file. That counts as a path not found (3), not as a
  // missing file (2).
  const std::string underFile = dir_ + "plain.txt/X10.PGM";
  EXPECT_EQ(DosErrorNumber(OpenError(missingFile), FileOp::Read, missingFile), 2);
  EXPECT_EQ(DosErrorNumber(OpenError(missingDir), FileOp::Read, missingDir), 3);
  EXPECT_EQ(DosErrorNumber(OpenError(underFile), FileOp::Read, underFile), 3);
  EXPECT_EQ(DosErrorNumber(CreateError(missingDir), FileOp::Write, missingDir), 3);
}

TEST_F(FilesTest, ARelativeNameLooksForItsParentFromTheCurrentDirectory) {
  // "X10.PGM" alone has the current directory as parent, which exists.
  EXPECT_EQ(DosErrorNumber(ENOENT, FileOp::Read, "no-such-kestrel-file.PGM"), 2);
  // The errno is the same ENOENT as above, so the number must come from looking at the path: with
  // the parent missing, 2 turns into 3.
  EXPECT_EQ(DosErrorNumber(ENOENT, FileOp::Read, "no-such-kestrel-dir/X10.PGM"), 3);
}

TEST_F(FilesTest, DosNumberOfAccessDenied) {
  std::string path;
  if (geteuid() == 0) {
    // Permissions do not stop root; sysfs refuses new files even to root.
    path = "/sys/kestrel-test-file";
  } else {
    // Mode 0500 lets the owner list and enter the directory but not create anything in it.
    ASSERT_EQ(mkdir((dir_ + "locked").c_str(), 0500), 0);
    path = dir_ + "locked/X10.LST";
  }
  const int err = CreateError(path);
  // Which errno /sys gives depends on the kernel and the mount. One outside the access denied
  // group proves nothing about number 5, so the test is skipped instead of failed.
  if (geteuid() == 0 && err != EACCES && err != EROFS && err != EPERM) {
    GTEST_SKIP() << "this machine's /sys gives " << err;
  }
  EXPECT_EQ(DosErrorNumber(err, FileOp::Write, path), 5);
  const RunEnd end = FileFailure(path, err, FileOp::Write);
  EXPECT_EQ(end.exitCode, 5);
  // The reason is built from the errno actually met, since three different ones lead to number 5.
  EXPECT_EQ(end.message, path + ": cannot create: " + std::strerror(err) + " (error 5)");
}

TEST_F(FilesTest, DosNumbersOfOtherFailuresDependOnTheOperation) {
  for (const int err : {EROFS, EPERM, EACCES}) {
    EXPECT_EQ(DosErrorNumber(err, FileOp::Read, dir_ + "x"), 5);
    EXPECT_EQ(DosErrorNumber(err, FileOp::Write, dir_ + "x"), 5);
  }
  // A directory created as a file.
  EXPECT_EQ(DosErrorNumber(CreateError(dir_), FileOp::Write, dir_), 101);
  EXPECT_EQ(DosErrorNumber(EIO, FileOp::Read, dir_ + "x"), 100);
  EXPECT_EQ(DosErrorNumber(ENOSPC, FileOp::Write, dir_ + "x"), 101);
}

TEST_F(FilesTest, FailureMessageNamesTheFileTheActionTheReasonAndTheNumber) {
  const RunEnd missing = FileFailure(dir_ + "X10.PGM", ENOENT, FileOp::Read);
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.message, dir_ + "X10.PGM: cannot open: No such file or directory (error 2)");
  // The form with four arguments: the given action takes the place of "cannot create", while the
  // number still follows from the errno and the operation.
  const RunEnd full = FileFailure("X10.DAT", ENOSPC, FileOp::Write, "cannot write");
  EXPECT_EQ(full.exitCode, 101);
  EXPECT_EQ(full.message, "X10.DAT: cannot write: No space left on device (error 101)");
  EXPECT_EQ(missing.message.find('\n'), std::string::npos);
}

TEST_F(FilesTest, ReadsLinesWithEitherLineEnd) {
  // The expected lines for each spelling of line ends. In "A\r\r\n" the first CR ends "A" and the
  // second pairs with the LF to end one empty line, giving two lines, not three. A line end at the
  // very end starts no further line, so "A\r" is one line. The NUL case needs explicit lengths, 4
  // bytes in and 3 out, because a plain literal would stop at the NUL.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {}},
      {"lf", "ON\nOFF\n", {"ON", "OFF"}},
      {"crlf", "ON\r\nOFF\r\n", {"ON", "OFF"}},
      {"mixed", "A\r\nB\nC", {"A", "B", "C"}},
      {"last line without end", "A\nB", {"A", "B"}},
      {"only a line end", "\n", {""}},
      {"empty lines", "\r\n\r\nX\r\n", {"", "", "X"}},
      {"a CR, then CR LF", "A\r\r\n", {"A", ""}},
      {"a lone CR ends a line", "A\rB\rC", {"A", "B", "C"}},
      {"trailing CR without LF", "A\r", {"A"}},
      {"a NUL byte", std::string("A\0B\n", 4), {std::string("A\0B", 3)}},
  };
  for (const auto& c : cases) {
    Put("in.txt", c.bytes);
    // From the file, and from the same bytes held in memory.
    TextReader fromFile, fromText;
    ASSERT_TRUE(fromFile.Open(dir_ + "in.txt"));
    fromText.OpenText(c.bytes, "in.txt");
    for (TextReader* reader : {&fromFile, &fromText}) {
      std::vector<std::string> lines;
      std::string line;
      while (reader->ReadLine(line)) lines.push_back(line);
      EXPECT_EQ(lines, c.lines) << c.name;
      EXPECT_TRUE(reader->AtEnd()) << c.name;
      // Reading past the end must go on returning false instead of yielding an extra empty line.
      EXPECT_FALSE(reader->ReadLine(line)) << c.name;
    }
  }
}

TEST_F(FilesTest, ARewoundReaderReadsTheSameFileAgain) {
  Put("in.txt", "one\ntwo");
  TextReader fromFile, fromText;
  ASSERT_TRUE(fromFile.Open(dir_ + "in.txt"));
  fromText.OpenText("one\ntwo", "in.txt");
  // Another file takes the name meanwhile: the reader still reads the one it opened.
  Put("in.txt.new", "three\n");
  // The rename changes only what the name refers to. The open stream keeps the first file alive,
  // so a Rewind that opened the path again would read "three" and fail here.
  ASSERT_EQ(std::rename((dir_ + "in.txt.new").c_str(), (dir_ + "in.txt").c_str()), 0);
  for (TextReader* reader : {&fromFile, &fromText}) {
    std::string line;
    // The second pass starts from a reader that has already met the end, so it shows that Rewind
    // clears that state as well as the position.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> lines;
      while (reader->ReadLine(line)) lines.push_back(line);
      EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"})) << pass;
      EXPECT_TRUE(reader->AtEnd());
      reader->Rewind();
    }
  }
}

// A pid that no process has: a child's, once it has been waited for.
pid_t DeadPid() {
  const pid_t child = fork();
  // _exit leaves the child without running the parent's exit handlers or flushing its copied
  // output buffers a second time.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child remains as a zombie and its pid still counts as in use.
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(FilesTest, ATemporaryFileNamesItsProgramAndPid) {
  TextWriter out;
  ASSERT_TRUE(out.Create(dir_ + "list.txt"));
  std::vector<std::string> names;
  // The writer is still open, so the directory holds the temporary file alone; list.txt itself
  // appears only with Close.
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  ASSERT_EQ(names.size(), 1u);
  const std::string prefix = "list.txt.files_test-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(names[0].substr(0, prefix.size()), prefix) << names[0];
  // After the prefix come 8 random characters and the 4 of ".tmp".
  EXPECT_EQ(names[0].size(), prefix.size() + 8 + 4) << names[0];
  EXPECT_EQ(names[0].substr(names[0].size() - 4), ".tmp") << names[0];
}

TEST_F(FilesTest, WritingAFileRemovesTheTemporaryFilesThatThisProgramLeft) {
  const std::string dead = std::to_string(DeadPid());
  // The parent process is running and is not this one, so its pid stands for another run still at
  // work.
  const std::string live = std::to_string(getppid());
  // One file planted before the sweep: `stays` says whether it must survive. The names differ from
  // a real leftover in one respect each, so a looser match would remove a file that is not ours.
  struct Planted {
    const char* what;
    std::string name;
    bool stays;
    bool old = false;  // last written two days ago
  } planted[] = {
      {"ours, its run killed", "X10.DAT.files_test-" + dead + "-a8Zq0c1X.tmp", false},
      {"ours, of another target", "map.txt.files_test-" + dead + "-QQQQ0000.tmp", false},
      {"ours, its run still going", "X10.DAT.files_test-" + live + "-a8Zq0c1X.tmp", true},
      {"ours, a day untouched: its pid is another's now",
       "X10.DAT.files_test-" + live + "-b8Zq0c1X.tmp", false, true},
      {"another program's", "X10.DAT.retrace-" + dead + "-a8Zq0c1X.tmp", true},
      {"a program whose name ends like ours", "X10.DAT.my_files_test-" + dead + "-a8Zq0c1X.tmp",
       true},
      {"without program and pid", "X10.DAT.a8Zq0c1X.tmp", true},
      {"seven letters", "X10.DAT.files_test-" + dead + "-a8Zq0c1.tmp", true},
      {"something after .tmp", "X10.DAT.files_test-" + dead + "-a8Zq0c1X.tmp.bak", true},
      {"no file before the program", ".files_test-" + dead + "-a8Zq0c1X.tmp", true},
      {"a pid that is not a number", "X10.DAT.files_test-1x2-a8Zq0c1X.tmp", true},
  };
  for (const Planted& p : planted) {
    Put(p.name, "partial");
    if (p.old) {
      // Sets access and modification time 172800 seconds back, well past the one day after which a
      // living pid no longer protects a file.
      const timespec times[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + p.name).c_str(), times, 0), 0);
    }
  }
  // Named like ours, but a directory and a link: not files to remove.
  const std::string directory = "dir.files_test-" + dead + "-a8Zq0c1X.tmp";
  const std::string link = "link.files_test-" + dead + "-a8Zq0c1X.tmp";
  ASSERT_TRUE(fs::create_directory(dir_ + directory));
  // The link's target X10.DAT does not exist. The check below therefore asks is_symlink, as exists
  // would follow the link and report false even with the link still there.
  ASSERT_EQ(symlink("X10.DAT", (dir_ + link).c_str()), 0);

  TextWriter out;
  // The sweep happens in Create and covers the whole directory, so leftovers of X10.DAT and
  // map.txt go although list.txt is the target.
  ASSERT_TRUE(out.Create(dir_ + "list.txt"));
  out.WriteLine("new");
  out.Close();
  for (const Planted& p : planted) EXPECT_EQ(fs::exists(dir_ + p.name), p.stays) << p.what;
  EXPECT_TRUE(fs::is_directory(dir_ + directory));
  EXPECT_TRUE(fs::is_symlink(dir_ + link));
  EXPECT_EQ(Get("list.txt"), "new\n");
}

TEST_F(FilesTest, CutsLongLinesAndSkipsTheirRest) {
  const std::string longLine(100000, 'x');
  Put("long.txt", longLine + "\r\nshort");
  TextReader reader;
  ASSERT_TRUE(reader.Open(dir_ + "long.txt"));
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  // Of the 100000 bytes the first 1024 are kept. The other 98976 and the CR LF must be consumed
  // too, or the next ReadLine would return more of the x's instead of "short".
  EXPECT_EQ(line, std::string(MaxReadLine, 'x'));
  // The capacity shows that the rest was never gathered in memory and then cut; the factor 2
  // leaves room for a string that grows by doubling.
  EXPECT_LE(line.capacity(), 2 * MaxReadLine);
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "short");
}

TEST_F(FilesTest, ReadsBinaryBytesAsTheyAre) {
  // The length is given because of the NUL in the middle. ReadByte must leave CR LF as two bytes,
  // unlike ReadLine.
  const std::string bytes("\r\n\0\xff\x1a", 5);
  Put("bin", bytes);
  TextReader reader;
  ASSERT_TRUE(reader.Open(dir_ + "bin"));
  std::string got;
  // Asked before the first read, AtEnd must not use up a byte; the comparison below would miss it.
  EXPECT_FALSE(reader.AtEnd());
  unsigned char byte;
  while (reader.ReadByte(byte)) got.push_back(static_cast<char>(byte));
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(reader.AtEnd());
}

TEST_F(FilesTest, AMovedReaderGoesOnWhereItWas) {
  Put("in.txt", "one\ntwo\n");
  TextReader first;
  ASSERT_TRUE(first.Open(dir_ + "in.txt"));
  std::string line;
  ASSERT_TRUE(first.ReadLine(line));
  TextReader second(std::move(first));
  // The source gives up its stream, so two readers never close the same one.
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.ReadLine(line));
  EXPECT_EQ(line, "two");
  EXPECT_EQ(second.Path(), dir_ + "in.txt");
  TextReader third;
  third = std::move(second);
  // Both lines were read before the assignment, so false here means that the position moved along
  // with the stream.
  EXPECT_FALSE(third.ReadLine(line));

  // A reader of bytes in memory keeps them through a move (a short text, held in place by
  // a string of its own, would otherwise move away from under it).
  TextReader text;
  text.OpenText("a\nb\n", "X10.DAT");
  ASSERT_TRUE(text.ReadLine(line));
  TextReader movedText(std::move(text));
  ASSERT_TRUE(movedText.ReadLine(line));
  EXPECT_EQ(line, "b");
  EXPECT_EQ(movedText.Path(), "X10.DAT");
  EXPECT_FALSE(movedText.ReadLine(line));
}

TEST_F(FilesTest, WritesExactBytesAndReplacesAnOldFile) {
  Put("out.txt", "an older and longer content");
  {
    TextWriter writer;
    ASSERT_TRUE(writer.Create(dir_ + "out.txt"));
    writer.WriteLine("A");
    // The CR LF passes through unchanged, while WriteLine adds a bare LF. The old content is
    // longer than the new, so writing over it in place would leave a visible tail.
    writer.Write("B\r\n");
    writer.Close();
    EXPECT_FALSE(writer.IsOpen());
  }
  EXPECT_EQ(Get("out.txt"), "A\nB\r\n");
}

TEST_F(FilesTest, AnUnclosedWriterLeavesTheOldFileAndNoTemporary) {
  Put("out.txt", "old");
  {
    TextWriter writer;
    ASSERT_TRUE(writer.Create(dir_ + "out.txt"));
    writer.Write(std::string(100000, 'k'));
    EXPECT_EQ(Get("out.txt"), "old");  // nothing shows before Close
  }
  EXPECT_EQ(Get("out.txt"), "old");
  // The destructor ran at the end of the block; the one entry left is out.txt, so the temporary
  // file is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator{}),
            1);
}

TEST_F(FilesTest, ALinkStaysALinkAndItsFileIsReplaced) {
  Put("real.txt", "old");
  ASSERT_EQ(symlink("real.txt", (dir_ + "link.txt").c_str()), 0);
  TextWriter writer;
  // The link's target is relative and must be resolved from the link's directory, not the current
  // one. This call also takes the durable way through Close.
  ASSERT_TRUE(writer.Create(dir_ + "link.txt", nullptr, true));
  writer.Write("new");
  writer.Close();
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "link.txt"));
  EXPECT_EQ(Get("real.txt"), "new");
}

TEST_F(FilesTest, AReadOnlyFileIsNotReplacedEvenByRoot) {
  Put("ro.txt", "old");
  chmod((dir_ + "ro.txt").c_str(), 0444);
  // A rename needs write permission only on the directory, and root passes permission checks
  // anyway, so the refusal has to come from an explicit look at the file's mode.
  EXPECT_EQ(CreateError(dir_ + "ro.txt"), EACCES);
  EXPECT_EQ(Get("ro.txt"), "old");
}

TEST_F(FilesTest, APlantedLinkAtAnOldTemporaryNameIsNotFollowed) {
  Put("victim.txt", "keep");
  // The link sits at the fixed name "out.txt.tmp". A writer that opened this name and followed the
  // link would overwrite victim.txt.
  ASSERT_EQ(symlink((dir_ + "victim.txt").c_str(), (dir_ + "out.txt.tmp").c_str()), 0);
  TextWriter writer;
  ASSERT_TRUE(writer.Create(dir_ + "out.txt"));
  writer.Write("new");
  writer.Close();
  EXPECT_EQ(Get("victim.txt"), "keep");
  EXPECT_EQ(Get("out.txt"), "new");
}

TEST_F(FilesTest, NothingButARegularFileIsReadAndNothingBlocks) {
  const std::string fifo = dir_ + "fifo";
  // An ordinary open for reading waits until a FIFO has a writer. There is none here, so a
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir_ + "socket";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and the last byte is left out of the copy, so the path stays
  // terminated even when it is cut.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string loop = dir_ + "loop";
  // A link that points at itself, the shortest chain without end.
  ASSERT_EQ(symlink("loop", loop.c_str()), 0);
  ASSERT_EQ(mkdir((dir_ + "directory").c_str(), 0700), 0);
  // A link of the user's own to a directory, too.
  ASSERT_EQ(symlink("directory", (dir_ + "to-directory").c_str()), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), socketPath, loop,
                                  dir_ + "directory", dir_ + "to-directory"}) {
    // These paths are refused by an exception, not by false, so OpenError cannot be used.
    // ADD_FAILURE instead of FAIL lets the remaining paths be tried.
    TextReader reader;
    try {
      reader.Open(path);
      ADD_FAILURE() << path << " was opened";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode, 100) << path;
      EXPECT_NE(end.message.find("not a regular file"), std::string::npos) << end.message;
    }
  }
  close(listener);
  // Written over, links without end are no file either.
  EXPECT_EQ(CreateError(loop), ELOOP);
  EXPECT_THROW(RequireRegularFileIfThere(loop), RunEnd);
  EXPECT_THROW(RequireRegularFileIfThere(dir_ + "directory"), RunEnd);
  // A missing file passes, since a writer may be about to create it.
  EXPECT_NO_THROW(RequireRegularFileIfThere(dir_ + "missing"));
}

// What another user planted: a link is never followed, a file in a directory that others
// can write is not taken; the user's and root's own are. Needs root to make files another
// user owns.
class PlantedFilesTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // A skip in SetUp keeps the test body from running, but TearDown still removes the directory.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  }
  void GiveAway(const std::string& name) {
    // lchown changes a link itself, where chown would change the file it points at.
    ASSERT_EQ(lchown((dir_ + name).c_str(), Nobody, Nobody), 0) << name;
  }
  // Serves as user and group id. The tests run as root, so it only has to differ from 0.
  static constexpr uid_t Nobody = 65534;
};

TEST_F(PlantedFilesTest, ALinkOfAnotherUserIsNeverFollowed) {
  Put("victim.txt", "keep");
  ASSERT_EQ(symlink("victim.txt", (dir_ + "X10.DAT").c_str()), 0);
  GiveAway("X10.DAT");
  TextReader reader;
  try {
    // The directory is still private to the running user. A link's owner counts even there, unlike
    // a plain file's owner, which matters only in a directory that others can write.
    reader.Open(dir_ + "X10.DAT");
    ADD_FAILURE() << "the link was followed";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 5);
    EXPECT_NE(end.message.find("link of another user"), std::string::npos) << end.message;
  }
  EXPECT_FALSE(Takeable(dir_ + "X10.DAT"));
  // Written over, the link itself is replaced and its target stays as it was.
  TextWriter writer;
  ASSERT_TRUE(writer.Create(dir_ + "X10.DAT"));
  writer.Write("new");
  writer.Close();
  EXPECT_FALSE(fs::is_symlink(dir_ + "X10.DAT"));
  EXPECT_EQ(Get("X10.DAT"), "new");
  EXPECT_EQ(Get("victim.txt"), "keep");
}

TEST_F(PlantedFilesTest, AFileOfAnotherUserIsTakenOnlyWhereOthersCannotWrite) {
  Put("X10.PGM", "planted");
  GiveAway("X10.PGM");
  Put("Kestrel.INI", "mine");
  // A directory of the user's own: whatever is in it was put there by someone trusted.
  EXPECT_TRUE(Takeable(dir_ + "X10.PGM"));
  TextReader reader;
  EXPECT_TRUE(reader.Open(dir_ + "X10.PGM"));
  reader.Close();
  // Writable by everyone with the sticky bit, and writable by the group only: either one makes the
  // directory shared, so the owner of the file decides.
  for (const mode_t shared : {01777, 0775}) {
    ASSERT_EQ(chmod(dir_.c_str(), shared), 0);
    EXPECT_FALSE(Takeable(dir_ + "X10.PGM")) << std::oct << shared;
    EXPECT_TRUE(Takeable(dir_ + "Kestrel.INI")) << std::oct << shared;
    try {
      reader.Open(dir_ + "X10.PGM");
      ADD_FAILURE() << "the planted file was read";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode, 5);
      EXPECT_NE(end.message.find("belongs to another user"), std::string::npos) << end.message;
    }
    EXPECT_TRUE(reader.Open(dir_ + "Kestrel.INI"));
    reader.Close();
  }
}

TEST_F(PlantedFilesTest, AReplacedFileOfAnotherUserDoesNotLendItsModeToTheNewOne) {
  Put("X10.DAT", "planted");
  // Set explicitly, because the umask would normally have removed the write permission for others
  // when Put created the file.
  ASSERT_EQ(chmod((dir_ + "X10.DAT").c_str(), 0666), 0);
  GiveAway("X10.DAT");
  TextWriter writer;
  ASSERT_TRUE(writer.Create(dir_ + "X10.DAT"));
  writer.Write("new");
  writer.Close();
  struct stat info {};
  ASSERT_EQ(stat((dir_ + "X10.DAT").c_str(), &info), 0);
  // The new file belongs to the writer, and the 0666 of the old one must not be carried over, or
  // others could change what was just written.
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(info.st_mode & S_IWOTH, 0u);
}

TEST_F(FilesTest, AFailedWriteIsReportedNotSwallowed) {
  TextWriter writer;
  // /dev/full opens normally and fails every write with ENOSPC. Being a device, it is written
  // directly, without a temporary file.
  ASSERT_TRUE(writer.Create("/dev/full"));
  try {
    // The failure may surface in either call, depending on when the bytes reach the device, so
    // both stand inside the try.
    writer.Write("bytes that cannot land");
    writer.Close();
    FAIL() << "no failure reported";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 101);
    EXPECT_NE(end.message.find("/dev/full"), std::string::npos);
    EXPECT_NE(end.message.find(std::strerror(ENOSPC)), std::string::npos);
  }
  // A failed write also closes the writer, so the caller has nothing left to clean up.
  EXPECT_FALSE(writer.IsOpen());
  // Writing to a writer that is not open is a failure too, not a silent loss.
  EXPECT_THROW(writer.Write("x"), RunEnd);
}

TEST_F(FilesTest, CreatesTheConfigurationDirectoryButNoOther) {
  setenv("XDG_CONFIG_HOME", (dir_ + "config").c_str(), 1);
  // Makes sure that the path used below really lies in the configuration directory. Neither config
  // nor config/kestrel exists yet, so Create has to make both levels.
  ASSERT_EQ(ConfigDirectory(), dir_ + "config/kestrel/");
  TextWriter writer;
  ASSERT_TRUE(writer.Create(dir_ + "config/kestrel/Kestrel.INI"));
  writer.Write("[Kestrel]\n");
  writer.Close();
  EXPECT_EQ(Get("config/kestrel/Kestrel.INI"), "[Kestrel]\n");

  EXPECT_EQ(CreateError(dir_ + "other/Kestrel.INI"), ENOENT);
  // The failed Create must not leave a directory behind.
  EXPECT_FALSE(DirectoryExists(dir_ + "other"));
}

TEST_F(FilesTest, TellsFilesFromDirectories) {
  Put("Kestrel.BAK", "x");
  EXPECT_FALSE(FileExists(dir_ + "Kestrel.INI"));
  EXPECT_TRUE(FileExists(dir_ + "Kestrel.BAK"));
  EXPECT_TRUE(RegularFile(dir_ + "Kestrel.BAK"));
  // dir_ exists, but FileExists answers false for a directory, so true means there is something
  // there that is not one.
  EXPECT_FALSE(FileExists(dir_));
  EXPECT_FALSE(RegularFile(dir_));
  EXPECT_TRUE(DirectoryExists(dir_));
  EXPECT_FALSE(DirectoryExists(dir_ + "Kestrel.BAK"));
}

}  // namespace
}  // namespace kestrel::platform
