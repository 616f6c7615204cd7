#include "kestreld/command_queue.h"

#include <algorithm>
#include <bitset>

namespace kestrel::hub {

CommandQueue::Admission CommandQueue::Push(const BridgeCommand& command) {
  // The latest command for this module decides what it will be: the last one waiting, or
  // the one under way.
  BridgeCommand* latest = nullptr;
  for (BridgeCommand& busy : busy_) {
    if (busy.Module == command.Module) latest = &busy;
  }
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

std::vector<BridgeCommand> CommandQueue::Start() {
  if (!busy_.empty() || waiting_.empty()) return {};
  const BridgeCommand first = waiting_.front();
  waiting_.pop_front();
  busy_.push_back(first);
  // Modules that a command left waiting is for: a later command to one of them keeps its
  // place behind it.
  std::bitset<256> heldBack;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const bool joins = it->Module / 16 == first.Module / 16 && it->Function == first.Function &&
                       it->Level == first.Level &&
                       !heldBack[static_cast<std::size_t>(it->Module & 0xFF)] &&
                       std::none_of(busy_.begin(), busy_.end(),
                                    [&](const BridgeCommand& b) { return b.Module == it->Module; });
    if (joins) {
      busy_.push_back(std::move(*it));
      it = waiting_.erase(it);
    } else {
      heldBack.set(static_cast<std::size_t>(it->Module & 0xFF));
      ++it;
    }
  }
  return busy_;
}

}  // namespace kestrel::hub
