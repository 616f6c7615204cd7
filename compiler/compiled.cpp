#include "compiler/compiled.h"

namespace kestrel {

int CompiledSchedule::WarningCount() const {
  int count = 0;
  for (const Finding& finding : Findings) {
    if (finding.Code && IsWarning(*finding.Code)) ++count;
  }
  return count;
}

std::string ScreenText(const CompiledSchedule& compiled, ListingTo listing, bool atLineStart) {
  std::string text;
  const auto lineStart = [&] { return text.empty() ? atLineStart : text.back() == '\n'; };
  for (const Shown& shown : compiled.Output) {
    switch (shown.What) {
      case Shown::Kind::ListingLine:
        if (listing == ListingTo::Screen) text += compiled.Listing[shown.Index] + "\n";
        break;
      case Shown::Kind::Event:
        if (listing != ListingTo::Screen) text += '.';
        break;
      case Shown::Kind::Echo:
        text += shown.Text;
        break;
      case Shown::Kind::Finding: {
        const Finding& finding = compiled.Findings[shown.Index];
        if (!finding.Code) break;  // shown below everything else
        // A report starts a line of its own, not after the progress dots or a direct command.
        if (!lineStart()) text += '\n';
        for (const std::string& line : ReportLines(finding)) text += line + "\n";
        break;
      }
    }
  }
  return text;
}

}  // namespace kestrel
