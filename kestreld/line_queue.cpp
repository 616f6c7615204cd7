/*
 * Decides who has the line by changing only its own members and returning Decisions, which the
 * caller carries out in the order given. Requests enter through AskSession and AskCommand, wait in
 * waiting_, and become holder_ in GrantNext, which takes them first come, first served. While
 * busy_ is set the line is not passed on: Left, DeviceDown and Stop leave the end of that turn to
 * ExchangeDone. So each exchange that begins must be reported as done, even a failed one, or the
 * queue stands still. Nothing here locks, so the calls must not overlap.
 */
#include "kestreld/line_queue.h"

#include <algorithm>
#include <utility>

namespace kestrel::hub {

namespace {

// The client a waiter belongs to; none for a command of the hub's.
std::optional<ClientId> ClientOf(const Waiter& waiter) {
  if (const auto* session = std::get_if<SessionTurn>(&waiter)) return session->Client;
  if (const auto* command = std::get_if<ClientCommand>(&waiter)) return command->Client;
  return std::nullopt;
}

}  // namespace

bool LineQueue::HoldsSession(ClientId client) const {
  // An empty optional equals no id, so a free line or a command's turn gives false.
  return SessionHolder() == client;
}

std::optional<ClientId> LineQueue::SessionHolder() const {
  if (!holder_) return std::nullopt;
  if (const auto* session = std::get_if<SessionTurn>(&*holder_)) return session->Client;
  return std::nullopt;
}

bool LineQueue::WaitsForSession(ClientId client) const {
  return std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiter& w) {
    const auto* session = std::get_if<SessionTurn>(&w);
    return session != nullptr && session->Client == client;
  });
}

void LineQueue::TellAll(Decisions& out) const {
  const std::optional<ClientId> holder = SessionHolder();
  for (const Waiter& w : waiting_) {
    if (const std::optional<ClientId> client = ClientOf(w)) {
      // Holder is empty here while a command has the line or while the port is still opening.
      out.emplace_back(TellWaiting{*client, holder});
    }
  }
}

Decisions LineQueue::Queue(Waiter waiter) {
  waiting_.push_back(std::move(waiter));
  // With the line free and the port up, the newcomer may get its turn at once; otherwise every
  // waiting client, the newcomer included, is told whom it waits for.
  if (!holder_ && up_) return GrantNext();
  Decisions out;
  TellAll(out);
  return out;
}

Decisions LineQueue::GrantNext() {
  Decisions out;
  // Setting holder_ below ends the loop, so one call grants at most one turn.
  while (up_ && !holder_ && !waiting_.empty() && !stopping_) {
    Waiter next = std::move(waiting_.front());
    waiting_.pop_front();
    ++session_;
    holderLeft_ = false;
    if (const auto* session = std::get_if<SessionTurn>(&next)) {
      out.push_back(GrantLine{session->Client});
    } else {
      // A reference into next: StartCommand must copy the request before next is moved into
      // holder_.
      const CommandRequest& request = std::holds_alternative<ClientCommand>(next)
                                          ? std::get<ClientCommand>(next).Request
                                          : std::get<HubCommand>(next).Request;
      out.push_back(StartCommand{request, session_});
      // A command is an exchange from the moment it is granted; a session becomes busy only with
      // ExchangeBegins.
      busy_ = true;
    }
    holder_ = std::move(next);
  }
  if (holder_) TellAll(out);
  return out;
}

Decisions LineQueue::Release() {
  Decisions out;
  // The old session's end goes out before the next grant, so the two turns never overlap for the
  // caller.
  if (const std::optional<ClientId> client = SessionHolder()) out.push_back(SessionEnded{*client});
  holder_.reset();
  busy_ = false;
  holderLeft_ = false;
  Decisions next = GrantNext();
  out.insert(out.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
  return out;
}

void LineQueue::DeviceOpening() {
  opening_ = true;
}

Decisions LineQueue::DeviceUp() {
  up_ = true;
  opening_ = false;
  return GrantNext();
}

Decisions LineQueue::DeviceDown(int code, std::string message) {
  up_ = false;
  opening_ = false;
  downCode_ = code;
  downMessage_ = std::move(message);
  Decisions out;
  // The run that holds the line is told now, unless an exchange is on the line: its answer
  // comes first.
  if (const std::optional<ClientId> client = SessionHolder(); client && !busy_) {
    out.push_back(RefuseClient{*client, downCode_, downMessage_});
    holder_.reset();
  }
  std::deque<Waiter> waiting;
  waiting.swap(waiting_);
  for (Waiter& w : waiting) {
    if (const auto* session = std::get_if<SessionTurn>(&w)) {
      out.push_back(RefuseClient{session->Client, downCode_, downMessage_});
    } else {
      out.push_back(CommandEnded{std::move(w), CommandResult::DeviceGone});
    }
  }
  return out;
}

Decisions LineQueue::AskSession(ClientId client) {
  if (!up_ && !opening_) return {RefuseClient{client, downCode_, downMessage_}};
  // The holder is not counted: with one turn running and 64 waiting, the next to ask is refused.
  if (waiting_.size() >= MaxWaiting) {
    return {RefuseClient{client, StoppingCode, "kestreld: too many runs wait for the CP290"}};
  }
  return Queue(SessionTurn{client});
}

Decisions LineQueue::AskCommand(Waiter command) {
  if (stopping_ || (!up_ && !opening_)) {
    return {CommandEnded{std::move(command), CommandResult::DeviceGone}};
  }
  if (waiting_.size() >= MaxWaiting) {
    return {CommandEnded{std::move(command), CommandResult::QueueFull}};
  }
  return Queue(std::move(command));
}

Decisions LineQueue::Left(ClientId client) {
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [&](const Waiter& w) { return ClientOf(w) == client; }),
                 waiting_.end());
  // A hub command has no client, so it never matches and keeps its turn.
  if (!holder_ || ClientOf(*holder_) != client) return {};
  // The request is copied into the new holder before the old one is overwritten. busy_ stays set,
  // so the next waiter still waits for ExchangeDone.
  if (const auto* command = std::get_if<ClientCommand>(&*holder_)) {
    // The command runs on; its end is heard by no one.
    holder_ = HubCommand{command->Request, nullptr};
    return {};
  }
  if (busy_) {
    holderLeft_ = true;  // released once the exchange on the line is done
    return {};
  }
  return Release();
}

Decisions LineQueue::HolderSilent(const std::string& message) {
  const std::optional<ClientId> client = SessionHolder();
  if (!client || busy_ || holderLeft_) return {};
  // The refusal comes before Release's SessionEnded, so the client hears the reason first.
  Decisions out{RefuseClient{*client, SilentCode, message}};
  Decisions next = Release();
  out.insert(out.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
  return out;
}

Decisions LineQueue::ExchangeDone(bool ok) {
  busy_ = false;
  if (!holder_) return {};
  if (!std::holds_alternative<SessionTurn>(*holder_)) {
    // The command is moved out and holder_ emptied first, because GrantNext grants nothing while
    // there is a holder.
    Waiter command = std::move(*holder_);
    holder_.reset();
    // A failed send counts as NotAcknowledged while the port is up; if DeviceDown came first, it
    // is DeviceGone.
    const CommandResult result = ok    ? CommandResult::Done
                                 : up_ ? CommandResult::NotAcknowledged
                                       : CommandResult::DeviceGone;
    Decisions out{CommandEnded{std::move(command), result}};
    Decisions next = GrantNext();
    out.insert(out.end(), std::make_move_iterator(next.begin()),
               std::make_move_iterator(next.end()));
    return out;
  }
  // The client has gone, so no AnswerExchange is made and the line passes on.
  if (holderLeft_) return Release();
  const ClientId client = std::get<SessionTurn>(*holder_).Client;
  // The session keeps the line after its answer, ready for its next exchange.
  Decisions out{AnswerExchange{client}};
  if (stopping_) {
    // The frame is finished; the run that holds the line is told why it ends.
    out.push_back(RefuseClient{client, StoppingCode,
                               "kestreld is stopping: the rest of the run was not sent"});
    holder_.reset();
  }
  return out;
}

Decisions LineQueue::Stop() {
  Decisions out;
  if (stopping_) return out;
  stopping_ = true;
  std::deque<Waiter> waiting;
  waiting.swap(waiting_);
  for (Waiter& w : waiting) {
    if (const auto* session = std::get_if<SessionTurn>(&w)) {
      out.push_back(RefuseClient{session->Client, StoppingCode,
                                 "kestreld is stopping: the CP290 was not used"});
    } else if (const auto* command = std::get_if<ClientCommand>(&w)) {
      out.push_back(RefuseClient{command->Client, StoppingCode,
                                 "kestreld is stopping: the command was not sent"});
    } else {
      out.push_back(CommandEnded{std::move(w), CommandResult::DeviceGone});
    }
  }
  // A busy holder is kept: ExchangeDone sees stopping_ and refuses it after its answer.
  if (const std::optional<ClientId> client = SessionHolder(); client && !busy_) {
    out.push_back(RefuseClient{*client, StoppingCode,
                               "kestreld is stopping: the rest of the run was not sent"});
    holder_.reset();
  }
  return out;
}

}  // namespace kestrel::hub
