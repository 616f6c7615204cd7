/*
 * Runs the whole retrace program against a temporary directory, with a scripted keyboard, a
 * recording console and an upload function in place of a serial port. Each test prepares the files
 * and keys, calls Run, and then looks at the exit code or the thrown RunEnd, the console text and
 * GENX10.PGM. The main concern is the output file: a completed run replaces it, and any other way
 * out tried here leaves the old content and no temporary file.
 */
#include "retrace/retrace.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cp290/module_file.h"
#include "platform/files.h"
#include "platform/run_end.h"

namespace kestrel::retrace {
namespace {

namespace fs = std::filesystem;

// Differs from anything the test uploads produce, so a comparison shows whether the file was
// replaced.
const char* const OldSource = "HALL:OLD SOURCE #B3\n    On @ 0700   Daily\n";

// An A1 event at 7:30 daily and a B3 event at 22:00 on weekdays.
const TimerEvent A1On = TimerEvent::FromBytes({0x88, 127, 7, 30, 0x80, 0x00, 0x60, 0x02});
// Unit byte 0x20 is the high half of mask 0x2000, which is unit 3; day value 31 sets bits 0 to 4,
// Monday to Friday.
const TimerEvent B3Off = TimerEvent::FromBytes({0x88, 31, 22, 0, 0x20, 0x00, 0xE0, 0x03});

// Run passes the console, keyboard and pacer by reference, so a test can set them up before the
// run and inspect them afterwards.
class RetraceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/retrace-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Output() const { return dir + "/GENX10.PGM"; }

  // Reads in binary so that line ends are compared exactly. A file that cannot be opened reads as
  // an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // the run starts.
  void WriteOld() const { std::ofstream(Output(), std::ios::binary) << OldSource; }

  // X10.DAT as kestrel writes it, naming A1.
  void WriteModuleFile() const {
    platform::TextWriter file;
    ASSERT_TRUE(file.Create(dir + "/X10.DAT"));
    int count = 0;
    // The same count goes through all three calls: begin, one call per record, finish.
    BeginModuleFile(file, count);
    WriteModuleRecord(file, count, "PORCH", "FRONT LIGHT", 'A', 1);
    FinishModuleFile(file, count);
    file.Close();
  }

  int Run() {
    RetraceEnvironment env{console,
                           keys,
                           pacer,
                           PortLookup{[](int i) {
                                        // Only index 0 is free of a problem. FirstPort keeps its
                                        // default, COM1, so a bare Enter accepts /dev/com1.
                                        PortChoice port;
                                        port.Index = i;
                                        port.Device = "/dev/com" + std::to_string(i + 1);
                                        if (i != 0) port.Problem = "no device";
                                        return port;
                                      },
                                      [](std::uint16_t) {
                                        PortChoice none;
                                        none.Problem = "no device";
                                        return none;
                                      }},
                           [this](const std::string& device, EventTable& table) {
                             // Stays empty unless the upload is reached, which lets a test prove
                             // that a run ended earlier.
                             uploadDevice = device;
                             return upload(table);
                           },
                           dir + "/X10.DAT",
                           dir + "/"};
    return RunRetrace(env);
  }

  // The CP290 of the test: slot 0 A1, slot 1 free, slot 2 B3.
  static UploadResult GoodUpload(EventTable& table) {
    table.Slots[0] = A1On;
    table.Slots[1].reset();
    table.Slots[2] = B3Off;
    for (std::size_t slot = 3; slot < 128; ++slot) table.Slots[slot].reset();
    // The 2 is the last used slot; the two flags say that the checksum matched and that the reply
    // was complete.
    return UploadResult{1, 2, true, true};
  }

  std::string dir;
  platform::RecordingConsole console;
  platform::ScriptedKeyboard keys;
  platform::SilentPacer pacer;
  // Looked up when the run calls it, so a test can replace it at any time before Run.
  std::function<UploadResult(EventTable&)> upload = GoodUpload;
  std::string uploadDevice;
};

TEST_F(RetraceRun, WritesTheSourceWithTheNamesOfTheModuleFile) {
  WriteModuleFile();
  // An old file is there first, so the run has to replace it and not merely create one.
  WriteOld();
  keys.Type("\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(uploadDevice, "/dev/com1");
  // The module file names only A1. B3 keeps its default name, entry 1 * 16 + 3 - 1 = 18.
  EXPECT_EQ(Read(Output()),
            "PORCH:FRONT LIGHT #A1\n"
            "    On @ 0730   Daily\n"
            "Unknown:Unit 18 #B3\n"
            "    Off @ 2200   Weekdays\n");
  EXPECT_EQ(console.Text().find("Unable to find"), std::string::npos);
  EXPECT_FALSE(fs::exists(Output() + ".tmp"));
}

TEST_F(RetraceRun, WithoutModuleFileTheDefaultNamesAreUsed) {
  keys.Type("\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(
      console.Text().find("Unable to find X10.DAT. Proceeding without configuration information\n"),
      std::string::npos);
  EXPECT_EQ(Read(Output()).rfind("Unknown:Unit 0 #A1\n", 0), 0u);
}

TEST_F(RetraceRun, EmptyCp290GivesASourceThatSaysSo) {
  upload = [](EventTable& table) {
    for (auto& slot : table.Slots) slot.reset();
    // A last used slot of -1 is what marks the CP290 as empty. The upload itself succeeds, so a
    // file is still written.
    return UploadResult{0, -1, true, true};
  };
  keys.Type("\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Read(Output()), "{ The CP290 holds no events. }\n");
}

TEST_F(RetraceRun, EveryOtherWayOutLeavesTheOldFileAsItWas) {
  struct Case {
    const char* name;
    std::string keys;
    std::function<UploadResult(EventTable&)> upload;
    const char* message;  // expected on the console, or nullptr
    int code;
  };
  // Esc and end of input stop at the port question and count as a normal exit, code 0. The two
  // failing uploads fill the table with good events first, so only the flag in the result can keep
  // the file from being written.
  const Case cases[] = {
      {"Esc", "\x1b", GoodUpload, nullptr, 0},
      {"end of input", "", GoodUpload, nullptr, 0},
      {"bad checksum", "\r",
       [](EventTable& t) {
         GoodUpload(t);
         return UploadResult{1, 2, false, true};
       },
       "Error uploading CP290\n", Exit::UploadFailed},
      {"short reply", "\r",
       [](EventTable& t) {
         GoodUpload(t);
         return UploadResult{1, 2, true, false};
       },
       "Error uploading CP290\n", Exit::UploadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOld();
    platform::ScriptedKeyboard caseKeys;
    caseKeys.Type(c.keys);
    // The new keyboard also drops keys the previous case left unread.
    keys = std::move(caseKeys);
    // Otherwise the message of an earlier case could satisfy the search below.
    console.ClearText();
    upload = c.upload;
    EXPECT_EQ(Run(), c.code);
    EXPECT_EQ(Read(Output()), OldSource);
    for (const auto& entry : fs::directory_iterator(fs::path(Output()).parent_path())) {
      // For a ".tmp" file the expected value becomes an empty string and the check fails; any
      // other extension is compared with itself and passes.
      EXPECT_EQ(entry.path().extension(),
                entry.path().extension() == ".tmp" ? "" : entry.path().extension())
          << "a temporary file was left: " << entry.path();
    }
    if (c.message != nullptr) {
      EXPECT_NE(console.Text().find(c.message), std::string::npos);
    }
  }
}

TEST_F(RetraceRun, PortThatCannotBeOpenedLeavesTheOldFile) {
  WriteOld();
  // The return type has to be spelled out, because a body that only throws would be deduced as
  // void. The exception passes through RunRetrace after the output file was created but before
  // anything was written to it.
  upload = [](EventTable&) -> UploadResult {
    throw RunEnd{Exit::AccessDenied, "/dev/com1: Permission denied"};
  };
  keys.Type("\r");
  try {
    Run();
    FAIL() << "the run should have ended";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 5);
  }
  EXPECT_EQ(Read(Output()), OldSource);
  EXPECT_FALSE(fs::exists(Output() + ".tmp"));
}

TEST_F(RetraceRun, FileThatCannotBeWrittenEndsWithAFileErrorAndKeepsTheOldOne) {
  // As root every directory is writable, so the failures come from directories standing
  // where the files must go.
  WriteOld();
  // A read-only file is kept, also by root.
  fs::permissions(Output(), fs::perms::owner_read | fs::perms::group_read);
  // This key is never read: creating the output fails before the port question.
  keys.Type("\r");
  try {
    Run();
    FAIL() << "the run should have ended";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 5);
    EXPECT_NE(end.message.find("GENX10.PGM"), std::string::npos);
  }
  EXPECT_EQ(Read(Output()), OldSource);
  EXPECT_TRUE(uploadDevice.empty());  // found out before the CP290 was asked
  // Gives back the write permission taken away above before the second half starts.
  fs::permissions(Output(), fs::perms::owner_all);

  fs::remove(Output());
  // A directory of that name stands in the way of the output file. Only a nonzero exit code is
  // required here, not a particular one.
  fs::create_directory(Output());  // cannot be replaced
  platform::ScriptedKeyboard again;
  again.Type("\r");
  keys = std::move(again);
  try {
    Run();
    FAIL() << "the run should have ended";
  } catch (const RunEnd& end) {
    EXPECT_NE(end.exitCode, 0);
  }
  EXPECT_TRUE(fs::is_directory(Output()));
  EXPECT_FALSE(fs::exists(Output() + ".tmp"));
}

}  // namespace
}  // namespace kestrel::retrace
