#include "compiler/compiler.h"
#include "compiler/parser.h"

namespace kestrel {

namespace {

// The unit number 1..16 written as `text`, or 0. The text is read as a whole number, so
// leading zeros count for nothing ("014" is 14).
int UnitNumber(const std::string& text) {
  if (text.empty()) return 0;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > 16) return 0;
  }
  return n;
}

// The module address: a house letter with its first unit in one word, then "&" or ".." and
// more units. Returns the letter; `unit` is the last unit read, `group` whether there were
// several.
char ReadAddress(Parser& p, Section& section, int& unit, bool& group) {
  p.Next();
  if (p.Kind != Word || p.Text.empty()) p.Fail(Diagnostic::AddressMissing);
  const char letter = p.Text[0];
  if (letter < 'A' || letter > 'P') p.Fail(Diagnostic::LetterInvalid);
  std::string unitText = p.Text.substr(1);
  if (unitText.empty()) p.Fail(Diagnostic::AddressMissing);
  section.ModuleAddressText = std::string(1, letter);
  group = false;
  int rangeStart = 0;
  unit = 0;
  for (;;) {
    unit = UnitNumber(unitText);
    if (unit == 0) p.Fail(Diagnostic::AddressMissing);
    section.ModuleAddressText += unitText;
    if (rangeStart == 0) rangeStart = unit;
    if (rangeStart > unit) p.Fail(Diagnostic::AddressMissing);
    for (int u = rangeStart; u <= unit; ++u) section.UnitMask |= UnitBit(u);
    p.Next();
    if (!p.Text.empty() && p.Text[0] == '&') {
      rangeStart = 0;
      section.ModuleAddressText += "&";
    } else if (!p.Text.empty() && p.Text[0] == '.') {
      p.Next();
      if (p.Text != ".") p.Fail(Diagnostic::AddressMissing);
      rangeStart = unit;
      section.ModuleAddressText += "..";
    } else {
      p.Back();
      return letter;
    }
    group = true;
    p.Next();
    unitText = p.Text;
  }
}

// Each unit of a section kept over a power failure gets the section's last command, for
// itself alone.
void RecordRestore(ModuleTables& modules, const Section& section, int houseIndex) {
  if (!section.LatestRunCommand) return;
  for (int u = 1; u <= 16; ++u) {
    if (!(section.UnitMask & UnitBit(u))) continue;
    DirectCommand command = *section.LatestRunCommand;
    command.Units = UnitBit(u);
    RecordLastCommand(modules, houseIndex * 16 + u - 1, section.LatestRunTime, command);
  }
}

}  // namespace

std::string ReadTextUntil(Parser& p, std::string_view stops, std::string& text,
                          Diagnostic diagnostic) {
  text.clear();
  int previous = Symbol;
  p.Next();
  while ((p.Text.empty() || stops.find(p.Text[0]) == std::string_view::npos) && !p.AtLineEnd()) {
    // A name or a description takes any symbol but a control character, which X10.DAT,
    // the listing and the map would carry to a terminal: it is reported where it stands.
    if (p.Text.size() == 1 && (static_cast<unsigned char>(p.Text[0]) < 32 || p.Text[0] == 127)) {
      p.Fail(diagnostic);
    }
    if (p.Kind != Symbol && previous != Symbol) text += ' ';
    text += p.Text;
    previous = p.Kind;
    p.Next();
  }
  if (p.Kind != Symbol) p.Fail(diagnostic);
  return p.Text;
}

bool CompileModuleSection(Compilation& comp, bool* declared) {
  Parser p(comp);
  const bool immediate = comp.Options.Immediate;
  std::string name, description;
  bool restoreEligible = false;
  Section section;
  bool lastLine = false;
  if (!immediate) {
    lastLine = comp.Tok.Source == nullptr || comp.Tok.Source->AtEnd();
    // Only blanks and comments left: the source is used up.
    if (p.Next() == EndOfSource) return false;
    p.Back();
    ReadTextUntil(p, ":", name, Diagnostic::ColonMissing);
    restoreEligible = ReadTextUntil(p, "#*", description, Diagnostic::HashMissing) == "#";
  }
  int unit = 0;
  bool group = false;
  const char letter = ReadAddress(p, section, unit, group);
  // A declaration on the last line of the source has no statements to compile; it is read
  // to its address all the same, so that a line that is no declaration at all ("hello
  // world") is reported like any other instead of passing for the end of the schedule.
  if (declared != nullptr) *declared = true;
  if (lastLine) return false;

  if (!immediate) {
    ListLine(comp, name + ": " + description + " (" + section.ModuleAddressText + ")");
  }

  const int houseIndex = letter - 'A';
  if (!group) {
    if (!DeclareModule(comp.Modules, houseIndex * 16 + unit - 1, name + ":" + description)) {
      p.Fail(Diagnostic::DuplicateModule);
    }
    if (!immediate && !comp.Options.AddMode) {
      comp.Out.ModuleRecords.push_back(ModuleRecord{name, description, letter, unit});
    }
  }

  if (!immediate) {
    p.Next();
    p.IgnoreRestOfLine();
  }

  section.House = HouseCodeTable[houseIndex];

  while (CompileStatement(p, section)) {
  }

  if (restoreEligible) RecordRestore(comp.Modules, section, houseIndex);
  return !immediate;
}

}  // namespace kestrel
