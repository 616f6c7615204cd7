#include "retrace/retrace.h"

#include "cp290/module_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/text.h"
#include "retrace/regenerate.h"

namespace kestrel::retrace {
namespace {

// The new source is written here first and renamed over GENX10.PGM once it is complete;
// on every other way out the partial file is removed.
class PendingOutput {
 public:
  PendingOutput(const std::string& directory)
      : finalPath_(directory + OutputFileName), tempPath_(finalPath_ + ".tmp") {
    int err = 0;
    if (!file_.Create(tempPath_, &err))
      throw platform::FileFailure(finalPath_, err, platform::FileOp::Write);
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  ~PendingOutput() {
    if (committed_) return;
    if (file_.IsOpen()) {
      try {
        file_.Close();
      } catch (const RunEnd&) {
        // The file is being thrown away; its close error does not matter.
      }
    }
    platform::DeleteFile(tempPath_);
  }

  void Commit(const std::string& text) {
    file_.Write(text);
    file_.Close();
    platform::RenameFile(tempPath_, finalPath_);
    committed_ = true;
  }

 private:
  std::string finalPath_;
  std::string tempPath_;
  platform::TextWriter file_;
  bool committed_ = false;
};

}  // namespace

std::string LocateModuleFile() {
  const std::string programDirectory = platform::ProgramDirectory();
  if (auto found = platform::FindAlongPath("X10.DAT", programDirectory)) return *found;
  return programDirectory + "X10.DAT";
}

int RunRetrace(RetraceEnvironment& env) {
  platform::Console& screen = env.Screen;
  screen.ClearScreen();
  screen.WriteLine("Retrace " + std::string(platform::KestrelVersion) + " " +
                   std::string(platform::SmallSquare) + " X10 CP290 Schedule Regenerator");

  NameTable names = DefaultNames();
  PendingOutput output(env.OutputDirectory);

  platform::TextReader moduleFile;
  if (moduleFile.Open(env.ModuleFilePath)) {
    ReadModuleFile(moduleFile, names);
    moduleFile.Close();
  } else {
    screen.Write("Unable to find X10.DAT. ");
    screen.WriteLine("Proceeding without configuration information");
  }

  const std::optional<PortAnswer> port =
      AskForPort(screen, env.Keys, env.Speaker, env.Ports, env.FirstPort);
  if (!port) return 0;

  EventTable table;  // every byte 0 until the upload fills it
  const UploadResult upload = env.Upload(port->Device, table);
  if (!upload.ChecksumOk || !upload.Complete) {
    screen.WriteLine("Error uploading CP290");
    return 0;
  }

  output.Commit(RegenerateSchedule(table, upload.LastUsed, names));
  return 0;
}

}  // namespace kestrel::retrace
