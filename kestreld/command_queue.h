// The bridge's direct commands on their way to the hub: first in, first out, one at a time
// in the hub's hands, at most a fixed number waiting. A command that asks a module for what
// the last command already waiting or under way for it asks joins that one (it is answered
// with it), so that a client repeating itself never floods the power line; any other command
// keeps its place.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::hub {

struct BridgeCommand {
  int Module = 0;  // house index x 16 + unit - 1
  int Function = 0;
  int Level = 0;
  std::vector<std::string> ReplyTo;  // the topic segments whose result topics get the answer
  bool operator==(const BridgeCommand&) const = default;
  bool SameOrder(const BridgeCommand& other) const {
    return Module == other.Module && Function == other.Function && Level == other.Level;
  }
};

class CommandQueue {
 public:
  explicit CommandQueue(std::size_t limit) : limit_(limit) {}

  enum class Admission { Queued, Duplicate, Full };
  Admission Push(const BridgeCommand& command);
  // The next command to hand to the hub, when none is under way; it is then under way until
  // Finish().
  std::optional<BridgeCommand> Start();
  void Finish() { busy_.reset(); }
  bool Busy() const { return busy_.has_value(); }
  std::size_t Waiting() const { return waiting_.size(); }
  // Takes every waiting command out (the one under way stays).
  std::deque<BridgeCommand> TakeWaiting();

 private:
  std::size_t limit_;
  std::deque<BridgeCommand> waiting_;
  std::optional<BridgeCommand> busy_;
};

}  // namespace kestrel::hub
