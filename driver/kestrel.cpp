#include "driver/kestrel.h"

#include <memory>
#include <optional>

#include "calendar/calendar.h"
#include "calendar/daylight_saving.h"
#include "compiler/compiler.h"
#include "cp290/contact.h"
#include "cp290/module_file.h"
#include "cp290/restore_map.h"
#include "cp290/serial_link.h"
#include "driver/command_line.h"
#include "driver/config/banner.h"
#include "driver/config/config_screen.h"
#include "driver/run.h"
#include "platform/paths.h"
#include "platform/serial.h"

namespace kestrel {

namespace {

// The CP290 of a --check run: it acknowledges everything and holds what the run loaded into
// it, so that a CANCEL finds the events of the same full load, as on a cleared CP290.
class AbsentCp290 : public Cp290Link {
 public:
  AbsentCp290() { ClearEvents(memory_); }

  bool SendFrame(const Frame& frame) override {
    const std::vector<std::uint8_t>& c = frame.Content;
    if (c.size() == 11 && c[0] == 3) {
      const int slot = (c[1] | c[2] << 8) / 8;
      if (slot < 128) {
        const TimerEvent event = TimerEvent::FromBytes(&c[3]);
        if (event.Mode == 0) {
          FreeSlot(memory_, slot);
        } else {
          StoreEvent(memory_, slot, event);
        }
      }
    }
    return true;
  }

  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& reply) override {
    reply.clear();
    if (command == 5) {
      reply.push_back(1);
      std::uint8_t sum = 0;
      for (int slot = 0; slot < 128; ++slot) {
        if (SlotFree(memory_, slot)) {
          reply.push_back(0xFF);
          continue;
        }
        for (std::uint8_t b : memory_.Slots[static_cast<std::size_t>(slot)]) {
          reply.push_back(b);
          sum = static_cast<std::uint8_t>(sum + b);
        }
      }
      reply.push_back(sum);
    } else {
      reply = {1, 0, 0, 0, 0, 0};
    }
    return reply.size() == expectedLength;
  }

 private:
  EventTable memory_;
};

// Opens the schedule source, or ends the run with exit code 6.
void OpenSource(Run& run, platform::TextReader& reader) {
  if (!platform::HasDirectoryPart(run.SourceFileName)) {
    run.SourceFileName = run.HomeDirectory + run.SourceFileName;
  }
  if (!reader.Open(run.SourceFileName)) throw RunEnd{6, "Unable to find " + run.SourceFileName};
}

// Loads the first line of the source; a source with no line that is not blank ends the
// run with exit code 8.
void PrimeTokenizer(Run& run) {
  std::string text;
  if (run.Options.Immediate) {
    run.Tok.LineBuffer = run.ImmediateText;
    run.Tok.LineEcho = run.ImmediateText.substr(0, run.ImmediateText.size() - 1);
    run.Tok.NextToken(text);
    run.Tok.NextToken(text);
    return;
  }
  int kind = run.Tok.NextToken(text);
  // A source of blank lines only is announced by an empty line; it holds nothing to compile.
  if (kind == EndOfLine && run.Tok.LineBuffer.empty()) kind = run.Tok.NextToken(text);
  if (kind != EndOfLine) {
    // A last message: below everything on the screen, where the clock setting left the
    // cursor on the status line, and so also in redirected output.
    run.Screen.MoveBelowOutput();
    run.Screen.WriteLine("Configuration failure: EndofLine");
    run.Screen.WriteLine("Token=" + std::to_string(kind) + " " + text);
    run.Screen.WriteLine(run.Tok.LineBuffer);
    throw RunEnd{8, ""};
  }
}

void StatusLine(Run& run, std::string_view text) {
  run.Screen.GotoXY(5, 6);
  run.Screen.ClearEol();
  run.Screen.WriteLine(text);
}

int MainSequence(Run& run, const std::vector<std::string>& words, bool check) {
  RunOptions& options = run.Options;
  run.StatusText.clear();
  ShowBanner(run.Screen);

  // Tables and files.
  options = RunOptions{};
  run.SynchronizeTime = false;
  run.Tok.LineEcho.clear();
  run.Tok.LineNumber = 0;
  run.ProgramDirectory = platform::ProgramDirectory();
  run.ConfigFile.Init(run.ProgramDirectory + "Kestrel.INI");
  std::vector<std::string> settingWarnings;
  LoadSettings(run.Config, run.SynchronizeTime, run.ConfigFile, &settingWarnings);
  for (const std::string& warning : settingWarnings) run.Screen.WriteLine(warning);
  ClearEvents(run.Events);
  run.CommandWords.clear();
  ClearModules(run.Modules);
  if (auto found = platform::FindAlongPath("X10.DAT", run.ProgramDirectory)) {
    run.ModuleFilePath = *found;
    run.HomeDirectory = platform::DirectoryPart(*found);
  } else {
    run.HomeDirectory = run.ProgramDirectory;
    run.ModuleFilePath = run.HomeDirectory + "X10.DAT";
  }
  run.SourceFileName = "X10.PGM";

  ReadCommandLine(run, words, !check);
  if (check) {
    // A check writes no file: the listing and the map go to the screen.
    options.Listing = true;
    options.ListingToFile = false;
    options.MapToFile = false;
  }

  if (run.ConfigFile.ShowConfiguration && !check) {
    ConfigurationScreen(run);
    run.Tok.LineBuffer.clear();
    run.Tok.LineEcho.clear();
    ShowBanner(run.Screen);
  }

  ReadClock(run.PcClock, run.Today);
  if (run.Config.DaylightSavingsTime) {
    if (auto warning = ZoneOffsetWarning(run.Config.DaylightSavingsRule, run.Config.TimeZone,
                                         run.Today.Year, run.Today.Month, run.Today.Day)) {
      run.Screen.WriteLine(*warning);
    }
  }

  platform::SerialPort port;
  std::unique_ptr<Cp290Link> link;
  if (check) {
    link = std::make_unique<AbsentCp290>();
  } else {
    StatusLine(run, "Establishing contact with the CP290");
    link = ContactCP290(run, port);
  }
  run.Link = link.get();

  platform::TextReader source;
  FileLineSource lines(source);
  if (!options.Immediate) {
    OpenSource(run, source);
    run.Tok.Source = &lines;
    if (!options.AddMode && !check) {
      int err = 0;
      if (!run.ModuleFile.Create(run.ModuleFilePath, &err)) {
        throw RunEnd{7, "Unable to open " + run.ModuleFilePath};
      }
      BeginModuleFile(run.ModuleFile, run.ModuleRecordCount);
      SetBaseHouseCode(run);
    }
    if (!check) SetCP290Clock(run);
    ReadClock(run.PcClock, run.Today);
  }

  SetSunTimes(run.Today, run.Config);
  PrimeTokenizer(run);

  run.Screen.GotoXY(1, 8);
  while (CompileModuleSection(run)) {
  }

  if (options.ListingToFile) run.ListingFile.Close();
  if (!options.Listing || options.ListingToFile) run.Screen.WriteLine();
  if (!options.Immediate) {
    run.Screen.WriteLine(std::to_string(run.Events.NextSlot + 1) + " Events used");
  }
  if (options.RestoreWanted) PowerFailRestore(run);
  if (!options.Immediate && !options.AddMode && run.ModuleFile.IsOpen()) {
    FinishModuleFile(run.ModuleFile, run.ModuleRecordCount);
    run.ModuleFile.Close();
  }
  port.Close();
  run.Link = nullptr;
  if (options.MapWanted) ModuleMap(run);
  // The shell's prompt comes on a line of its own (an immediate statement's listing ends
  // without a line end).
  run.Screen.MoveBelowOutput();
  return 0;
}

}  // namespace

int KestrelMain(const std::vector<std::string>& words) {
  const EarlyOptions early = ReadEarlyOptions(words);
  if (early.Help) {
    std::fputs(KestrelUsage, stdout);
    return 0;
  }
  if (early.Version) {
    std::puts("kestrel 2.1");
    return 0;
  }
  if (!early.Error.empty()) throw RunEnd{1, early.Error};
  if (early.At && !early.Check) throw RunEnd{1, "--at works only with --check"};

  auto console = platform::MakeStdoutConsole();
  auto keyboard = platform::MakeStdinKeyboard();
  auto sound = platform::MakeTerminalSound();
  std::unique_ptr<platform::Clock> clock;
  if (early.At) {
    clock = std::make_unique<platform::FixedClock>(*early.At);
  } else {
    clock = platform::MakeSystemClock();
  }
  Run run(*console, *keyboard, *sound, *clock);
  try {
    const int code = MainSequence(run, words, early.Check);
    console->Flush();
    return code;
  } catch (const RunEnd& end) {
    if (!end.message.empty()) {
      console->MoveBelowOutput();
      console->WriteLine(end.message);
    }
    console->Flush();
    return end.exitCode;
  }
}

}  // namespace kestrel
