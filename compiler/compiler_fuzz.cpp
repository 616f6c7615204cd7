// Feeds arbitrary bytes to the compiler, as a schedule source and as an "/S" statement.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/lexer/string_source.h"
#include "cp290/fake_link.h"
#include "cp290/sends.h"
#include "cp290/upload.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // One compilation for the whole run (Compile empties its tables itself), so that an input
  // does not pay for a fresh random device and 256-entry tables; what an input may leave
  // changed is set again here.
  static Compilation comp;
  comp.Options = CompileOptions{};
  comp.Today = TodayRecord{};
  ReadTime(platform::LocalTime{1994, 12, 21, 3, 20, 0, 0, 0}, comp.Today);
  comp.Today.Sunrise = 6.8;
  comp.Today.Sunset = 17.2;
  comp.CommandWords = {"VACATION", "A"};
  static AcceptingLink link;
  comp.ReadEvents = [](EventTable& table) -> std::optional<int> {
    return ReadCP290Events(link, table);
  };
  comp.Random.seed(flags);
  const ListingTo listing = (flags & 1) ? ListingTo::Screen : ListingTo::None;
  comp.Options.AddMode = flags & 2;

  std::vector<std::string> lines;
  StringSource source;
  CompileInput input;
  if (flags & 16) {
    // An immediate statement: one line, upper-cased as the command line is.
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
    const CompiledSchedule compiled = Compile(comp, input);
    // What the screen would show, and what a run would send.
    static_cast<void>(ScreenText(compiled, listing, true));
    for (const Finding& finding : compiled.Findings) ReportLines(finding);
    if (compiled.Compiled()) {
      for (const Frame& frame : compiled.Frames()) SendUntilAcknowledged(link, frame, "a frame");
    }
  } catch (const RunEnd&) {
  }
  return 0;
}
