#include <string>

#include "compiler/compiler.h"
#include "compiler/parser.h"
#include "platform/run_end.h"
#include "platform/text.h"

namespace kestrel {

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
  if (kind != EndOfLine) NothingToCompile(comp, kind, text);
}

[[noreturn]] void NothingToCompile(Compilation& comp, int kind, const std::string& text) {
  CompiledSchedule& out = comp.Out;
  out.Output.push_back(Shown{Shown::Kind::Finding, out.Findings.size(), {}});
  out.Findings.push_back(Finding{comp.Tok.LineNumber, std::nullopt, comp.Tok.LineBuffer, 1,
                                 "Token=" + std::to_string(kind) + " " + platform::Visible(text)});
  throw CompilationEnded{Exit::EmptySource};
}

namespace {

// What the compilation leaves once it has ended: the tables, and each kept module's latest
// command.
CompiledSchedule Finish(Compilation& comp, int end) {
  CompiledSchedule out = std::move(comp.Out);
  comp.Out = CompiledSchedule{};
  out.End = end;
  out.Events = comp.Events;
  out.Names = comp.Modules.Names;
  out.Restores = RestoreCommands(comp.Modules);
  return out;
}

}  // namespace

CompiledSchedule Compile(Compilation& comp, const CompileInput& input) {
  // Each compilation starts from empty tables: compiling again gives the same result.
  comp.Options.Immediate = input.Schedule == nullptr;
  comp.Out = CompiledSchedule{};
  comp.Tok = Tokenizer{};
  ClearEvents(comp.Events);
  ClearModules(comp.Modules);
  try {
    Prime(comp, input);
    comp.Out.Started = true;
    bool declared = false;
    while (CompileModuleSection(comp, &declared)) {
    }
    // A schedule without one whole module declaration (only comments, a comment never
    // closed) holds nothing to load: a full load would empty the CP290 for it.
    if (input.Schedule != nullptr && !declared) NothingToCompile(comp, EndOfSource, "\x03");
  } catch (const CompilationEnded& ended) {
    return Finish(comp, ended.End);
  }
  return Finish(comp, Exit::Done);
}

}  // namespace kestrel
