#include <string>

#include "compiler/compiler.h"
#include "compiler/parser.h"
#include "platform/run_end.h"

namespace kestrel {

namespace {

// A token's text with its control characters in caret form: the end-of-source mark, the
// character 3, shows as "^C" instead of reaching the terminal or the log as a raw byte.
std::string Visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      shown += '^';
      shown += static_cast<char>(byte ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

void Prime(Compilation& comp, const CompileInput& input) {
  Tokenizer& tok = comp.Tok;
  std::string text;
  if (input.Schedule == nullptr) {
    tok.Source = nullptr;
    tok.LineBuffer = input.Statement;
    tok.LineEcho =
        input.Statement.substr(0, input.Statement.empty() ? 0 : input.Statement.size() - 1);
    // "/S" itself.
    tok.NextToken(text);
    tok.NextToken(text);
    return;
  }
  tok.Source = input.Schedule;
  int kind = tok.NextToken(text);
  // A source of blank lines only is announced by an empty line; it holds nothing to compile.
  if (kind == EndOfLine && tok.LineBuffer.empty()) kind = tok.NextToken(text);
  if (kind != EndOfLine) {
    // A last message: below everything on the screen, where the clock setting left the
    // cursor on the status line, and so also in redirected output.
    comp.Screen.MoveBelowOutput();
    comp.Screen.WriteLine("Configuration failure: EndofLine");
    comp.Screen.WriteLine("Token=" + std::to_string(kind) + " " + Visible(text));
    comp.Screen.WriteLine(tok.LineBuffer);
    comp.Findings.push_back(Finding{tok.LineNumber, std::nullopt, tok.LineBuffer});
    throw RunEnd{Exit::EmptySource, ""};
  }
}

void Compile(Compilation& comp, const CompileInput& input) {
  comp.Options.Immediate = input.Schedule == nullptr;
  Prime(comp, input);
  if (input.StartRow > 0) comp.Screen.GotoXY(1, input.StartRow);
  while (CompileModuleSection(comp)) {
  }
}

}  // namespace kestrel
