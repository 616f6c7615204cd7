// A LineSource over lines held in memory: schedule text for tests and the fuzzer.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "compiler/lexer/tokenizer.h"

namespace kestrel {

class StringSource : public LineSource {
 public:
  StringSource() = default;
  explicit StringSource(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  // Starts over with these lines.
  void Set(std::vector<std::string> lines) {
    lines_ = std::move(lines);
    next_ = 0;
  }
  bool ReadLine(std::string& line) override {
    if (next_ >= lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }
  bool AtEnd() override { return next_ >= lines_.size(); }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

}  // namespace kestrel
