// The lines of a schedule file for the compiler.
#pragma once

#include <string>

#include "compiler/lexer/tokenizer.h"
#include "platform/files.h"

namespace kestrel {

// Lines from a text file (LF or CR LF line ends, a last line without a line end counts).
class FileLineSource : public LineSource {
 public:
  explicit FileLineSource(platform::TextReader& reader) : reader_(reader) {}
  bool ReadLine(std::string& line) override { return reader_.ReadLine(line); }
  bool AtEnd() override { return reader_.AtEnd(); }

 private:
  platform::TextReader& reader_;
};

}  // namespace kestrel
