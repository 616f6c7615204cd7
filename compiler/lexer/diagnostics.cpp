#include "compiler/lexer/diagnostics.h"

#include "platform/run_end.h"
#include "platform/text.h"

namespace kestrel {

std::string DiagnosticMessage(int number) {
  switch (number) {
    case 0:
      return "missing \":\"";
    case 1:
      return "missing \"#\"";
    case 2:
      return "module address missing";
    case 3:
      return "module letter must be \"A\"..\"P\"";
    case 4:
      return "duplicate module";
    case 7:
      return "time format invalid";
    case 8:
      return "missing \"@\" or \"~\"";
    case 9:
      return "expecting \"am\" or \"pm\"";
    case 10:
      return "invalid time increment (or decrement)";
    case 13:
      return "not a valid day";
    case 14:
      return "not a valid months";
    case 15:
      return "not a valid year";
    case 16:
      return "expecting \"/\"";
    case 17:
      return "expecting \"and\"";
    case 18:
      return "You have used NOT improperly";
    case 19:
      return "dimmer value invalid";
    case 21:
      return "day specification invalid";
    case 22:
      return "extra ignored";
    case 24:
      return "invalid IF expression";
    case 25:
      return "You have defined more than 128 events";
    case 26:
      return "Bad Comm port address";
    default:
      return "error #" + std::to_string(number) + " has occurred";
  }
}

void Diagnose(platform::Console& console, const Tokenizer& tokenizer, bool isError, int number) {
  // The report starts a line of its own, not after the progress dots or a direct command.
  if (console.WhereX() != 1) console.WriteLine();
  const std::string& echo = tokenizer.LineEcho;
  if (!echo.empty()) {
    if (tokenizer.LineNumber > 0)
      console.WriteLine("Line #" + std::to_string(tokenizer.LineNumber));
    console.WriteLine(echo);
    // What is left of the line; the end-of-source mark that ends an immediate statement is
    // not part of the line shown.
    std::size_t left = tokenizer.LineBuffer.size();
    if (tokenizer.Source == nullptr && left > 0 && tokenizer.LineBuffer.back() == '\x03') --left;
    std::size_t consumed = 0;
    if (echo.size() > left) {
      consumed = platform::CharacterCount(std::string_view(echo).substr(0, echo.size() - left));
    }
    console.WriteLine(std::string(consumed >= 2 ? consumed - 1 : 1, ' ') + "<--");
  } else {
    console.WriteLine();
  }
  console.WriteLine((isError ? "  Error:  " : "  Warning:  ") + DiagnosticMessage(number));
  if (isError) throw RunEnd{1, ""};
}

}  // namespace kestrel
