#include "kestreld/hub.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "cp290/upload.h"
#include "platform/clock.h"

namespace kestrel::hub {

namespace {

constexpr std::size_t TextChunk = 32 * 1024;
// Exit code of a client that the stopping hub sends away: the line is not to be had.
constexpr int StoppingCode = Exit::SerialPortBusy;
// The hub's question whether the CP290 answers: its clock (6 bytes back).
constexpr std::uint8_t ClockRequestCommand = 4;
constexpr std::size_t ClockReplyBytes = 6;
// Exit code of a user the hub does not serve.
constexpr int NotAllowedCode = Exit::AccessDenied;

std::string UserName(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user ? std::string(user->pw_name) : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g ? std::string(g->gr_name) : std::to_string(gid);
}

// A program's name as a client gives it, kept to what a log line can carry.
std::string CleanProgram(const std::string& name) {
  std::string clean;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.') {
      clean += c;
    }
    if (clean.size() >= 32) break;
  }
  return clean.empty() ? "a program" : clean;
}

}  // namespace

Hub::Hub(HubOptions options)
    : options_(std::move(options)),
      line_(options_.Device, options_.RetryMs),
      log_(options_.LogPath, options_.LogMaxBytes) {
  house_.LoadModules(options_.ModuleFile);
  house_.Load(options_.StatePath);
  downMessage_ = "kestreld has not opened the CP290's port " + options_.Device + " yet";
}

Hub::~Hub() {
  line_.Stop();
  if (listening_) ::unlink(options_.SocketPath.c_str());
}

void Hub::Say(const std::string& line) const {
  std::fprintf(stderr, "kestreld: %s\n", line.c_str());
  std::fflush(stderr);
}

void Hub::Notify(const std::string& state) const {
  sd_notify(0, ("STATUS=" + state).c_str());
}

std::int64_t Hub::Now() const {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string Hub::Listen() {
  const std::string error =
      platform::ListenUnix(options_.SocketPath, 0660, options_.SocketGroup, listener_);
  if (!error.empty()) return error;
  listening_ = true;
  return "";
}

void Hub::Accept() {
  for (;;) {
    platform::UniqueFd fd = platform::AcceptUnix(listener_.Get());
    if (!fd.Valid()) return;
    Client client;
    client.Fd = std::move(fd);
    const bool known = platform::PeerOf(client.Fd.Get(), client.Peer);
    const uid_t uid = client.Peer.Uid;
    const std::uint64_t id = nextId_++;
    clients_.emplace(id, std::move(client));
    const std::string who = "pid " + std::to_string(clients_[id].Peer.Pid) + " uid " +
                            std::to_string(uid) + " (" + UserName(uid) + ")";
    const bool allowed = known && (uid == 0 || uid == ::geteuid() ||
                                   (options_.SocketGroup != static_cast<gid_t>(-1) &&
                                    (clients_[id].Peer.Gid == options_.SocketGroup ||
                                     platform::UserInGroup(uid, options_.SocketGroup))));
    if (!allowed) {
      Say("refused a client: " + who + " is neither root, the hub's user nor in group " +
          GroupName(options_.SocketGroup));
      Refuse(id, NotAllowedCode,
             "kestreld refuses user " + UserName(uid) + ": only root, " + UserName(::geteuid()) +
                 " and the group " + GroupName(options_.SocketGroup) + " may use the CP290");
      continue;
    }
    if (clients_.size() > MaxClients || stopping_) {
      Refuse(id, StoppingCode,
             stopping_ ? "kestreld is stopping" : "kestreld has too many clients");
      continue;
    }
    Say("client " + who + " connected");
  }
}

void Hub::SendBytes(std::uint64_t id, const std::vector<std::uint8_t>& bytes) {
  auto it = clients_.find(id);
  if (it == clients_.end() || it->second.Closing) return;
  Client& c = it->second;
  if (c.Out.size() + bytes.size() > MaxClientBacklog) {
    Say("client pid " + std::to_string(c.Peer.Pid) + " does not read its answers: closed");
    c.Dead = true;
    c.Out.clear();
    return;
  }
  c.Out.insert(c.Out.end(), bytes.begin(), bytes.end());
  WriteClient(id);
}

void Hub::WriteClient(std::uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end() || it->second.Dead) return;
  Client& c = it->second;
  while (!c.Out.empty()) {
    const ssize_t n = ::send(c.Fd.Get(), c.Out.data(), c.Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.Out.erase(c.Out.begin(), c.Out.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c.Dead = true;  // the client went away
    c.Out.clear();
    return;
  }
  if (c.Closing) c.Dead = true;
}

void Hub::Refuse(std::uint64_t id, int code, const std::string& text) {
  Send(id, hubwire::Refused{static_cast<std::uint32_t>(code), text});
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  it->second.Closing = true;
  if (it->second.Out.empty()) it->second.Dead = true;
}

void Hub::Drop(std::uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  const pid_t pid = it->second.Peer.Pid;
  clients_.erase(it);
  // Its place in the queue goes; a command it asked for that already runs ends unheard.
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [&](const Waiter& w) { return w.ClientId == id; }),
                 waiting_.end());
  if (holder_ && holder_->ClientId == id) {
    if (holder_->Session) {
      Say("client pid " + std::to_string(pid) + " left; the line is free");
      if (inFlight_) {
        holderLeft_ = true;  // released once the exchange on the line is done
      } else {
        Release();
      }
    } else {
      holder_->Done = nullptr;
    }
  }
}

void Hub::Reap() {
  // Clients are dropped here, outside every loop over the clients and the queue.
  for (bool again = true; again;) {
    again = false;
    for (const auto& [id, client] : clients_) {
      if (!client.Dead) continue;
      Drop(id);
      again = true;  // Drop may have made another client's answer fail
      break;
    }
  }
}

void Hub::ReadClient(std::uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end() || it->second.Dead || it->second.Closing) return;
  std::uint8_t buffer[8192];
  const ssize_t n = ::recv(it->second.Fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    it->second.Dead = true;
    return;
  }
  it->second.In.Append(buffer, static_cast<std::size_t>(n));
  for (;;) {
    it = clients_.find(id);
    if (it == clients_.end() || it->second.Closing || it->second.Dead) return;
    bool tooLong = false;
    std::optional<hubwire::Message> message = it->second.In.Next(tooLong);
    if (tooLong || it->second.In.Buffered() > hubwire::MaxMessage + 4) {
      Say("client pid " + std::to_string(it->second.Peer.Pid) +
          " sent an oversized message: closed");
      it->second.Dead = true;
      return;
    }
    if (!message) return;
    Handle(id, *message);
  }
}

void Hub::Malformed(std::uint64_t id) {
  Client& c = clients_.at(id);
  Say("client pid " + std::to_string(c.Peer.Pid) + " sent a malformed message: closed");
  c.Dead = true;
}

void Hub::Handle(std::uint64_t id, const hubwire::Message& message) {
  const std::optional<hubwire::AnyMessage> decoded = hubwire::DecodeAny(message);
  // A client greets first, and once.
  const bool hello = decoded && std::holds_alternative<hubwire::Hello>(*decoded);
  if (!decoded || clients_.at(id).Greeted == hello) return Malformed(id);
  std::visit([&](const auto& m) { On(id, m); }, *decoded);
}

bool Hub::Holds(std::uint64_t id) const {
  return holder_ && holder_->Session && holder_->ClientId == id;
}

void Hub::On(std::uint64_t id, const hubwire::Hello& hello) {
  if (hello.Version != hubwire::Version) return Malformed(id);
  // The pid it says is passed over; the socket's own word (SO_PEERCRED) is the one kept.
  Client& c = clients_.at(id);
  c.Program = CleanProgram(hello.Program);
  c.Greeted = true;
  Send(id, hubwire::Welcome{options_.Device, deviceUp_});
}

void Hub::On(std::uint64_t id, const hubwire::Acquire&) {
  if (Holds(id) || std::any_of(waiting_.begin(), waiting_.end(),
                               [&](const Waiter& w) { return w.ClientId == id && w.Session; })) {
    return Malformed(id);
  }
  if (!deviceUp_) return Refuse(id, downCode_, downMessage_);
  if (waiting_.size() >= MaxWaiting) {
    return Refuse(id, StoppingCode, "kestreld: too many runs wait for the CP290");
  }
  Waiter w;
  w.ClientId = id;
  w.Session = true;
  Queue(std::move(w));
}

void Hub::On(std::uint64_t id, const hubwire::SendFrame& frame) {
  const std::size_t size = frame.Content.Content.size();
  if (size == 0 || size > 64) return Malformed(id);
  Exchange exchange;
  exchange.Content = frame.Content;
  LineJob job;
  job.Session = session_;
  job.What = LineJob::Kind::Frame;
  job.Content = frame.Content;
  Relay(id, exchange, std::move(job));
}

void Hub::On(std::uint64_t id, const hubwire::Request& request) {
  Exchange exchange;
  exchange.Request = true;
  exchange.Command = request.Command;
  LineJob job;
  job.Session = session_;
  job.What = LineJob::Kind::Request;
  job.Command = request.Command;
  job.Expected = std::min<std::size_t>(request.Expected, 4096);
  Relay(id, exchange, std::move(job));
}

void Hub::Relay(std::uint64_t id, const Exchange& exchange, LineJob job) {
  // Only the holder of the line exchanges, one exchange at a time.
  if (!Holds(id) || inFlight_) return Malformed(id);
  if (!deviceUp_) return Refuse(id, downCode_, downMessage_);
  inFlight_ = exchange;
  line_.Submit(std::move(job));
}

void Hub::On(std::uint64_t id, const hubwire::Command& command) {
  CommandRequest request;
  request.House = command.House;
  request.Units = command.Units;
  request.Function = command.Function;
  request.Level = command.Level;
  request.Source = clients_.at(id).Program;
  if (request.House > 15 || request.Function < FunctionOn || request.Function > FunctionBright ||
      request.Level > 15) {
    return Malformed(id);
  }
  auto done = [this, id](CommandResult result) { Send(id, hubwire::CommandDone{result}); };
  if (stopping_ || !deviceUp_ || waiting_.size() >= MaxWaiting) {
    return Enqueue(request, std::move(done));
  }
  // The client's own command leaves the queue with the client.
  Waiter w;
  w.ClientId = id;
  w.Request = request;
  w.Done = std::move(done);
  Queue(std::move(w));
}

void Hub::On(std::uint64_t id, const hubwire::StatusQuery&) {
  std::string text = house_.StatusText();
  if (!deviceUp_) text = downMessage_ + "\n" + text;
  Send(id, hubwire::Text{text.substr(0, TextChunk)});
  Send(id, hubwire::TextEnd{});
}

void Hub::On(std::uint64_t id, const hubwire::LogQuery& query) {
  if (query.Since.size() > 32) return Malformed(id);
  std::string chunk;
  // A log file that cannot be read is passed over: the client gets the lines that can be.
  (void)hubwire::ReadEventLog(options_.LogPath, query.Since, [&](const std::string& line) {
    chunk += line;
    if (chunk.size() >= TextChunk) {
      Send(id, hubwire::Text{chunk});
      chunk.clear();
    }
  });
  if (!chunk.empty()) Send(id, hubwire::Text{chunk});
  Send(id, hubwire::TextEnd{});
}

void Hub::Enqueue(const CommandRequest& request, std::function<void(CommandResult)> done) {
  if (stopping_ || !deviceUp_) {
    if (done) done(CommandResult::DeviceGone);
    return;
  }
  if (waiting_.size() >= MaxWaiting) {
    if (done) done(CommandResult::QueueFull);
    return;
  }
  Waiter w;
  w.Request = request;
  w.Done = std::move(done);
  Queue(std::move(w));
}

void Hub::Queue(Waiter waiter) {
  waiting_.push_back(std::move(waiter));
  if (!holder_) {
    GrantNext();
  } else {
    TellWaiting();
  }
}

std::string Hub::HolderName() const {
  if (!holder_) return "nobody";
  if (holder_->Session) {
    auto it = clients_.find(holder_->ClientId);
    return it == clients_.end() ? "a program" : it->second.Program;
  }
  return "kestreld";
}

pid_t Hub::HolderPid() const {
  if (holder_ && holder_->Session) {
    auto it = clients_.find(holder_->ClientId);
    if (it != clients_.end()) return it->second.Peer.Pid;
  }
  return ::getpid();
}

void Hub::TellWaiting() {
  for (const Waiter& w : waiting_) {
    if (w.ClientId == 0) continue;  // a bridge's command
    Send(w.ClientId, hubwire::Waiting{HolderName(), static_cast<std::uint32_t>(HolderPid())});
  }
}

void Hub::GrantNext() {
  while (!holder_ && !waiting_.empty() && !stopping_) {
    Waiter next = std::move(waiting_.front());
    waiting_.pop_front();
    ++session_;
    holderLeft_ = false;
    sessionLoaded_ = false;
    if (next.Session) {
      auto client = clients_.find(next.ClientId);
      if (client == clients_.end()) continue;
      next.Who = client->second.Program + " (pid " + std::to_string(client->second.Peer.Pid) + ")";
      Say("session of " + next.Who + " begins");
      holder_ = std::move(next);
      Send(holder_->ClientId, hubwire::Granted{});
    } else if (next.Probe) {
      LineJob job;
      job.What = LineJob::Kind::Request;
      job.Session = session_;
      job.Command = ClockRequestCommand;
      job.Expected = ClockReplyBytes;
      Exchange exchange;
      exchange.Request = true;
      exchange.Command = job.Command;
      inFlight_ = exchange;
      holder_ = std::move(next);
      line_.Submit(std::move(job));
    } else {
      const CommandRequest& q = next.Request;
      LineJob job;
      job.What = LineJob::Kind::Direct;
      job.Session = session_;
      job.Content = DirectFrame(FunctionLevelByte(q.Function, q.Level),
                                HouseCodeTable[static_cast<std::size_t>(q.House & 15)], q.Units);
      Exchange exchange;
      exchange.Content = job.Content;
      inFlight_ = exchange;
      holder_ = std::move(next);
      line_.Submit(std::move(job));
    }
  }
  if (holder_) TellWaiting();
}

void Hub::Release() {
  const bool loaded = sessionLoaded_;
  if (holder_ && holder_->Session) Say("session of " + holder_->Who + " ends");
  holder_.reset();
  inFlight_.reset();
  holderLeft_ = false;
  sessionLoaded_ = false;
  if (loaded) {
    ReloadModules();
  }
  GrantNext();
}

void Hub::ReloadModules() {
  house_.LoadModules(options_.ModuleFile);
  ModulesChanged();
}

void Hub::ModulesChanged() {
  stateDirty_ = true;  // the state file keeps which modules are dimmable
  for (auto& bridge : bridges_) bridge->ModulesChanged();
}

long Hub::ProbeDue() {
  if (!deviceUp_ || answering_ || stopping_ || probeQueued_) return -1;
  const long wait = probedMs_ + options_.RetryMs - platform::MonotonicMs();
  if (wait > 0) return wait;
  probedMs_ = platform::MonotonicMs();
  probeQueued_ = true;
  Waiter w;
  w.Probe = true;
  Queue(std::move(w));
  return -1;
}

void Hub::Answering(bool answering) {
  const bool before = CP290Available();
  answering_ = answering;
  if (CP290Available() == before) return;
  for (auto& bridge : bridges_) bridge->CP290Changed();
}

void Hub::Happened(const HouseEvent& event) {
  const Result<> logged = log_.Append(hubwire::EventLine(event, house_.Names()));
  const std::string error = logged ? "" : logged.Failure().Message;
  if (!error.empty() && error != lastLogError_) Say("the event log cannot be written: " + error);
  lastLogError_ = error;
  const std::vector<int> changed = house_.Apply(event);
  stateDirty_ = true;
  if (house_.LearnDimmable(event)) ModulesChanged();
  SaveState(false);
  for (auto& bridge : bridges_) bridge->EventLogged(event);
  for (int index : changed) {
    for (auto& bridge : bridges_) bridge->StateChanged(index);
  }
}

long Hub::SaveState(bool now) {
  if (!stateDirty_) return -1;
  // At most once a second: a burst of reports rewrites the file once, not once each.
  const long elapsed = platform::MonotonicMs() - stateWrittenMs_;
  if (!now && elapsed < 1000) return 1000 - elapsed;
  stateDirty_ = false;
  stateWrittenMs_ = platform::MonotonicMs();
  if (const std::string saved = house_.Save(options_.StatePath); !saved.empty()) {
    Say("the state file cannot be written: " + saved);
  }
  return -1;
}

void Hub::ExchangeDone(const LineResult& result) {
  const Exchange exchange = *inFlight_;
  inFlight_.reset();
  // The hub's own exchanges tell whether the CP290 answers; a run's may fail for reasons of
  // its own (a reply of another length than it asked for), so only their success counts.
  if (deviceUp_ && (result.Ok || (holder_ && !holder_->Session))) Answering(result.Ok);
  if (!holder_) return;
  if (holder_->Probe) {
    probeQueued_ = false;
    holder_.reset();
    GrantNext();
    return;
  }
  if (!holder_->Session) {
    // The hub's own direct command.
    const CommandRequest q = holder_->Request;
    auto done = std::move(holder_->Done);
    holder_.reset();
    if (result.Ok) {
      HouseEvent event;
      event.Time = Now();
      event.House = q.House;
      event.Units = q.Units;
      event.Function = q.Function;
      event.Level = q.Level;
      event.Source = q.Source;
      Happened(event);
    }
    if (done) {
      done(result.Ok   ? CommandResult::Done
           : deviceUp_ ? CommandResult::NotAcknowledged
                       : CommandResult::DeviceGone);
    }
    GrantNext();
    return;
  }
  // What the session did to the CP290's events and the house.
  if (exchange.Request) {
    if (exchange.Command == UploadCommand && UploadReplyComplete(result.Reply)) {
      ParseUploadReply(result.Reply, house_.Events());
      house_.SetEventsKnown(true);
    }
  } else if (result.Ok) {
    if (KindOf(exchange.Content) == FrameKind::BaseHouse) {
      ClearEvents(house_.Events());  // a full load begins with the base house code
      sessionLoaded_ = true;
    } else if (const std::optional<SlotDownload> download = DownloadOf(exchange.Content)) {
      if (download->Slot >= 0 && download->Slot < SlotCount) {
        house_.Events().Slots[static_cast<std::size_t>(download->Slot)] = download->Event;
      }
      sessionLoaded_ = true;
    } else if (const std::optional<DirectCommand> command = DirectCommandOf(exchange.Content)) {
      auto it = clients_.find(holder_->ClientId);
      HouseEvent event;
      event.Time = Now();
      event.House = HouseIndexOf(command->House);
      event.Units = command->Units;
      event.Function = command->Function();
      event.Level = command->Level();
      event.Source = it == clients_.end() ? "a program" : it->second.Program;
      Happened(event);
    }
  }
  if (holderLeft_) {
    Release();
    return;
  }
  if (exchange.Request) {
    Send(holder_->ClientId, hubwire::ReplyDone{result.Ok, result.Reply});
  } else {
    Send(holder_->ClientId, hubwire::FrameDone{result.Ok});
  }
  if (stopping_ && holder_) {
    // The frame is finished; the run that holds the line is told why it ends.
    Refuse(holder_->ClientId, StoppingCode,
           "kestreld is stopping: the rest of the run was not sent");
    holder_.reset();
  }
}

void Hub::OnLine(const LineResult& result) {
  switch (result.What) {
    case LineResult::Kind::Done:
      if (inFlight_) ExchangeDone(result);
      return;
    case LineResult::Kind::Report:
      Answering(true);
      Happened(house_.FromReport(result.Report, Now()));
      return;
    case LineResult::Kind::Garbage:
      Say("skipped " + std::to_string(result.GarbageBytes) +
          " bytes on the line that were no report");
      return;
    case LineResult::Kind::DeviceUp: {
      deviceUp_ = true;
      Answering(!result.Reply.empty());
      if (UploadReplyComplete(result.Reply)) {
        ParseUploadReply(result.Reply, house_.Events());
        house_.SetEventsKnown(true);
        ModulesChanged();
      } else {
        Say("the CP290 on " + options_.Device + " did not answer the upload of its events");
      }
      Say("serving the CP290 on " + options_.Device);
      Notify("Serving the CP290 on " + options_.Device);
      GrantNext();
      return;
    }
    case LineResult::Kind::DeviceDown: {
      Answering(false);
      deviceUp_ = false;
      downCode_ = result.ExitCode;
      downMessage_ = result.Message;
      Say(result.Message);
      Notify(result.Message);
      // The run that holds the line and those that wait are told; commands fail.
      if (holder_ && holder_->Session && !inFlight_) {
        Refuse(holder_->ClientId, downCode_, downMessage_);
        holder_.reset();
      }
      std::deque<Waiter> waiting;
      waiting.swap(waiting_);
      probeQueued_ = holder_ && holder_->Probe;
      for (Waiter& w : waiting) {
        if (w.Session) {
          Refuse(w.ClientId, downCode_, downMessage_);
        } else if (w.Done) {
          w.Done(CommandResult::DeviceGone);
        }
      }
      return;
    }
  }
}

void Hub::StartStopping() {
  if (stopping_) return;
  stopping_ = true;
  sd_notify(0, "STOPPING=1");
  Say("stopping");
  if (listening_) {
    listener_.Reset();
    ::unlink(options_.SocketPath.c_str());
    listening_ = false;
  }
  std::deque<Waiter> waiting;
  waiting.swap(waiting_);
  for (Waiter& w : waiting) {
    if (w.Session) {
      Refuse(w.ClientId, StoppingCode, "kestreld is stopping: the CP290 was not used");
    } else if (w.ClientId != 0) {
      Refuse(w.ClientId, StoppingCode, "kestreld is stopping: the command was not sent");
    } else if (w.Done) {
      w.Done(CommandResult::DeviceGone);
    }
  }
  if (holder_ && holder_->Session && !inFlight_) {
    Refuse(holder_->ClientId, StoppingCode,
           "kestreld is stopping: the rest of the run was not sent");
    holder_.reset();
  }
}

int Hub::Run() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  platform::UniqueFd signals(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  line_.Start();
  sd_notify(0, ("READY=1\nSTATUS=Opening the CP290's port " + options_.Device).c_str());
  Say("listening on " + options_.SocketPath + " for the CP290 on " + options_.Device);

  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  std::vector<long> bridgeDue;
  for (;;) {
    if (stopping_ && !inFlight_) break;
    fds.clear();
    ids.clear();
    fds.push_back({listening_ ? listener_.Get() : -1, POLLIN, 0});
    fds.push_back({signals.Get(), POLLIN, 0});
    fds.push_back({line_.ResultFd(), POLLIN, 0});
    for (const auto& [id, client] : clients_) {
      fds.push_back(
          {client.Fd.Get(), static_cast<short>(POLLIN | (client.Out.empty() ? 0 : POLLOUT)), 0});
      ids.push_back(id);
    }
    const std::size_t firstBridge = fds.size();
    long timeout = SaveState(false);
    if (const long probe = ProbeDue(); probe >= 0) {
      timeout = timeout < 0 ? probe : std::min(timeout, probe);
    }
    const long now = platform::MonotonicMs();
    bridgeDue.assign(bridges_.size(), -1);
    for (std::size_t i = 0; i < bridges_.size(); ++i) {
      fds.push_back({bridges_[i]->Fd(), POLLIN, 0});
      const int t = bridges_[i]->TimeoutMs();
      if (t >= 0) {
        bridgeDue[i] = now + t;
        timeout = timeout < 0 ? t : std::min<long>(timeout, t);
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) {
      Say(std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      while (::read(signals.Get(), &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGHUP) {
          Say("reading " + options_.ModuleFile + " again");
          ReloadModules();
        } else {
          StartStopping();
        }
      }
    }
    if (fds[2].revents & POLLIN) {
      for (const LineResult& result : line_.Results()) OnLine(result);
    }
    if (listening_ && (fds[0].revents & POLLIN)) Accept();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const short revents = fds[3 + i].revents;
      if (revents & POLLOUT) WriteClient(ids[i]);
      if (revents & (POLLIN | POLLHUP | POLLERR)) ReadClient(ids[i]);
    }
    Reap();
    const long after = platform::MonotonicMs();
    for (std::size_t i = 0; i < bridges_.size(); ++i) {
      const bool due = bridgeDue[i] >= 0 && after >= bridgeDue[i];
      if (due || (fds[firstBridge + i].revents & (POLLIN | POLLHUP | POLLERR)))
        bridges_[i]->Service();
    }
  }
  SaveState(true);
  for (auto& bridge : bridges_) bridge->Stop();
  // Answers still owed are written before the end, as far as the clients take them.
  for (auto& [id, client] : clients_) {
    if (!client.Out.empty())
      platform::WriteAll(client.Fd.Get(), client.Out.data(), client.Out.size(), 1000);
  }
  clients_.clear();
  line_.Stop();
  if (listening_) {
    ::unlink(options_.SocketPath.c_str());
    listening_ = false;
  }
  return 0;
}

}  // namespace kestrel::hub
