// The hub as an MQTT device: each module's state retained under the base topic, commands
// taken from its `set` topics into the hub's queue, every event of the house published, and
// Home Assistant's discovery configs. libmosquitto runs the connection on a thread of the
// bridge's own (the broker's address lookup, a TLS handshake and the reconnect waits never
// hold the hub); what it receives reaches the hub's thread through Fd(), where all the rest
// happens.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestreld/bridge.h"
#include "kestreld/command_queue.h"
#include "kestreld/mqtt_options.h"
#include "kestreld/mqtt_topics.h"

struct mosquitto;
struct mosquitto_message;

namespace kestrel::hub {

class MqttBridge : public Bridge {
 public:
  using LogFunction = std::function<void(const std::string&)>;
  // Starts connecting at once; the hub goes on whether the broker answers or not.
  MqttBridge(HubControl& hub, MqttOptions options, LogFunction log);
  ~MqttBridge() override;
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  void ModulesChanged() override;
  void StateChanged(int index) override;
  void EventLogged(const HouseEvent& event) override;
  void CP290Changed() override;
  int Fd() const override { return wakeFd_; }
  int TimeoutMs() const override;
  void Service() override;
  void Stop() override;

 private:
  // What the connection's thread hands to the hub's thread.
  struct Note {
    enum Kind { Connected, Disconnected, Message, Log } What;
    std::string Topic;
    std::string Payload;
    bool Retained = false;
  };

  // On the connection's thread.
  void NetworkLoop();
  // Runs the network loop of one connection attempt until it ends; the loop's last code.
  // `wasUp`: the connection was made; `silent`: the broker took it and sent no CONNACK.
  int ServeConnection(int rc, bool& wasUp, bool& silent);
  void Post(Note note);
  void PostLog(std::string line);
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnPublish(mosquitto*, void* self, int mid);

  // On the hub's thread.
  void HandleMessage(const Note& note);
  void HandleCommand(const Note& note);
  // Logs why a command is not taken and answers on its result topic.
  void Refuse(const std::string& id, const std::string& topic, const std::string& reason);
  void Answer(const std::string& id, const std::string& error);
  // A config of this hub kept at the broker for a module that is no longer there (X10.DAT
  // changed while the hub was not running) is emptied, so that Home Assistant drops it.
  // Held until the hub has said its modules once (ModulesChanged): before the CP290's
  // events are read, a module that only they address is not known yet.
  void RemoveStaleConfig(const std::string& topic, const std::string& payload);
  void RemoveStaleConfigs();
  bool Connected();
  void PublishEverything();
  void PublishConfigs(bool force);
  void PublishState(const MqttModule& module, bool force);
  void PublishAvailability(bool force);
  // A retained payload, unless it is what the topic holds already (and `force` is false).
  void PublishRetained(const std::string& topic, const std::string& payload, bool force);
  void PumpCommands();
  void CommandDone(const std::vector<BridgeCommand>& batch, CommandResult result);
  // By topic segment, or else by address ("a2"), which a rename never moves.
  const MqttModule* FindModule(const std::string& id) const;
  const MqttModule* FindModule(int index) const;

  HubControl& hub_;
  MqttOptions options_;
  LogFunction log_;
  MqttTopics topics_;
  std::string brokerName_;  // host:port, for the log
  mosquitto* mosq_ = nullptr;
  int wakeFd_ = -1;

  // Shared with the connection's thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Note> notes_;
  std::size_t droppedNotes_ = 0;
  bool stopping_ = false;
  bool connected_ = false;
  int connackRc_ = 0;             // the broker's refusal, for the log
  bool awaitingGoodbye_ = false;  // Stop() waits for "offline" to be delivered
  std::vector<int> deliveredMids_;
  std::thread thread_;

  // The hub's thread only.
  std::vector<MqttModule> modules_;
  std::set<std::string> configTopics_;            // the discovery configs published and not removed
  std::map<std::string, std::string> published_;  // the retained payload last sent on each topic
  std::set<std::string> staleConfigs_;            // configs of an earlier run, to be removed
  bool modulesSettled_ = false;
  CommandQueue commands_;
  bool pumping_ = false;
  long pumpAtMs_ = -1;  // when the commands gathered go to the hub; -1: none waits
  long gatherSinceMs_ = 0;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrel::hub
