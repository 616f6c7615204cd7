// The hub: owns the CP290's line, serves the clients on its socket one session at a time,
// runs direct commands through the same queue, and keeps what the house did. Hub is the
// loop and the wiring: the clients' sockets are the ClientTable's, who has the line the
// LineQueue's, what the house did the House's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#include "hubwire/event_log.h"
#include "hubwire/messages.h"
#include "kestreld/bridge.h"
#include "kestreld/clients.h"
#include "kestreld/house.h"
#include "kestreld/line.h"
#include "kestreld/line_queue.h"
#include "platform/result.h"
#include "platform/socket.h"

namespace kestrel::hub {

struct HubOptions {
  std::string Device;      // the CP290's port
  std::string SocketPath;  // where clients connect
  std::string ModuleFile;  // X10.DAT, for the modules' names
  std::string LogPath;     // the event log
  std::string StatePath;   // the state file
  long LogMaxBytes = 1024 * 1024;
  int RetryMs = 3000;  // between attempts to open a port that is gone
  // A run's session that says nothing for this long, with no exchange of its own on the
  // line, loses the line: long enough for the wait for the whole minute, an upload and a
  // question on the way.
  int HolderSilenceMs = 120000;
  gid_t SocketGroup = static_cast<gid_t>(-1);
};

class Hub : public HubControl {
 public:
  explicit Hub(HubOptions options);
  ~Hub() override;

  // Binds the socket.
  Result<> Listen();
  void AddBridge(std::unique_ptr<Bridge> bridge) { bridges_.push_back(std::move(bridge)); }
  // Serves until SIGTERM or SIGINT (blocked by the caller and read here); the exit code.
  int Run();

  void Enqueue(const CommandRequest& request, std::function<void(CommandResult)> done) override;
  std::vector<ModuleInfo> Modules() const override { return house_.Modules(); }
  UnitState State(int index) const override { return house_.State(index); }
  bool CP290Available() const override { return queue_.Up() && answering_; }
  DeviceState Device() const override;
  EventTable Events() const override { return house_.Events(); }
  std::string EventLogPath() const override { return options_.LogPath; }
  std::string EventText(const HouseEvent& event) const override {
    return hubwire::EventLine(event, house_.Names());
  }

 private:
  // What one turn of the loop waits for.
  struct Poll {
    std::vector<pollfd> Fds;  // the listener, the signals, the line, the clients, the bridges
    std::vector<ClientId> Ids;
    std::vector<long> BridgeDue;
    std::size_t FirstBridge = 0;
  };

  // A message from a client, and one handler for each request.
  void Handle(ClientId id, const hubwire::Message& message);
  void On(ClientId id, const hubwire::Hello& hello);
  void On(ClientId id, const hubwire::Acquire& acquire);
  void On(ClientId id, const hubwire::SendFrame& frame);
  void On(ClientId id, const hubwire::Request& request);
  void On(ClientId id, const hubwire::Command& command);
  void On(ClientId id, const hubwire::StatusQuery& query);
  void On(ClientId id, const hubwire::LogQuery& query);
  // What only the hub sends is malformed from a client.
  template <class M>
  void On(ClientId id, const M&) {
    clients_.Malformed(id);
  }
  void Relay(ClientId id, const RelayedExchange& exchange, LineJob job);

  // The queue's decisions, carried out in order.
  void Carry(Decisions decisions);
  void Do(const GrantLine& grant);
  void Do(const StartCommand& start);
  void Do(const TellWaiting& tell);
  void Do(const RefuseClient& refuse);
  void Do(const AnswerExchange& answer);
  void Do(const CommandEnded& ended);
  void Do(const SessionEnded& ended);

  // The line's results.
  void OnLine(const LineResult& result);
  void ExchangeDone(const LineResult& result);
  void DeviceCame(const LineResult& result);
  // Tells systemd that the hub is ready, once.
  void Ready();

  void Happened(const HouseEvent& event);
  void ModulesChanged();
  // The port opened or closed, or the CP290's answers changed: the bridges hear of it.
  void DeviceChanged();
  void ReloadModules();
  // Whether the CP290 answered its last exchange (its upload, a frame, a report of its own);
  // the bridges hear of each change of CP290Available().
  void Answering(bool answering);
  // While the port is open but the CP290 did not answer, the hub asks it for its clock every
  // RetryMs (through the queue, never between a run's frames), so that it is seen to answer
  // again without waiting for a command or a report; the milliseconds until the next
  // question, -1 when none is due.
  long ProbeDue();
  // Writes the state file when it is behind and the last write is a second old (or `now`);
  // the milliseconds until it is due, -1 when nothing waits.
  long SaveState(bool now);

  // The holder of the line was heard from (it got the line, sent a message, got an answer).
  void HolderHeard();
  // Takes the line from a holder that has been silent for HolderSilenceMs; the
  // milliseconds until that is due, -1 when no session holds the line idle.
  long CheckSilentHolder();

  void StartStopping();
  void Reap();
  // Builds the poll and waits; false when polling failed.
  bool Wait(Poll& poll, int signals);
  void Serve(const Poll& poll, int signals);
  void ReadSignals(int signals);
  void Finish();
  std::string HolderName(std::optional<ClientId> holder) const;
  pid_t HolderPid(std::optional<ClientId> holder) const;

  HubOptions options_;
  platform::UniqueFd listener_;
  bool listening_ = false;
  bool ready_ = false;
  Line line_;
  House house_;
  hubwire::EventLog log_;
  std::vector<std::unique_ptr<Bridge>> bridges_;
  ClientTable clients_;
  LineQueue queue_;

  RelayedExchange current_;  // the session's exchange on the line
  std::string holderWho_;    // "kestrel (pid 123)": the session that holds the line
  bool sessionLoaded_ = false;
  bool answering_ = false;
  bool probeQueued_ = false;
  long probedMs_ = 0;
  std::string clock_;  // the CP290's clock as a run last read it, and when
  std::string lastLogError_;
  bool stateDirty_ = false;  // the state file is behind the states
  long stateWrittenMs_ = 0;
  long holderHeardMs_ = 0;
};

}  // namespace kestrel::hub
