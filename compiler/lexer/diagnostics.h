// The one reporter of input errors and warnings of the control program.
#pragma once

#include <string>

#include "compiler/lexer/tokenizer.h"
#include "platform/console.h"

namespace kestrel {

// The message for a diagnostic number ("error #N has occurred" for one not in the table).
std::string DiagnosticMessage(int number);

// Writes the report (line number, the line, the "<--" marker, the message) to the console;
// an error then throws RunEnd{1}.
void Diagnose(platform::Console& console, const Tokenizer& tokenizer, bool isError, int number);

}  // namespace kestrel
