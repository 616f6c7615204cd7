/*
 * Checks the module file's writer against exact bytes and its reader against files made by the
 * writer or by hand. Each test works on a file in its own temporary directory, which the fixture
 * creates and removes. Expected records are put together here with literal index bytes, so a
 * mistake in the writer's arithmetic cannot hide in the expectation.
 */
#include "cp290/module_file.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

class ModuleFile : public testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
    char dir[] = "/tmp/kestrel_modfile_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    path = std::string(dir) + "/X10.DAT";
    directory = dir;
  }
  void TearDown() override {
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(directory.c_str());
  }
  std::string Contents() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const std::string& bytes) const {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string path, directory;
};

// The last three bytes are added one by one: a zero inside a literal would end the string early.
const std::string Empty = std::string("\r\n\r\n\r\n") + '\x00' + '\x00' + '\xFF';

std::string RecordBytes(const std::string& description, const std::string& name,
                        const std::string& unitLine, char b1, char b2) {
  return description + "\r\n" + name + "\r\n" + unitLine + "\r\n" + b1 + b2 + '\xFF';
}

TEST_F(ModuleFile, NoModulesGive256EmptyRecords) {
  int count = 0;
  {
    // The inner block closes the writer before Contents reads the file, so that nothing is left
    // unwritten.
    platform::TextWriter file;
    ASSERT_TRUE(file.Create(path));
    BeginModuleFile(file, count);
    EXPECT_EQ(count, 1);
    FinishModuleFile(file, count);
    file.Close();
  }
  EXPECT_EQ(count, 256);
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += Empty;
  EXPECT_EQ(Contents(), expected);
}

TEST_F(ModuleFile, RecordsByteForByte) {
  int count = 0;
  {
    platform::TextWriter file;
    ASSERT_TRUE(file.Create(path));
    BeginModuleFile(file, count);
    WriteModuleRecord(file, count, "HALL", "UPSTAIRS HALL", 'B', 3);
    WriteModuleRecord(file, count, "X", "Y", 'C', 12);
    WriteModuleRecord(file, count, "LAST", "", 'P', 16);
    EXPECT_EQ(count, 4);
    FinishModuleFile(file, count);
    file.Close();
  }
  std::string expected = Empty;
  // The index bytes by hand: B3 is 18, so 4 * 18 = 0x48; C12 is 43, so 172 = 0xAC; P16 is 255, so
  // 1020 % 256 = 0xFC, with 16 + 4 * 3 = 0x1C as the second byte.
  expected += RecordBytes("UPSTAIRS HALL", "HALL", "B  3", '\x48', '\x10');
  expected += RecordBytes("Y", "X", "C 12", '\xAC', '\x10');
  expected += RecordBytes("", "LAST", "P 16", '\xFC', '\x1C');
  // Starts at 4 for the header and the three modules already expected.
  for (int i = 4; i < 256; ++i) expected += Empty;
  EXPECT_EQ(Contents(), expected);
}

TEST_F(ModuleFile, FullFileGetsOneMoreEmptyRecord) {
  int count = 0;
  {
    platform::TextWriter file;
    ASSERT_TRUE(file.Create(path));
    BeginModuleFile(file, count);
    // Together with the header these make 256 records, so the file is full before FinishModuleFile
    // runs. The last, i = 254, is P15.
    for (int i = 0; i < 255; ++i)
      WriteModuleRecord(file, count, "N", "D", 'A' + i / 16, i % 16 + 1);
    FinishModuleFile(file, count);
    file.Close();
  }
  EXPECT_EQ(count, 257);
  const std::string contents = Contents();
  const std::string last = RecordBytes("D", "N", "P 15", '\xF8', '\x1C');
  EXPECT_EQ(contents.substr(contents.size() - Empty.size() - last.size()), last + Empty);
}

TEST_F(ModuleFile, ReaderRoundTripsAndKeepsTheLaterName) {
  int count = 0;
  {
    platform::TextWriter file;
    ASSERT_TRUE(file.Create(path));
    BeginModuleFile(file, count);
    WriteModuleRecord(file, count, "HALL", "UPSTAIRS HALL", 'B', 3);
    WriteModuleRecord(file, count, "OLD", "FIRST", 'A', 1);
    WriteModuleRecord(file, count, "NEW", "SECOND", 'A', 1);
    WriteModuleRecord(file, count, "LAST", "", 'P', 16);
    FinishModuleFile(file, count);
    file.Close();
  }
  std::array<std::string, 256> names;
  // The filler shows which entries the reader leaves alone: A2 has no record, and the empty
  // records must not touch it.
  names.fill("default");
  platform::TextReader reader;
  ASSERT_TRUE(reader.Open(path));
  ReadModuleFile(reader, names);
  EXPECT_EQ(names[18], "HALL:UPSTAIRS HALL");
  EXPECT_EQ(names[0], "NEW:SECOND");
  EXPECT_EQ(names[255], "LAST:");
  EXPECT_EQ(names[1], "default");
}

TEST_F(ModuleFile, ReaderSkipsEmptyMarkedRecordsBadIndexesAndCutOffRecords) {
  std::string bytes;
  bytes += RecordBytes("TEXT", "IGNORED", "A  1", '\x00', '\x00');  // empty despite its text
  // The bytes 4 and 64 give (64 - 16) / 4 * 64 + 1 = 769, which the reader must skip rather than
  // use as an index.
  bytes += RecordBytes("D", "N", "A  2", '\x04', '\x40');           // index far above 255
  bytes += RecordBytes(std::string(100, 'D'), "N", "A  3", '\x08', '\x10');
  // Its one byte would point to entry 3, but two more are due, so the whole record is dropped.
  bytes += "CUT\r\nOFF\r\nA  4\r\n\x0C";  // its bytes never arrive
  WriteFile(bytes);
  std::array<std::string, 256> names;
  platform::TextReader reader;
  ASSERT_TRUE(reader.Open(path));
  ReadModuleFile(reader, names);
  EXPECT_EQ(names[0], "");
  EXPECT_EQ(names[1], "");
  // The name and colon take 2 of the 80 characters, leaving 78 of the 100 D's.
  EXPECT_EQ(names[2], "N:" + std::string(78, 'D'));
  EXPECT_EQ(names[3], "");
}

// A file saved by a Windows editor starts with a byte-order mark: the first record's
// description does not carry it.
TEST_F(ModuleFile, ReaderDropsAByteOrderMarkBeforeTheFirstRecord) {
  WriteFile("\xEF\xBB\xBF" + RecordBytes("FRONT LIGHT", "PORCH", "C  3", '\x88', '\x10'));
  std::array<std::string, 256> names;
  platform::TextReader reader;
  ASSERT_TRUE(reader.Open(path));
  ReadModuleFile(reader, names);
  // C3 is 2 * 16 + 2 = 34, and 4 * 34 is the 0x88 above. A mark left in place would show after the
  // colon, since the description is the record's first line.
  EXPECT_EQ(names[34], "PORCH:FRONT LIGHT");
}

}  // namespace
}  // namespace kestrel
