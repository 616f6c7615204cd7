// Feeds arbitrary bytes to the compiler, as a schedule source and as an "/S" statement.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/lexer/string_source.h"
#include "platform/run_end.h"
#include "platform/text.h"

namespace {

using namespace kestrel;

// Acknowledges everything; uploads a CP290 with a few events so that CANCEL and /A have
// something to find.
class Link : public Cp290Link {
 public:
  bool SendFrame(const Frame&) override { return true; }
  bool RequestReply(std::uint8_t, std::size_t, std::vector<std::uint8_t>& reply) override {
    reply = {0};
    const std::uint8_t event[8] = {0x88, 0x7F, 19, 0, 0x80, 0x00, 0x60, 0x02};
    std::uint8_t sum = 0;
    for (int slot = 0; slot < 128; ++slot) {
      if (slot % 3 == 0) {
        for (std::uint8_t b : event) {
          reply.push_back(b);
          sum = static_cast<std::uint8_t>(sum + b);
        }
      } else {
        reply.push_back(0xFF);
      }
    }
    reply.push_back(sum);
    return false;
  }
};

void Compile(Run& run) {
  try {
    while (CompileModuleSection(run)) {
    }
  } catch (const RunEnd&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  platform::RecordingConsole console;
  platform::ScriptedKeyboard keys;
  platform::SilentSound sound;
  platform::FixedClock clock{platform::LocalTime{1994, 12, 21, 3, 20, 0, 0, 0}};
  Run run(console, keys, sound, clock);
  ClearEvents(run.Events);
  ClearModules(run.Modules);
  ReadClock(clock, run.Today);
  run.Today.Sunrise = 6.8;
  run.Today.Sunset = 17.2;
  run.CommandWords = {"VACATION", "A"};
  Link link;
  run.Link = &link;
  run.Random.seed(flags);
  run.Options.Listing = flags & 1;
  run.Options.AddMode = flags & 2;
  run.Options.RestoreWanted = flags & 4;
  run.Options.NoTransmit = flags & 8;

  if (flags & 16) {
    // An immediate statement: one line, upper-cased as the command line is.
    run.Options.Immediate = run.Options.Listing = true;
    std::string words = text.substr(0, 200);
    for (char& c : words) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    run.ImmediateText = "/S " + platform::UpperCase(words) + " \x03";
    run.Tok.LineBuffer = run.ImmediateText;
    run.Tok.LineEcho = run.ImmediateText.substr(0, run.ImmediateText.size() - 1);
    std::string token;
    run.Tok.NextToken(token);
    run.Tok.NextToken(token);
    Compile(run);
    return 0;
  }

  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  StringSource source(lines);
  run.Tok.Source = &source;
  std::string token;
  run.Tok.NextToken(token);
  Compile(run);
  return 0;
}
