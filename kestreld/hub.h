// The hub: owns the CP290's line, serves the clients on its socket one session at a time,
// runs direct commands through the same queue, and keeps what the house did.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "hubwire/messages.h"
#include "hubwire/wire.h"
#include "kestreld/bridge.h"
#include "kestreld/house.h"
#include "kestreld/line.h"
#include "platform/run_end.h"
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
  gid_t SocketGroup = static_cast<gid_t>(-1);
};

// How many sessions and commands may wait for the line, and how many clients may be
// connected at once; more are refused.
inline constexpr std::size_t MaxWaiting = 64;
inline constexpr std::size_t MaxClients = 128;
// A client that lets this much of the hub's answers pile up unread is closed.
inline constexpr std::size_t MaxClientBacklog = 4 * 1024 * 1024;

class Hub : public HubControl {
 public:
  explicit Hub(HubOptions options);
  ~Hub() override;

  // Binds the socket; "" or the reason it cannot.
  std::string Listen();
  void AddBridge(std::unique_ptr<Bridge> bridge) { bridges_.push_back(std::move(bridge)); }
  // Serves until SIGTERM or SIGINT (blocked by the caller and read here); the exit code.
  int Run();

  void Enqueue(const CommandRequest& request, std::function<void(CommandResult)> done) override;
  std::vector<ModuleInfo> Modules() const override { return house_.Modules(); }
  UnitState State(int index) const override { return house_.State(index); }
  bool CP290Available() const override { return deviceUp_ && answering_; }

 private:
  struct Client {
    platform::UniqueFd Fd;
    hubwire::Splitter In;
    std::vector<std::uint8_t> Out;
    platform::PeerCredentials Peer;
    std::string Program = "a program";
    bool Greeted = false;
    bool Closing = false;  // closed once its answers are written
    bool Dead = false;     // to be dropped by the main loop
  };
  struct Waiter {
    std::uint64_t ClientId = 0;  // the session's client, or the command's (0: a bridge's)
    bool Session = false;
    bool Probe = false;  // the hub's own question whether the CP290 answers again
    CommandRequest Request;
    std::function<void(CommandResult)> Done;
    std::string Who;  // "kestrel (pid 123)", for the hub's messages
  };
  struct Exchange {
    bool Request = false;
    Frame Content;
    std::uint8_t Command = 0;
  };

  void Say(const std::string& line) const;
  void Notify(const std::string& state) const;
  void Accept();
  void ReadClient(std::uint64_t id);
  void WriteClient(std::uint64_t id);
  // A message from a client, and one handler for each request.
  void Handle(std::uint64_t id, const hubwire::Message& message);
  void On(std::uint64_t id, const hubwire::Hello& hello);
  void On(std::uint64_t id, const hubwire::Acquire& acquire);
  void On(std::uint64_t id, const hubwire::SendFrame& frame);
  void On(std::uint64_t id, const hubwire::Request& request);
  void On(std::uint64_t id, const hubwire::Command& command);
  void On(std::uint64_t id, const hubwire::StatusQuery& query);
  void On(std::uint64_t id, const hubwire::LogQuery& query);
  // What only the hub sends is malformed from a client.
  template <class M>
  void On(std::uint64_t id, const M&) {
    Malformed(id);
  }
  void Malformed(std::uint64_t id);
  bool Holds(std::uint64_t id) const;
  template <class M>
  void Send(std::uint64_t id, const M& message) {
    SendBytes(id, hubwire::Encode(message));
  }
  void SendBytes(std::uint64_t id, const std::vector<std::uint8_t>& bytes);
  void Refuse(std::uint64_t id, int code, const std::string& text);
  void Drop(std::uint64_t id);
  void Reap();
  void Relay(std::uint64_t id, const Exchange& exchange, LineJob job);
  void Queue(Waiter waiter);
  void GrantNext();
  void Release();
  void TellWaiting();
  void OnLine(const LineResult& result);
  void ExchangeDone(const LineResult& result);
  void Happened(const HouseEvent& event);
  void ModulesChanged();
  void ReloadModules();
  // Whether the CP290 answered its last exchange (its upload, a frame, a report of its own);
  // the bridges hear of each change of CP290Available().
  void Answering(bool answering);
  // While the port is open but the CP290 did not answer, the hub asks it for its clock every
  // RetryMs, so that it is seen to answer again without waiting for a command or a report;
  // the milliseconds until the next question, -1 when none is due.
  long ProbeDue();
  void StartStopping();
  // Writes the state file when it is behind and the last write is a second old (or `now`);
  // the milliseconds until it is due, -1 when nothing waits.
  long SaveState(bool now);
  std::int64_t Now() const;
  std::string HolderName() const;
  pid_t HolderPid() const;

  HubOptions options_;
  platform::UniqueFd listener_;
  bool listening_ = false;
  Line line_;
  House house_;
  hubwire::EventLog log_;
  std::vector<std::unique_ptr<Bridge>> bridges_;

  std::map<std::uint64_t, Client> clients_;
  std::uint64_t nextId_ = 1;
  std::deque<Waiter> waiting_;
  std::optional<Waiter> holder_;
  std::uint64_t session_ = 0;  // a number for each grant, so each session gets its own link
  std::optional<Exchange> inFlight_;
  bool holderLeft_ = false;
  bool sessionLoaded_ = false;

  bool deviceUp_ = false;
  bool answering_ = false;
  bool probeQueued_ = false;
  long probedMs_ = 0;
  int downCode_ = Exit::FileNotFound;
  std::string downMessage_;
  std::string lastLogError_;
  bool stopping_ = false;
  bool stateDirty_ = false;  // the state file is behind the states
  long stateWrittenMs_ = 0;
};

}  // namespace kestrel::hub
