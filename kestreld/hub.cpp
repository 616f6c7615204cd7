/*
 * Shares the one port of a CP290 among client programs and the hub's own bridges from a single
 * poll loop: Wait collects descriptors and deadlines, and Serve hands what is ready to Handle,
 * OnLine or a bridge. Requests go to queue_, which answers with Decisions; Carry runs each through
 * the matching Do, which may submit a job to line_ or write to a client. The job's end comes back
 * through OnLine and ExchangeDone, with current_ holding a relayed exchange in between. Happened
 * takes an event to the log, the unit states and the bridges. Listen has to come before Run.
 */
#include "kestreld/hub.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "cp290/clock_query.h"
#include "cp290/upload.h"
#include "platform/clock.h"

namespace kestrel::hub {

namespace {

constexpr std::size_t TextChunk = 32 * 1024;
// The hub's question whether the CP290 answers: its clock (6 bytes back).
constexpr std::uint8_t ClockRequestCommand = 4;
constexpr std::size_t ClockReplyBytes = 6;

void Say(const std::string& line) {
  std::fprintf(stderr, "kestreld: %s\n", line.c_str());
  std::fflush(stderr);
}

void Notify(const std::string& state) {
  sd_notify(0, ("STATUS=" + state).c_str());
}

std::int64_t Now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// A program's name as a client gives it, kept to what a log line can carry.
std::string CleanProgram(const std::string& name) {
  // Drops what is not a letter, a digit, "-", "_" or ".", so "my prog!" becomes "myprog", and
  // stops at 32 characters. A name with nothing left becomes "a program".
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

HouseEvent EventOf(const CommandRequest& q) {
  HouseEvent event;
  event.Time = Now();
  event.House = q.House;
  event.Units = q.Units;
  event.Function = q.Function;
  event.Level = q.Level;
  event.Source = q.Source;
  return event;
}

}  // namespace

// Members are built in the order the class declares them, and the parameter is moved from first,
// so options_ has to stay declared before line_, log_, clients_ and queue_, which read it.
Hub::Hub(HubOptions options)
    : options_(std::move(options)),
      line_(options_.Device, options_.RetryMs),
      log_(options_.LogPath, options_.LogMaxBytes),
      clients_(options_.SocketGroup, Say),
      queue_("kestreld has not opened the CP290's port " + options_.Device + " yet") {
  if (const Result<> read = house_.LoadModules(options_.ModuleFile); !read) {
    Say("the module file cannot be read: " + read.Failure().Message);
  }
  if (const Result<> read = house_.Load(options_.StatePath); !read) {
    Say("the state file cannot be read: " + read.Failure().Message);
  }
}

Hub::~Hub() {
  line_.Stop();
  // Finish and StartStopping clear listening_ once they have removed the socket, so the path is
  // not unlinked a second time, when it could belong to another process.
  if (listening_) ::unlink(options_.SocketPath.c_str());
}

Result<> Hub::Listen() {
  const std::string error =
      platform::ListenUnix(options_.SocketPath, 0660, options_.SocketGroup, listener_);
  if (!error.empty()) return Error{Exit::Failed, error};
  listening_ = true;
  return {};
}

// The requests.

void Hub::Handle(ClientId id, const hubwire::Message& message) {
  const std::optional<hubwire::AnyMessage> decoded = hubwire::DecodeAny(message);
  // A client greets first, and once.
  const bool hello = decoded && std::holds_alternative<hubwire::Hello>(*decoded);
  const Client* client = clients_.Find(id);
  if (client == nullptr) return;
  // One comparison checks both halves: before the greeting only a Hello passes, after it anything
  // but a Hello. A first Hello compares false with true and passes; a second compares true with
  // true and is malformed.
  if (!decoded || client->Greeted == hello) return clients_.Malformed(id);
  if (queue_.HoldsSession(id)) HolderHeard();
  std::visit([&](const auto& m) { On(id, m); }, *decoded);
}

void Hub::On(ClientId id, const hubwire::Hello& hello) {
  if (hello.Version != hubwire::Version) return clients_.Malformed(id);
  // The pid it says is passed over; the socket's own word (SO_PEERCRED) is the one kept.
  if (!clients_.Greet(id)) return;
  Client& c = *clients_.Find(id);
  c.Program = CleanProgram(hello.Program);
  clients_.Send(id, hubwire::Welcome{options_.Device, queue_.Up()});
}

void Hub::On(ClientId id, const hubwire::Acquire&) {
  if (queue_.HoldsSession(id) || queue_.WaitsForSession(id)) return clients_.Malformed(id);
  Carry(queue_.AskSession(id));
}

void Hub::On(ClientId id, const hubwire::SendFrame& frame) {
  const std::size_t size = frame.Content.Content.size();
  if (size == 0 || size > 64) return clients_.Malformed(id);
  RelayedExchange exchange;
  exchange.Content = frame.Content;
  LineJob job;
  job.What = LineJob::Kind::Frame;
  job.Content = frame.Content;
  Relay(id, exchange, std::move(job));
}

void Hub::On(ClientId id, const hubwire::Request& request) {
  RelayedExchange exchange;
  exchange.Request = true;
  exchange.Command = request.Command;
  LineJob job;
  job.What = LineJob::Kind::Request;
  job.Command = request.Command;
  // A larger number is cut to 4096 and not refused, which bounds the reply asked of the line.
  job.Expected = std::min<std::size_t>(request.Expected, 4096);
  Relay(id, exchange, std::move(job));
}

void Hub::Relay(ClientId id, const RelayedExchange& exchange, LineJob job) {
  // Only the holder of the line exchanges, one exchange at a time.
  if (!queue_.HoldsSession(id) || queue_.Busy()) return clients_.Malformed(id);
  // A port that is down is no mistake of the client's, so it is refused with the queue's code and
  // reason and not as malformed.
  if (!queue_.Up()) return clients_.Refuse(id, queue_.DownCode(), queue_.DownMessage());
  // Kept before the job goes out: ExchangeDone adds Ok and Reply to it, and the answer is built
  // from it. There is one such place, and the Busy test above keeps a second exchange from
  // overwriting the first.
  current_ = exchange;
  queue_.ExchangeBegins();
  job.Session = queue_.Session();
  line_.Submit(std::move(job));
}

void Hub::On(ClientId id, const hubwire::Command& command) {
  CommandRequest request;
  request.House = command.House;
  request.Units = command.Units;
  request.Function = command.Function;
  request.Level = command.Level;
  request.Source = clients_.Find(id)->Program;
  if (request.House > 15 || request.Function < FunctionOn || request.Function > FunctionBright ||
      request.Level > 15) {
    return clients_.Malformed(id);
  }
  Carry(queue_.AskCommand(ClientCommand{id, request}));
}

void Hub::On(ClientId id, const hubwire::StatusQuery&) {
  std::string text = house_.StatusText();
  // The reason goes in front, so cutting the text to TextChunk takes from the events at its end.
  if (!queue_.Up()) text = queue_.DownMessage() + "\n" + text;
  clients_.Send(id, hubwire::Text{text.substr(0, TextChunk)});
  clients_.Send(id, hubwire::TextEnd{});
}

void Hub::On(ClientId id, const hubwire::LogQuery& query) {
  if (query.Since.size() > 32) return clients_.Malformed(id);
  std::string chunk;
  // A log file that cannot be read is passed over: the client gets the lines that can be.
  (void)hubwire::ReadEventLog(options_.LogPath, query.Since, [&](const std::string& line) {
    chunk += line;
    // Tested after a line is added, so a chunk holds whole lines and can pass TextChunk by part of
    // the last one.
    if (chunk.size() >= TextChunk) {
      clients_.Send(id, hubwire::Text{chunk});
      chunk.clear();
    }
  });
  if (!chunk.empty()) clients_.Send(id, hubwire::Text{chunk});
  clients_.Send(id, hubwire::TextEnd{});
}

void Hub::Enqueue(const CommandRequest& request, std::function<void(CommandResult)> done) {
  Carry(queue_.AskCommand(HubCommand{request, std::move(done)}));
}

// The queue's decisions.

void Hub::Carry(Decisions decisions) {
  // A Do may call Carry again with new decisions, as the one for GrantLine does when the client is
  // gone. This list is the call's own, so the nested call cannot change it under the loop.
  for (const Decision& decision : decisions) {
    std::visit([&](const auto& d) { Do(d); }, decision);
  }
}

void Hub::Do(const GrantLine& grant) {
  const Client* client = clients_.Find(grant.Client);
  // The client may have gone since it asked. Telling the queue that it left lets the line pass on.
  if (client == nullptr) return Carry(queue_.Left(grant.Client));
  sessionLoaded_ = false;
  holderWho_ = client->Program + " (pid " + std::to_string(client->Peer.Pid) + ")";
  Say("session of " + holderWho_ + " begins");
  HolderHeard();
  clients_.Send(grant.Client, hubwire::Granted{});
}

void Hub::Do(const StartCommand& start) {
  sessionLoaded_ = false;
  const CommandRequest& q = start.Request;
  LineJob job;
  job.Session = start.Session;
  if (q.Probe) {
    job.What = LineJob::Kind::Request;
    job.Command = ClockRequestCommand;
    job.Expected = ClockReplyBytes;
    line_.Submit(std::move(job));
    return;
  }
  job.What = LineJob::Kind::Direct;
  job.Content = DirectFrame(FunctionLevelByte(q.Function, q.Level),
                            HouseCodeTable[static_cast<std::size_t>(q.House & 15)], q.Units);
  line_.Submit(std::move(job));
}

std::string Hub::HolderName(std::optional<ClientId> holder) const {
  if (!holder) return "kestreld";
  const Client* client = clients_.Find(*holder);
  return client == nullptr ? "a program" : client->Program;
}

pid_t Hub::HolderPid(std::optional<ClientId> holder) const {
  const Client* client = holder ? clients_.Find(*holder) : nullptr;
  return client != nullptr ? client->Peer.Pid : ::getpid();
}

void Hub::Do(const TellWaiting& tell) {
  clients_.Send(tell.Client, hubwire::Waiting{HolderName(tell.Holder),
                                              static_cast<std::uint32_t>(HolderPid(tell.Holder))});
}

void Hub::Do(const RefuseClient& refuse) {
  clients_.Refuse(refuse.Client, refuse.Code, refuse.Message);
}

void Hub::Do(const AnswerExchange& answer) {
  // Silence is counted from the answer, so the time the exchange took on the line is not held
  // against the holder.
  HolderHeard();
  if (current_.Request) {
    clients_.Send(answer.Client, hubwire::ReplyDone{current_.Ok, current_.Reply});
  } else {
    clients_.Send(answer.Client, hubwire::FrameDone{current_.Ok});
  }
}

void Hub::Do(const CommandEnded& ended) {
  if (const auto* command = std::get_if<ClientCommand>(&ended.Command)) {
    // The event is logged and applied before the client hears of it, and only when the command was
    // done; a failed one leaves the states as they were.
    if (ended.Result == CommandResult::Done) Happened(EventOf(command->Request));
    clients_.Send(command->Client, hubwire::CommandDone{ended.Result});
  } else if (const auto* own = std::get_if<HubCommand>(&ended.Command)) {
    if (ended.Result == CommandResult::Done && !own->Request.Probe) {
      Happened(EventOf(own->Request));
    }
    if (own->Done) own->Done(ended.Result);
  }
}

void Hub::Do(const SessionEnded&) {
  Say("session of " + holderWho_ + " ends");
  if (sessionLoaded_) {
    sessionLoaded_ = false;
    ReloadModules();
  }
}

// The line's results.

void Hub::OnLine(const LineResult& result) {
  switch (result.What) {
    case LineResult::Kind::Done:
      return ExchangeDone(result);
    case LineResult::Kind::Report:
      Answering(true);
      return Happened(house_.FromReport(result.Report, Now()));
    case LineResult::Kind::Garbage:
      return Say("skipped " + std::to_string(result.GarbageBytes) +
                 " bytes on the line that were no report");
    case LineResult::Kind::Opening:
      return queue_.DeviceOpening();
    case LineResult::Kind::DeviceUp:
      Ready();
      return DeviceCame(result);
    case LineResult::Kind::DeviceDown:
      Ready();
      Answering(false);
      Say(result.Message);
      Notify(result.Message);
      // The run that holds the line and those that wait are told; commands fail.
      Carry(queue_.DeviceDown(result.ExitCode, result.Message));
      // Device() takes the open state and the problem from the queue, so this notice comes after
      // the queue has learned that the port is down.
      return DeviceChanged();
  }
}

void Hub::ExchangeDone(const LineResult& result) {
  if (!queue_.Busy()) return;
  // The hub's own exchanges tell whether the CP290 answers. A relayed request whose reply is
  // shorter than the most it may be (an upload of a table with free slots) ends "not whole",
  // but the CP290 answered it; a run's exchange may fail for reasons of its own, so only its
  // answers count.
  const bool answered = result.Ok || !result.Reply.empty();
  // A failed exchange without a reply counts against the CP290 only when no session holds the
  // line: a failed probe gives Answering(false), while a session's unacknowledged frame changes
  // nothing.
  if (queue_.Up() && (answered || !queue_.SessionHolder())) Answering(answered);
  if (const std::optional<ClientId> holder = queue_.SessionHolder()) {
    // What the session did to the CP290's events and the house.
    current_.Ok = result.Ok;
    current_.Reply = result.Reply;
    const Client* client = clients_.Find(*holder);
    const RelayOutcome outcome =
        house_.Relayed(current_, Now(), client != nullptr ? client->Program : "a program");
    if (outcome.Loaded) sessionLoaded_ = true;
    if (current_.Request && current_.Command == ClockRequestCommand && result.Ok) {
      if (const std::optional<ClockReply> clock = ParseClockReply(result.Reply)) {
        char text[16];
        std::snprintf(text, sizeof text, " %02d:%02d", clock->Hour, clock->Minute);
        clock_ = DayBitsName(clock->DayBits) + text + ", read at " + hubwire::LogTime(Now());
        DeviceChanged();
      }
    }
    if (outcome.Happened) Happened(*outcome.Happened);
  }
  // Comes last, because the decisions answer the client from current_ and may end the session,
  // whose end looks at sessionLoaded_.
  Carry(queue_.ExchangeDone(result.Ok));
}

void Hub::Ready() {
  // Ready once the first attempt to open the port is over: a run started after the hub
  // then finds the line served, or the reason why not.
  if (ready_) return;
  ready_ = true;
  sd_notify(0, "READY=1");
}

void Hub::DeviceCame(const LineResult& result) {
  // Those who wait get the line once the device's events are read.
  Decisions grants = queue_.DeviceUp();
  // DeviceUp has run, so a bridge that asks Device() now finds the queue's new state. An empty
  // reply counts as no answer; a partial one counts as an answer, though its events are not used.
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
  DeviceChanged();
  Carry(std::move(grants));
}

// The house.

void Hub::ReloadModules() {
  if (const Result<> read = house_.LoadModules(options_.ModuleFile); !read) {
    Say("the module file cannot be read: " + read.Failure().Message);
  }
  ModulesChanged();
}

void Hub::ModulesChanged() {
  stateDirty_ = true;  // the state file keeps which modules are dimmable
  for (auto& bridge : bridges_) bridge->ModulesChanged();
}

long Hub::ProbeDue() {
  // A probe runs only while the port is open and the CP290 silent, one at a time. Like the other
  // timers, this returns the milliseconds left, or -1 for nothing to wait for: with RetryMs 5000
  // and the last probe 2000 ms ago, 3000.
  if (!queue_.Up() || answering_ || queue_.Stopping() || probeQueued_) return -1;
  const long wait = probedMs_ + options_.RetryMs - platform::MonotonicMs();
  if (wait > 0) return wait;
  probedMs_ = platform::MonotonicMs();
  // Set before Enqueue, as Carry acts on the queue's decisions at once: should the command end
  // inside that call, the callback's false has to be the last word.
  probeQueued_ = true;
  CommandRequest probe;
  probe.Probe = true;
  probe.Source = "kestreld";
  Enqueue(probe, [this](CommandResult) { probeQueued_ = false; });
  return -1;
}

void Hub::DeviceChanged() {
  for (auto& bridge : bridges_) bridge->DeviceChanged();
}

DeviceState Hub::Device() const {
  DeviceState device;
  device.Port = options_.Device;
  device.Open = queue_.Up();
  device.Answering = queue_.Up() && answering_;
  if (!queue_.Up()) {
    device.Problem = queue_.DownMessage();
  } else if (!answering_) {
    device.Problem = "the CP290 on " + options_.Device + " did not answer its last exchange";
  }
  device.EventsKnown = house_.EventsKnown();
  device.EventsHeld = device.EventsKnown ? EventCount(house_.Events()) : 0;
  device.Clock = clock_;
  return device;
}

void Hub::Answering(bool answering) {
  // Taken before answering_ changes, to tell two notices apart: DeviceChanged goes out when the
  // flag flips, CP290Changed only when the availability differs too.
  const bool before = CP290Available();
  const bool changed = answering != answering_;
  answering_ = answering;
  if (changed) DeviceChanged();
  if (CP290Available() == before) return;
  for (auto& bridge : bridges_) bridge->CP290Changed();
}

void Hub::Happened(const HouseEvent& event) {
  const Result<> logged = log_.Append(hubwire::EventLine(event, house_.Names()));
  const std::string error = logged ? "" : logged.Failure().Message;
  // An error that repeats is said once, not once per event. A success clears lastLogError_, so the
  // same error is told again if it comes back.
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
  // With the last write 400 ms ago this returns 600, which Wait uses as a timeout, so the last
  // change of a burst reaches the file without another event.
  if (!now && elapsed < 1000) return 1000 - elapsed;
  stateDirty_ = false;
  stateWrittenMs_ = platform::MonotonicMs();
  if (const Result<> saved = house_.Save(options_.StatePath); !saved) {
    Say("the state file cannot be written: " + saved.Failure().Message);
  }
  return -1;
}

// The loop.

void Hub::HolderHeard() {
  holderHeardMs_ = platform::MonotonicMs();
}

long Hub::CheckSilentHolder() {
  if (!queue_.SessionHolder() || queue_.Busy()) return -1;
  const long left = holderHeardMs_ + options_.HolderSilenceMs - platform::MonotonicMs();
  if (left > 0) return left;
  const std::string seconds = std::to_string((options_.HolderSilenceMs + 999) / 1000) + " s";
  Say("session of " + holderWho_ + " said nothing for " + seconds + ": the line goes to the next");
  Carry(queue_.HolderSilent("kestreld took the CP290's line from this run: it said nothing for " +
                            seconds + "; what it had sent was sent"));
  // The line may have gone to the next in the queue, and the grant restarted the time, so the new
  // holder's deadline is the one Wait needs. Without a session holder the call returns -1.
  return CheckSilentHolder();
}

void Hub::StartStopping() {
  if (queue_.Stopping()) return;
  sd_notify(0, "STOPPING=1");
  Say("stopping");
  // Closing the listener and removing the path keeps new programs out. Wait then puts -1 in its
  // place, which poll ignores.
  if (listening_) {
    listener_.Reset();
    ::unlink(options_.SocketPath.c_str());
    listening_ = false;
  }
  Carry(queue_.Stop());
}

void Hub::Reap() {
  // Clients are taken out here, outside every loop over the clients and the queue; what
  // their going makes the queue do may close others.
  for (;;) {
    const std::vector<std::pair<ClientId, pid_t>> dead = clients_.TakeDead();
    if (dead.empty()) return;
    for (const auto& [id, pid] : dead) {
      if (queue_.HoldsSession(id))
        Say("client pid " + std::to_string(pid) + " left; the line is free");
      Carry(queue_.Left(id));
    }
  }
}

bool Hub::Wait(Poll& poll, int signals) {
  poll.Fds.clear();
  poll.Ids.clear();
  // The places are fixed, and Serve reads revents by them: 0 the listener, 1 the signals, 2 the
  // line's results, then the clients from 3 in the order of poll.Ids, then the bridges from
  // FirstBridge.
  poll.Fds.push_back({listening_ ? listener_.Get() : -1, POLLIN, 0});
  poll.Fds.push_back({signals, POLLIN, 0});
  poll.Fds.push_back({line_.ResultFd(), POLLIN, 0});
  clients_.PollFds(poll.Fds, poll.Ids);
  poll.FirstBridge = poll.Fds.size();
  long timeout = SaveState(false);
  // The smallest time wins, and -1 from all of them lets poll wait without end. These calls also
  // act: a probe may be queued here, or a silent holder lose the line.
  for (const long due : {ProbeDue(), CheckSilentHolder(), clients_.CloseUngreeted()}) {
    if (due >= 0) timeout = timeout < 0 ? due : std::min(timeout, due);
  }
  const long now = platform::MonotonicMs();
  poll.BridgeDue.assign(bridges_.size(), -1);
  for (std::size_t i = 0; i < bridges_.size(); ++i) {
    poll.Fds.push_back({bridges_[i]->Fd(), POLLIN, 0});
    const int t = bridges_[i]->TimeoutMs();
    if (t >= 0) {
      // Kept as a point in time, as poll may return early: at 5000 with a t of 200 the bridge is
      // due at 5200, and Serve compares the clock with that.
      poll.BridgeDue[i] = now + t;
      timeout = timeout < 0 ? t : std::min<long>(timeout, t);
    }
  }
  const int ready = ::poll(poll.Fds.data(), poll.Fds.size(), static_cast<int>(timeout));
  if (ready < 0 && errno != EINTR) {
    Say(std::string("poll failed: ") + std::strerror(errno));
    return false;
  }
  return true;
}

void Hub::ReadSignals(int signals) {
  signalfd_siginfo info{};
  // The descriptor does not block, so the loop takes the signals that are pending and ends when a
  // read brings no whole record.
  while (::read(signals, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo == SIGHUP) {
      Say("reading " + options_.ModuleFile + " again");
      ReloadModules();
    } else {
      StartStopping();
    }
  }
}

void Hub::Serve(const Poll& poll, int signals) {
  if (poll.Fds[1].revents & POLLIN) ReadSignals(signals);
  if (poll.Fds[2].revents & POLLIN) {
    for (const LineResult& result : line_.Results()) OnLine(result);
  }
  // listening_ is tested again because ReadSignals may have closed the listener in this same pass.
  if (listening_ && (poll.Fds[0].revents & POLLIN)) {
    clients_.Accept(listener_.Get(), queue_.Stopping());
  }
  const auto handle = [this](ClientId id, const hubwire::Message& m) { Handle(id, m); };
  for (std::size_t i = 0; i < poll.Ids.size(); ++i) {
    // The three fixed places come before the clients. A hang-up or an error goes to Read too,
    // where the end of the connection shows.
    const short revents = poll.Fds[3 + i].revents;
    if (revents & POLLOUT) clients_.Write(poll.Ids[i]);
    if (revents & (POLLIN | POLLHUP | POLLERR)) clients_.Read(poll.Ids[i], handle);
  }
  // Clients that left are taken out first, so a holder that is gone is not told as silent. The two
  // checks after it may close more, hence the second Reap.
  Reap();
  CheckSilentHolder();
  clients_.CloseUngreeted();
  Reap();
  const long after = platform::MonotonicMs();
  for (std::size_t i = 0; i < bridges_.size(); ++i) {
    const bool due = poll.BridgeDue[i] >= 0 && after >= poll.BridgeDue[i];
    if (due || (poll.Fds[poll.FirstBridge + i].revents & (POLLIN | POLLHUP | POLLERR))) {
      bridges_[i]->Service();
    }
  }
}

void Hub::Finish() {
  // Passes over the limit of one write a second, as the loop that would come back for the last
  // change has ended.
  SaveState(true);
  for (auto& bridge : bridges_) bridge->Stop();
  // Answers still owed are written before the end, as far as the clients take them.
  clients_.CloseAll(1000);
  line_.Stop();
  if (listening_) {
    ::unlink(options_.SocketPath.c_str());
    listening_ = false;
  }
}

int Hub::Run() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // signalfd delivers only signals that are blocked; others take their usual action, so these
  // three must be blocked before Run is called.
  platform::UniqueFd signals(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  line_.Start();
  sd_notify(0, ("STATUS=Opening the CP290's port " + options_.Device).c_str());
  Say("listening on " + options_.SocketPath + " for the CP290 on " + options_.Device);
  Poll poll;
  // Once stopping, the exchange on the line is seen to its end.
  while (!queue_.Stopping() || queue_.Busy()) {
    // A failed poll ends the loop as well, and Finish still runs to save the states and remove the
    // socket.
    if (!Wait(poll, signals.Get())) break;
    Serve(poll, signals.Get());
  }
  Finish();
  return 0;
}

}  // namespace kestrel::hub
