#include "kestreld/command_queue.h"

namespace kestrel::hub {

CommandQueue::Admission CommandQueue::Push(const BridgeCommand& command) {
  // The latest command for this module decides what it will be: the last one waiting, or
  // the one under way.
  BridgeCommand* latest = nullptr;
  if (busy_ && busy_->Module == command.Module) latest = &*busy_;
  for (BridgeCommand& waiting : waiting_) {
    if (waiting.Module == command.Module) latest = &waiting;
  }
  if (latest && latest->SameOrder(command)) {
    latest->ReplyTo.insert(latest->ReplyTo.end(), command.ReplyTo.begin(), command.ReplyTo.end());
    return Admission::Duplicate;
  }
  if (waiting_.size() >= limit_) return Admission::Full;
  waiting_.push_back(command);
  return Admission::Queued;
}

std::deque<BridgeCommand> CommandQueue::TakeWaiting() {
  std::deque<BridgeCommand> taken;
  taken.swap(waiting_);
  return taken;
}

std::optional<BridgeCommand> CommandQueue::Start() {
  if (busy_ || waiting_.empty()) return std::nullopt;
  busy_ = waiting_.front();
  waiting_.pop_front();
  return busy_;
}

}  // namespace kestrel::hub
