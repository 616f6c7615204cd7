// The bridge's direct commands on their way to the hub: first in, first out, one at a time
// in the hub's hands, at most a fixed number waiting. A command that asks a module for what
// the last command already waiting or under way for it asks joins that one (it is answered
// with it), so that a client repeating itself never floods the power line; any other command
// keeps its place. Commands that wait together for one house, with one function and level,
// go out as one (the CP290's direct command carries a unit bitmap) whenever every module ends
// as it would one by one: a command is taken into the first one's frame unless a command
// before it, left waiting, is for the same module.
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
  // The next commands to hand to the hub as one frame (one house, function and level), when
  // none are under way; they are then under way until Finish(). Empty when nothing can start.
  std::vector<BridgeCommand> Start();
  void Finish() { busy_.clear(); }
  bool Busy() const { return !busy_.empty(); }
  std::size_t Waiting() const { return waiting_.size(); }
  // Takes every waiting command out (the one under way stays).
  std::deque<BridgeCommand> TakeWaiting();

 private:
  std::size_t limit_;
  std::deque<BridgeCommand> waiting_;
  std::vector<BridgeCommand> busy_;
};

}  // namespace kestrel::hub
