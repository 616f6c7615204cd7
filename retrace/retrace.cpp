#include "retrace/retrace.h"

#include "cp290/module_file.h"
#include "cp290/upload.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/text.h"
#include "retrace/regenerate.h"

namespace kestrel::retrace {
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
  // Created first, so that a directory where nothing can be written ends the run before
  // the port question; it replaces GENX10.PGM only once it is complete.
  const std::string outputPath = env.OutputDirectory + OutputFileName;
  platform::TextWriter output;
  int err = 0;
  if (!output.Create(outputPath, &err)) {
    throw platform::FileFailure(outputPath, err, platform::FileOp::Write);
  }

  platform::TextReader moduleFile;
  if (moduleFile.Open(env.ModuleFilePath)) {
    ReadModuleFile(moduleFile, names);
    moduleFile.Close();
  } else {
    screen.Write("Unable to find X10.DAT. ");
    screen.WriteLine("Proceeding without configuration information");
  }

  const std::optional<PortAnswer> port =
      AskForPort(screen, env.Keys, env.Pacer, env.Ports, env.FirstPort);
  if (!port) return 0;

  EventTable table;  // every slot free until the upload fills it
  const UploadResult upload = env.Upload(port->Device, table);
  if (!upload.ChecksumOk || !upload.Complete) {
    screen.WriteLine("Error uploading CP290");
    return Exit::UploadFailed;
  }

  output.Write(RegenerateSchedule(table, upload.LastUsed, names));
  output.Close();
  return 0;
}

}  // namespace kestrel::retrace
