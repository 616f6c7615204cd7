// Who has the CP290's line and who waits for it: the runs' sessions and the direct commands,
// in the order they asked. It knows no socket and sends nothing: each thing it is told
// returns what the hub is to do, in order, as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestreld/bridge.h"
#include "platform/run_end.h"

namespace kestrel::hub {

using ClientId = std::uint64_t;

// How many sessions and commands may wait for the line; more are refused.
inline constexpr std::size_t MaxWaiting = 64;
// Exit code of a client that the stopping hub sends away: the line is not to be had.
inline constexpr int StoppingCode = Exit::SerialPortBusy;
// Exit code of a run whose session lost the line because it said nothing for too long.
inline constexpr int SilentCode = Exit::SerialPortBusy;

// A run's session: the line is the client's until it leaves.
struct SessionTurn {
  ClientId Client = 0;
};
// A direct command that a client sent: it leaves the queue with the client.
struct ClientCommand {
  ClientId Client = 0;
  CommandRequest Request;
};
// A direct command of the hub's own (a bridge's), answered through `Done` when it has one.
struct HubCommand {
  CommandRequest Request;
  std::function<void(CommandResult)> Done;
};
using Waiter = std::variant<SessionTurn, ClientCommand, HubCommand>;

// What the hub is to do.
struct GrantLine {  // a session begins: the client is told
  ClientId Client = 0;
};
struct StartCommand {  // the line sends a direct command
  CommandRequest Request;
  std::uint64_t Session = 0;
};
struct TellWaiting {  // the client waits behind the holder (none: a command of the hub's)
  ClientId Client = 0;
  std::optional<ClientId> Holder;
};
struct RefuseClient {  // the client is told why not, and closed
  ClientId Client = 0;
  int Code = 0;
  std::string Message;
};
struct AnswerExchange {  // the holder's exchange is done: it gets its answer
  ClientId Client = 0;
};
struct CommandEnded {  // a command (ClientCommand or HubCommand) ended so
  Waiter Command;
  CommandResult Result = CommandResult::Done;
};
struct SessionEnded {  // the holder's session is over (it left): the line is free
  ClientId Client = 0;
};
using Decision = std::variant<GrantLine, StartCommand, TellWaiting, RefuseClient, AnswerExchange,
                              CommandEnded, SessionEnded>;
using Decisions = std::vector<Decision>;

class LineQueue {
 public:
  // `downMessage`: what a session that asks before the device first comes is told.
  explicit LineQueue(std::string downMessage) : downMessage_(std::move(downMessage)) {}

  // The hub is opening the port and reading the CP290's events (at its start, and when the
  // device is back): those who ask meanwhile wait in the queue, told so, until the device
  // is up or the attempt failed.
  void DeviceOpening();
  // The device came (a first time, or back): those who wait get the line.
  Decisions DeviceUp();
  // The device is gone: the waiters are told `message` (sessions refused with `code`,
  // commands DeviceGone), and so is an idle holder; a session that asks now is refused.
  Decisions DeviceDown(int code, std::string message);
  // A client's run asks for the line.
  Decisions AskSession(ClientId client);
  // A direct command (ClientCommand or HubCommand) asks for the line.
  Decisions AskCommand(Waiter command);
  // The client is gone: its places in the queue go, its session ends (once the exchange on
  // the line is done), a command of its own that runs ends unheard.
  Decisions Left(ClientId client);
  // The session that holds the line said nothing for too long (no exchange on the line):
  // it is told `message` and closed, and the next gets the line.
  Decisions HolderSilent(const std::string& message);
  // The holder's session puts an exchange on the line.
  void ExchangeBegins() { busy_ = true; }
  // The exchange on the line is done; `ok` when acknowledged.
  Decisions ExchangeDone(bool ok);
  // The hub stops: no one gets the line any more.
  Decisions Stop();

  bool Up() const { return up_; }
  bool Stopping() const { return stopping_; }
  // An exchange is on the line.
  bool Busy() const { return busy_; }
  bool HoldsSession(ClientId client) const;
  bool WaitsForSession(ClientId client) const;
  // The client whose session holds the line, if a session does.
  std::optional<ClientId> SessionHolder() const;
  // A number for each grant, so that each session gets a link of its own.
  std::uint64_t Session() const { return session_; }
  int DownCode() const { return downCode_; }
  const std::string& DownMessage() const { return downMessage_; }

 private:
  Decisions Queue(Waiter waiter);
  Decisions GrantNext();
  Decisions Release();
  void TellAll(Decisions& out) const;

  std::deque<Waiter> waiting_;
  std::optional<Waiter> holder_;
  std::uint64_t session_ = 0;
  bool busy_ = false;
  bool holderLeft_ = false;  // the holder's session ends once the exchange is done
  bool up_ = false;
  bool opening_ = true;  // the first attempt to open the port is under way
  bool stopping_ = false;
  int downCode_ = Exit::FileNotFound;
  std::string downMessage_;
};

}  // namespace kestrel::hub
