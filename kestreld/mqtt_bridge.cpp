/*
 * Keeps one connection to an MQTT broker, publishing the house's states and events and taking
 * commands from it. NetworkLoop and the library's callbacks run on the connection's thread; the
 * rest runs on the hub's thread. The callbacks post notes under mutex_ and wake the hub through
 * wakeFd_, and Service acts on those notes. A command that is accepted waits in commands_, goes to
 * the hub in a batch from PumpCommands and ends in CommandDone, which answers it and starts the
 * next batch. The module list and the record of published topics belong to the hub's thread and
 * need no lock.
 */
#include "kestreld/mqtt_bridge.h"

#include <mosquitto.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <variant>

#include "cp290/tables.h"
#include "kestreld/mqtt_backoff.h"
#include "kestreld/mqtt_command.h"
#include "kestreld/mqtt_payload.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace kestrel::hub {

namespace {

// Bounds what a flood of messages can hold while the hub's thread is busy.
constexpr std::size_t MaxNotes = 4096;
// How long a command to an idle line waits for others of the same scene: until none has come
// for GatherGapMs, at most GatherMaxMs after the first.
constexpr long GatherGapMs = 10;
constexpr long GatherMaxMs = 30;
// How long a clean stop waits for the broker to take "offline".
constexpr auto GoodbyeWait = std::chrono::seconds(2);

// The static local makes the library's setup run once, however many bridges are constructed.
void InitLibrary() {
  static const int once = [] { return mosquitto_lib_init(); }();
  (void)once;
}

// For MOSQ_ERR_ERRNO the text comes from errno, so call this before anything else can change it.
// The final full stop goes because callers put the reason inside a longer sentence.
std::string ReasonOf(int rc) {
  std::string reason = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason;
}

std::string ResultText(CommandResult result) {
  switch (result) {
    case CommandResult::Done:
      return "done";
    case CommandResult::QueueFull:
      return "the hub's queue is full";
    case CommandResult::DeviceGone:
      return "the CP290 cannot be reached";
    case CommandResult::NotAcknowledged:
      return "the CP290 did not acknowledge it";
  }
  return "failed";
}

// Any function other than on and off is described by its brightness, worked out from the command's
// level.
std::string CommandText(const BridgeCommand& command) {
  std::string text = ModuleAddress(command.Module) + " ";
  if (command.Function == FunctionOn) return text + "ON";
  if (command.Function == FunctionOff) return text + "OFF";
  return text + "brightness " + std::to_string(BrightnessFromLevel(command.Level));
}

}  // namespace

// Prepares the client and starts the thread as the last step. Each early return leaves thread_
// unstarted, so connected_ stays false, publishing does nothing and Stop has nothing to join; the
// hub runs on without MQTT.
MqttBridge::MqttBridge(HubControl& hub, MqttOptions options, LogFunction log)
    : hub_(hub),
      options_(std::move(options)),
      log_(std::move(log)),
      topics_(options_.Topic),
      commands_(options_.QueueLimit) {
  // A host with a colon is an IPv6 address and gets brackets to keep it apart from the port: "::1"
  // with port 1883 becomes "[::1]:1883".
  brokerName_ =
      (options_.Host.find(':') != std::string::npos ? "[" + options_.Host + "]" : options_.Host) +
      ":" + std::to_string(options_.Port);
  modules_ = MqttModules(hub_.Modules());
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  InitLibrary();
  // Without a client id the library requires a clean session, so the broker keeps no subscriptions
  // and OnConnect makes them again each time. The last argument comes back to the callbacks as
  // self.
  mosq_ = mosquitto_new(nullptr, true, this);
  if (wakeFd_ < 0 || !mosq_) {
    log_("MQTT: cannot start the MQTT client: " + std::string(std::strerror(errno)));
    return;
  }
  // The hub's thread publishes while the other thread runs mosquitto_loop. The library has to be
  // told this because its own thread start is not used here.
  mosquitto_threaded_set(mosq_, true);
  mosquitto_connect_callback_set(mosq_, &MqttBridge::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttBridge::OnDisconnect);
  mosquitto_message_callback_set(mosq_, &MqttBridge::OnMessage);
  mosquitto_publish_callback_set(mosq_, &MqttBridge::OnPublish);
  if (!options_.User.empty() &&
      mosquitto_username_pw_set(mosq_, options_.User.c_str(),
                                options_.Password ? options_.Password->c_str() : nullptr) !=
          MOSQ_ERR_SUCCESS) {
    log_("MQTT: the user name cannot be used: MQTT is off");
    return;
  }
  if (!options_.CaFile.empty()) {
    struct stat st {};
    // The library takes a CA file and a CA directory as separate arguments, so exactly one of the
    // two is set and the other is null.
    const bool directory = stat(options_.CaFile.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const int rc =
        mosquitto_tls_set(mosq_, directory ? nullptr : options_.CaFile.c_str(),
                          directory ? options_.CaFile.c_str() : nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      log_("MQTT: cannot use the CA file " + options_.CaFile + " (" + ReasonOf(rc) +
           "): MQTT is off");
      return;
    }
  }
  const std::string status = topics_.Status();
  // The will has to be set before connecting, since it travels in the CONNECT packet. The broker
  // publishes it, retained, when the connection breaks without a clean disconnect; 7 is the length
  // of "offline".
  if (mosquitto_will_set(mosq_, status.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS) {
    log_("MQTT: the base topic " + Shown(options_.Topic) + " cannot be used: MQTT is off");
    return;
  }
  thread_ = std::thread(&MqttBridge::NetworkLoop, this);
}

// Stop joins the connection's thread first, because that thread uses both mosq_ and wakeFd_.
MqttBridge::~MqttBridge() {
  Stop();
  *alive_ = false;
  if (mosq_) mosquitto_destroy(mosq_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

// ---- The connection's thread ----

int MqttBridge::ServeConnection(int rc, bool& wasUp, bool& silent) {
  const auto attempt = std::chrono::steady_clock::now();
  // Runs one connection until the library reports an error, a stop finds it down, or the broker
  // stays silent too long. If rc already holds a failed connect, the loop is skipped and rc comes
  // back unchanged.
  while (rc == MOSQ_ERR_SUCCESS) {
    // Waiting no longer than the answer timeout lets a short one be noticed in time: with 300 ms
    // the loop returns at least that often instead of once a second.
    rc = mosquitto_loop(mosq_, std::min(1000, options_.AnswerTimeoutMs), 1);
    {
      std::lock_guard lock(mutex_);
      wasUp = wasUp || connected_;
      // While still connected, a stop does not leave the loop, so that Stop's "offline" can be
      // sent and acknowledged first.
      if (stopping_ && !connected_) break;
      if (wasUp || rc != MOSQ_ERR_SUCCESS) continue;
    }
    // Reached only while this connection has not been up yet. Once wasUp is set, this timeout no
    // longer applies.
    if (std::chrono::steady_clock::now() - attempt >=
        std::chrono::milliseconds(options_.AnswerTimeoutMs)) {
      silent = true;
      mosquitto_disconnect(mosq_);
      break;
    }
  }
  return rc;
}

// Connects, serves and waits, over and over, until stopping_ is set. The flag is tested before
// each attempt, after each connection and after each wait, so a stop at any of these points ends
// the thread.
void MqttBridge::NetworkLoop() {
  Backoff backoff(options_.FirstRetryMs, options_.MaxRetryMs);
  bool first = true;
  bool outageLogged = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    int rc = first ? mosquitto_connect_async(mosq_, options_.Host.c_str(), options_.Port,
                                             options_.KeepAliveSeconds)
                   : mosquitto_reconnect_async(mosq_);
    first = false;
    bool wasUp = false;
    bool silent = false;  // the broker took the connection and sent no CONNACK
    rc = ServeConnection(rc, wasUp, silent);
    // Taken before the lock and the log calls below, which could change errno.
    std::string reason = ReasonOf(rc);
    bool refused = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // A CONNACK code says more than the loop's own error, so it replaces the reason. It is reset
      // so that the next failure is not blamed on an old refusal.
      if (connackRc_ != 0) {
        reason = mosquitto_connack_string(connackRc_);
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        refused = true;
        connackRc_ = 0;
      }
      if (wasUp) {
        backoff.Reset();
        outageLogged = false;
      }
      connected_ = false;
    }
    if (wasUp) {
      Post({Note::Disconnected, "", ""});
      PostLog("MQTT: lost the broker " + brokerName_ + " (" + reason + "); reconnecting");
      // One outage gives one log line: further failed attempts stay silent until a connection has
      // been up again.
      outageLogged = true;
    } else if (!outageLogged) {
      const std::string what =
          silent ? "the broker " + brokerName_ + " does not answer (no CONNACK in " +
                       std::to_string((options_.AnswerTimeoutMs + 999) / 1000) + " s"
          : refused ? "the broker " + brokerName_ + " refused the connection (" + reason
                    : "cannot reach the broker " + brokerName_ + " (" + reason;
      PostLog("MQTT: " + what + "); the hub goes on without it and keeps trying");
      outageLogged = true;
    }
    std::unique_lock lock(mutex_);
    // Stop sets stopping_ and notifies changed_, so even a long wait between attempts ends at
    // once.
    changed_.wait_for(lock, std::chrono::milliseconds(backoff.Next()), [&] { return stopping_; });
    if (stopping_) break;
  }
}

void MqttBridge::Post(Note note) {
  {
    std::lock_guard lock(mutex_);
    // Only messages from the broker are dropped at the limit. Connection changes and log lines are
    // still queued, since losing one would leave the hub's thread with a wrong picture.
    if (note.What == Note::Message && notes_.size() >= MaxNotes) {
      ++droppedNotes_;
      return;
    }
    notes_.push_back(std::move(note));
  }
  const std::uint64_t one = 1;
  // Adds to the eventfd's counter, which makes it readable. The write can be refused only when the
  // counter is nearly at its maximum, and then the descriptor is readable anyway.
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void MqttBridge::PostLog(std::string line) {
  Post({Note::Log, "", std::move(line)});
}

// Runs inside mosquitto_loop on the connection's thread. A refusal is only remembered here;
// NetworkLoop reports it once ServeConnection returns.
void MqttBridge::OnConnect(mosquitto* mosq, void* self, int rc) {
  auto* bridge = static_cast<MqttBridge*>(self);
  if (rc != 0) {
    std::lock_guard lock(bridge->mutex_);
    bridge->connackRc_ = rc;
    return;
  }
  for (const std::string& filter : bridge->topics_.CommandFilters()) {
    mosquitto_subscribe(mosq, nullptr, filter.c_str(), 1);
  }
  if (!bridge->options_.Discovery.empty()) {
    const std::string& prefix = bridge->options_.Discovery;
    // The configs kept at the broker show what an earlier run left for modules that have
    // gone since (see HandleMessage).
    for (const std::string& filter :
         {prefix + "/status", prefix + "/light/+/config", prefix + "/switch/+/config",
          prefix + "/event/+/config", prefix + "/device_automation/+/+/config"}) {
      mosquitto_subscribe(mosq, nullptr, filter.c_str(), 1);
    }
  }
  {
    std::lock_guard lock(bridge->mutex_);
    // Set before the Connected note is posted: the hub's thread may handle that note at once, and
    // PublishRetained sends nothing while Connected() is false.
    bridge->connected_ = true;
  }
  bridge->PostLog("MQTT: connected to the broker " + bridge->brokerName_);
  bridge->Post({Note::Connected, "", ""});
}

void MqttBridge::OnDisconnect(mosquitto*, void* self, int) {
  auto* bridge = static_cast<MqttBridge*>(self);
  std::lock_guard lock(bridge->mutex_);
  bridge->connected_ = false;
}

void MqttBridge::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* bridge = static_cast<MqttBridge*>(self);
  Note note{Note::Message, message->topic ? message->topic : "", ""};
  if (message->payload && message->payloadlen > 0) {
    // The library frees the message after the callback, so topic and payload are copied. The
    // payload need not end in a zero byte, hence the explicit length.
    note.Payload.assign(static_cast<const char*>(message->payload),
                        static_cast<std::size_t>(message->payloadlen));
  }
  note.Retained = message->retain;
  bridge->Post(std::move(note));
}

void MqttBridge::OnPublish(mosquitto*, void* self, int mid) {
  auto* bridge = static_cast<MqttBridge*>(self);
  std::lock_guard lock(bridge->mutex_);
  // Ids are collected only while Stop waits for its last message; otherwise the list would grow
  // with each publish.
  if (bridge->awaitingGoodbye_) {
    bridge->deliveredMids_.push_back(mid);
    bridge->changed_.notify_all();
  }
}

// ---- The hub's thread ----

void MqttBridge::Service() {
  if (wakeFd_ < 0) return;
  // A batch that is due goes out before the new notes are handled, since a command among them
  // could push its time back.
  if (pumpAtMs_ >= 0 && platform::MonotonicMs() >= pumpAtMs_) PumpCommands();
  std::uint64_t count = 0;
  // The counter is cleared before the notes are taken. The other way round, a note posted in
  // between would lose its wake-up and lie in the queue until the next one.
  [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
  std::deque<Note> notes;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    notes.swap(notes_);
    dropped = droppedNotes_;
    droppedNotes_ = 0;
  }
  if (dropped > 0) {
    log_("MQTT: " + std::to_string(dropped) +
         " messages dropped: they came faster than the hub could take them");
  }
  for (Note& note : notes) {
    if (stopped_) break;
    switch (note.What) {
      case Note::Connected:
        // published_ records what went out over one connection, so each new one starts with an
        // empty record.
        published_.clear();
        PublishEverything();
        break;
      case Note::Disconnected: {
        published_.clear();
        // A command that waits is not carried out later: a lamp switched long after it was
        // asked for is worse than none, and its answer could not be sent anyway.
        const std::size_t dropped = commands_.TakeWaiting().size();
        if (dropped > 0) {
          log_("MQTT: " + std::to_string(dropped) +
               " waiting commands dropped: the broker went away before they were sent");
        }
        break;
      }
      case Note::Message:
        HandleMessage(note);
        break;
      case Note::Log:
        log_(note.Payload);
        break;
    }
  }
}

void MqttBridge::ModulesChanged() {
  // Compares the new list with the old one, clears what no longer applies, then publishes the
  // rest. modules_ is replaced only after the clearing, which needs the old ids, and before
  // PublishConfigs, which reads the new list.
  std::vector<MqttModule> modules = MqttModules(hub_.Modules());
  bool same = modules.size() == modules_.size();
  for (std::size_t i = 0; same && i < modules.size(); ++i) {
    same = modules[i].Index == modules_[i].Index && modules[i].Id == modules_[i].Id &&
           modules[i].Name == modules_[i].Name && modules[i].Dimmable == modules_[i].Dimmable &&
           modules[i].Description == modules_[i].Description;
  }
  // The retained states of a module that left, or whose segment changed, go with it.
  for (const MqttModule& old : modules_) {
    bool kept = false;
    for (const MqttModule& module : modules) {
      kept = kept || (module.Index == old.Index && module.Id == old.Id);
    }
    if (kept) continue;
    for (const std::string& topic :
         {topics_.State(old.Id), topics_.Brightness(old.Id), topics_.Json(old.Id)}) {
      // Only topics in the record are cleared. An empty retained message makes the broker delete
      // the one it keeps.
      if (published_.count(topic)) {
        PublishRetained(topic, "", true);
        published_.erase(topic);
      }
    }
  }
  modules_ = std::move(modules);
  PublishConfigs(false);
  PublishRetained(topics_.Devices(), DevicesJson(modules_), false);
  // A module that became a light says its brightness now.
  for (const MqttModule& module : modules_) PublishState(module, !same);
  // The hub knows its modules now (the CP290's events among them): what an earlier run left
  // for others can go.
  modulesSettled_ = true;
  RemoveStaleConfigs();
}

void MqttBridge::StateChanged(int index) {
  if (const MqttModule* module = FindModule(index)) PublishState(*module, false);
}

void MqttBridge::EventLogged(const HouseEvent& event) {
  // Events are not kept for later: without a connection they are skipped, and none is retained, so
  // a new subscriber does not see an old event as a fresh one.
  if (!Connected()) return;
  const auto publish = [this](const std::string& topic, const std::string& payload) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, false);
  };
  publish(topics_.Events(), EventJson(event, modules_));
  // Each module's own: the event entity's and the device triggers' topics.
  const std::optional<ModuleActivity> activity = ActivityOf(event);
  if (!activity) return;
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(event.Units & UnitBit(unit))) continue;
    // A module's index is its house times 16 plus its unit less one: house 2, unit 3 gives 2 * 16
    // + 3 - 1 = 34. PumpCommands reverses this.
    if (const MqttModule* module = FindModule((event.House & 15) * 16 + unit - 1)) {
      publish(topics_.Event(module->Id), activity->Event);
      publish(topics_.Action(module->Id), activity->Action);
    }
  }
}

void MqttBridge::CP290Changed() {
  PublishAvailability(false);
}

void MqttBridge::PublishAvailability(bool force) {
  PublishRetained(topics_.CP290Availability(), hub_.CP290Available() ? "online" : "offline", force);
}

void MqttBridge::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (!thread_.joinable()) return;
  bool wasConnected = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Set before "offline" is published, because its acknowledgement can reach OnPublish before
    // mosquitto_publish has returned the id here.
    awaitingGoodbye_ = true;
    wasConnected = connected_;
  }
  changed_.notify_all();
  if (wasConnected) {
    // "offline" by hand: a clean disconnect does not send the last will.
    const std::string status = topics_.Status();
    int mid = -1;
    // Published directly, since Connected() is already false once stopping_ is set and
    // PublishRetained would send nothing.
    if (mosquitto_publish(mosq_, &mid, status.c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, GoodbyeWait, [&] {
        return !connected_ ||
               std::find(deliveredMids_.begin(), deliveredMids_.end(), mid) != deliveredMids_.end();
      });
    }
  }
  mosquitto_disconnect(mosq_);
  thread_.join();
}

bool MqttBridge::Connected() {
  std::lock_guard lock(mutex_);
  return connected_ && !stopping_;
}

void MqttBridge::HandleMessage(const Note& note) {
  const std::string& topic = note.Topic;
  // This test has to come first, because the status topic also begins with the discovery prefix
  // and would otherwise be taken for a stored config.
  if (!options_.Discovery.empty() && topic == options_.Discovery + "/status") {
    // Home Assistant started again: it forgets what it was told, so tell it again.
    if (note.Payload == "online") {
      PublishConfigs(true);
      for (const MqttModule& module : modules_) PublishState(module, true);
    }
    return;
  }
  if (!options_.Discovery.empty() && topic.starts_with(options_.Discovery + "/")) {
    RemoveStaleConfig(topic, note.Payload);
    return;
  }
  HandleCommand(note);
}

// Notes a config kept at the broker that OwnConfig accepts but no present module uses. An empty
// payload means the config is already gone, as when our own removal comes back through the
// subscription.
void MqttBridge::RemoveStaleConfig(const std::string& topic, const std::string& payload) {
  if (payload.empty()) {
    staleConfigs_.erase(topic);
    return;
  }
  if (configTopics_.count(topic) ||
      !OwnConfig(options_.Discovery, options_.Topic, topic, payload)) {
    return;
  }
  staleConfigs_.insert(topic);
  // Until ModulesChanged has run once, the module list may be incomplete, so candidates only
  // collect.
  if (modulesSettled_) RemoveStaleConfigs();
}

void MqttBridge::RemoveStaleConfigs() {
  for (const std::string& topic : staleConfigs_) {
    // A topic may have come into use since it was noted, so it is checked again before removal.
    if (configTopics_.count(topic)) continue;
    log_("MQTT: removed the discovery config " + Shown(topic) + " of a module that has gone");
    PublishRetained(topic, "", true);
  }
  // Nothing is lost if the connection was down: the next one subscribes again, and the broker then
  // sends its retained configs once more.
  staleConfigs_.clear();
}

void MqttBridge::HandleCommand(const Note& note) {
  const std::string& topic = note.Topic;
  const CommandDecision decision =
      DecideCommand(topics_, modules_, topic, note.Payload, note.Retained,
                    [this](int index) { return hub_.State(index); });
  if (const auto* refused = std::get_if<RefusedCommand>(&decision)) {
    return Refuse(refused->Id, topic, refused->Reason);
  }
  if (const auto* wanted = std::get_if<StateWanted>(&decision)) {
    return PublishState(*wanted->Module, true);
  }
  const auto* wish = std::get_if<ModuleCommand>(&decision);
  if (wish == nullptr) return;
  const MqttModule* module = wish->Module;
  const Order& order = wish->What;
  const std::string& id = wish->Id;
  // The queue gets the module's index rather than the pointer, which goes stale as soon as
  // ModulesChanged replaces modules_.
  BridgeCommand command{module->Index, order.Function, order.Level, {id}};
  switch (commands_.Push(command)) {
    // While a command is under way no timer is needed, because CommandDone starts the next batch
    // itself.
    case CommandQueue::Admission::Queued:
      // The line idle: a moment for the rest of a scene to come, so that it goes out as one
      // frame per house (see CommandQueue::Start).
      if (!commands_.Busy()) {
        const long now = platform::MonotonicMs();
        if (pumpAtMs_ < 0) gatherSinceMs_ = now;
        // Each further command moves the start to 10 ms after itself, but not past 30 ms after the
        // first. Commands at 0, 8, 17 and 25 ms set it to 10, 18, 27 and then 30 rather than 35.
        pumpAtMs_ = std::min(now + GatherGapMs, gatherSinceMs_ + GatherMaxMs);
      }
      break;
    case CommandQueue::Admission::Duplicate:
      break;  // answered with the same command that waits or is under way
    case CommandQueue::Admission::Full:
      Refuse(id, topic,
             std::to_string(commands_.Waiting()) +
                 " commands wait already: " + CommandText(command) + " is not taken");
      break;
  }
}

void MqttBridge::Refuse(const std::string& id, const std::string& topic,
                        const std::string& reason) {
  log_("MQTT: " + Shown(topic) + ": " + platform::Printable(reason) + ": refused");
  Answer(id, reason);
}

// An empty error reports success. The answer is not retained, and without a connection it is
// dropped.
void MqttBridge::Answer(const std::string& id, const std::string& error) {
  if (!Connected()) return;
  const std::string topic = topics_.Result(id);
  const std::string payload = ResultJson(error);
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                    1, false);
}

void MqttBridge::PumpCommands() {
  // The hub may answer inside Enqueue, and CommandDone then calls back into this method. pumping_
  // turns that inner call away, and the loop below takes the next batch instead of recursing.
  if (pumping_ || stopped_) return;
  pumping_ = true;
  pumpAtMs_ = -1;
  for (std::vector<BridgeCommand> batch = commands_.Start(); !batch.empty();
       batch = commands_.Start()) {
    CommandRequest request;
    // The first command supplies house, function and level for the whole batch, so
    // CommandQueue::Start may only join commands that agree in these. Units 1 and 3 of one house
    // become one request with both unit bits set.
    request.House = batch.front().Module / 16;
    for (const BridgeCommand& command : batch) request.Units |= UnitBit(command.Module % 16 + 1);
    request.Function = batch.front().Function;
    request.Level = batch.front().Level;
    request.Source = "mqtt";
    // The weak pointer expires with the bridge, so an answer that comes after its destruction does
    // nothing instead of using a dead this.
    std::weak_ptr<bool> alive = alive_;
    hub_.Enqueue(request, [this, alive, batch](CommandResult result) {
      if (!alive.expired()) CommandDone(batch, result);
    });
    if (commands_.Busy()) break;  // the answer comes later; CommandDone carries on
  }
  pumping_ = false;
}

void MqttBridge::CommandDone(const std::vector<BridgeCommand>& batch, CommandResult result) {
  // Comes first so that Busy() is false again when PumpCommands, here or further up the stack,
  // looks for the next batch.
  commands_.Finish();
  for (const BridgeCommand& command : batch) {
    if (result != CommandResult::Done) {
      log_("MQTT: " + CommandText(command) + " not carried out: " + ResultText(result));
    }
    // A command can carry several ids, and each gets its own answer.
    for (const std::string& id : command.ReplyTo) {
      Answer(id, result == CommandResult::Done ? "" : ResultText(result));
    }
  }
  PumpCommands();
}

int MqttBridge::TimeoutMs() const {
  // -1 means that no batch is gathering and no deadline applies; one that is overdue gives 0.
  if (pumpAtMs_ < 0) return -1;
  return static_cast<int>(std::max<long>(0, pumpAtMs_ - platform::MonotonicMs()));
}

void MqttBridge::PublishEverything() {
  // Replaces the retained "offline" that the last will or an earlier stop may have left.
  PublishRetained(topics_.Status(), "online", true);
  PublishAvailability(true);
  PublishConfigs(true);
  PublishRetained(topics_.Devices(), DevicesJson(modules_), true);
  for (const MqttModule& module : modules_) PublishState(module, true);
}

void MqttBridge::PublishConfigs(bool force) {
  if (options_.Discovery.empty()) return;
  std::vector<std::pair<std::string, std::string>> configs;
  for (const MqttModule& module : modules_) {
    for (auto& config : ModuleConfigs(options_.Discovery, topics_, module, options_.DeviceName)) {
      configs.push_back(std::move(config));
    }
  }
  std::set<std::string> topics;
  for (const auto& [topic, payload] : configs) topics.insert(topic);
  // A module that left X10.DAT (or became a light from a switch) leaves Home Assistant first,
  // so that one address is never two entities.
  for (const std::string& topic : configTopics_) {
    // Without a connection this sends nothing, yet the topic still leaves configTopics_. After
    // reconnecting, the broker's retained copy comes back and RemoveStaleConfig picks it up.
    if (!topics.count(topic)) PublishRetained(topic, "", true);
  }
  for (const auto& [topic, payload] : configs) PublishRetained(topic, payload, force);
  configTopics_ = std::move(topics);
}

void MqttBridge::PublishState(const MqttModule& module, bool force) {
  const std::optional<StatePayloads> payloads =
      StatePayloadsOf(hub_.State(module.Index), module.Dimmable);
  if (!payloads) return;
  PublishRetained(topics_.State(module.Id), payloads->State, force);
  // An empty brightness must not be published: as a retained message it would delete the stored
  // value rather than set one.
  if (!payloads->Brightness.empty()) {
    PublishRetained(topics_.Brightness(module.Id), payloads->Brightness, force);
  }
  PublishRetained(topics_.Json(module.Id), StateJson(module, hub_.State(module.Index)), force);
}

// Sends a retained message unless the same payload already went out on this connection; force
// sends it regardless. Without a connection nothing is recorded, so a later call tries again.
void MqttBridge::PublishRetained(const std::string& topic, const std::string& payload, bool force) {
  if (!Connected()) return;
  auto it = published_.find(topic);
  if (!force && it != published_.end() && it->second == payload) return;
  if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                        payload.data(), 1, true) == MOSQ_ERR_SUCCESS) {
    // Recorded only when the library accepted the message, so one that failed is not mistaken for
    // published.
    published_[topic] = payload;
  }
}

const MqttModule* MqttBridge::FindModule(const std::string& id) const {
  // The qualified name reaches the free function; a plain FindModule would find this class's own
  // members.
  return hub::FindModule(modules_, id);
}

// The pointer points into modules_ and holds only until ModulesChanged replaces the list. An
// unknown index gives null, which callers must check.
const MqttModule* MqttBridge::FindModule(int index) const {
  for (const MqttModule& module : modules_) {
    if (module.Index == index) return &module;
  }
  return nullptr;
}

}  // namespace kestrel::hub
