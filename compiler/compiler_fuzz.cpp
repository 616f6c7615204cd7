// Feeds arbitrary bytes to the compiler, as a schedule source and as an "/S" statement.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/lexer/string_source.h"
#include "cp290/fake_link.h"
#include "cp290/sends.h"
#include "cp290/upload.h"
#include "platform/console.h"
#include "platform/run_end.h"
#include "platform/text.h"

namespace {

using namespace kestrel;

// What the fuzzer's CP290 holds: a few events, so that CANCEL and /A have something to find.
// Its upload reply is built once; every frame is acknowledged and nothing is recorded, since
// the fuzzer looks only for crashes and undefined behaviour.
class AcceptingLink : public Cp290Link {
 public:
  bool SendFrame(const Frame&) override { return true; }
  bool RequestReply(std::uint8_t, std::size_t expectedLength,
                    std::vector<std::uint8_t>& reply) override {
    static const std::vector<std::uint8_t> held = [] {
      const std::uint8_t event[8] = {0x88, 0x7F, 19, 0, 0x80, 0x00, 0x60, 0x02};
      std::vector<std::pair<int, TimerEvent>> used;
      for (int slot = 0; slot < 128; slot += 3)
        used.push_back({slot, TimerEvent::FromBytes(event)});
      return testing_support::FakeCp290Link::UploadReply(used);
    }();
    reply = held;
    return reply.size() == expectedLength;
  }
};

// A console that keeps only the cursor's place (the compiler lays out its listing by it), not
// the text or a model of the screen.
class CursorConsole : public platform::Console {
 public:
  void Write(std::string_view text) override {
    for (const char c : text) {
      if (c == '\n') {
        column_ = 1;
        if (row_ < 25) ++row_;
      } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++column_ > 80) {
        column_ = 1;  // a character (or the first byte of one) past the last column wraps
        if (row_ < 25) ++row_;
      }
    }
  }
  void GotoXY(int column, int row) override {
    column_ = column;
    row_ = row;
  }
  int WhereX() const override { return column_; }
  int WhereY() const override { return row_; }
  void ClearEol() override {}
  void ClearScreen() override { GotoXY(1, 1); }
  void SetBlockCursor(bool) override {}
  void Flush() override {}
  void MoveBelowOutput() override {
    if (column_ != 1) Write("\n");
  }
  bool IsTerminal() const override { return false; }

 private:
  int column_ = 1;
  int row_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  CursorConsole console;
  Compilation comp(console);
  ClearEvents(comp.Events);
  ClearModules(comp.Modules);
  ReadTime(platform::LocalTime{1994, 12, 21, 3, 20, 0, 0, 0}, comp.Today);
  comp.Today.Sunrise = 6.8;
  comp.Today.Sunset = 17.2;
  comp.CommandWords = {"VACATION", "A"};
  AcceptingLink link;
  comp.ReadEvents = [&link](EventTable& table) -> std::optional<int> {
    return ReadCP290Events(link, table);
  };
  comp.Random.seed(flags);
  comp.Options.Listing = flags & 1;
  comp.Options.AddMode = flags & 2;
  comp.Options.RestoreWanted = flags & 4;

  std::vector<std::string> lines;
  StringSource source;
  CompileInput input;
  if (flags & 16) {
    // An immediate statement: one line, upper-cased as the command line is.
    comp.Options.Listing = true;
    std::string words = text.substr(0, 200);
    for (char& c : words) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    input = CompileInput::Immediate("/S " + platform::UpperCase(words) + " \x03");
  } else {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    source.Set(std::move(lines));
    input = CompileInput::Lines(source);
  }
  try {
    Compile(comp, input);
    for (const Frame& frame : FramesOf(comp.Sends)) SendUntilAcknowledged(link, frame, "a frame");
  } catch (const RunEnd&) {
  }
  return 0;
}
