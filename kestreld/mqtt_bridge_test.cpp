// The bridge against a real mosquitto broker started on a free loopback port, driven
// through a fake hub: the topics, the discovery configs, commands into the hub's queue,
// refusals, the broker going away and coming back, accounts and TLS.
#include "kestreld/mqtt_bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cp290/tables.h"
#include "kestreld/mqtt_payload.h"
#include "kestreld/mqtt_test_support.h"

namespace kestrel::hub {
namespace {

using namespace testing_support;
using nlohmann::json;

constexpr int C3 = 2 * 16 + 2, A1 = 0;

class MqttBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDirectory();
    hub_.modules = {ModuleInfo{C3, "PORCH", "front light", true}, ModuleInfo{A1, "", "", false}};
    UnitState on;
    on.Known = true;
    on.On = true;
    on.Level = 6;
    hub_.states[C3] = on;
    UnitState off;
    off.Known = true;
    hub_.states[A1] = off;
  }
  void TearDown() override {
    bridge_.reset();
    std::filesystem::remove_all(dir_);
  }

  MqttOptions Options(int port) {
    MqttOptions options;
    options.Host = "127.0.0.1";
    options.Port = port;
    return options;
  }
  void StartBridge(MqttOptions options) {
    bridge_ = std::make_unique<MqttBridge>(hub_, std::move(options),
                                           [this](const std::string& l) { logs_.push_back(l); });
  }
  // One round of the hub's loop: wait for the bridge's descriptor, then let it work.
  void Step() {
    pollfd p{bridge_->Fd(), POLLIN, 0};
    poll(&p, 1, 20);
    bridge_->Service();
  }
  bool Until(const std::function<bool()>& done,
             std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return WaitFor(
        done, [this] { Step(); }, deadline);
  }
  int LogsWith(const std::string& text) const {
    int n = 0;
    for (const std::string& l : logs_) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string AllLogs() const {
    std::string all;
    for (const std::string& l : logs_) all += l + "\n";
    return all;
  }
  // Carries out the oldest command the hub holds as the CP290 would, and tells the bridge.
  void Execute() {
    ASSERT_FALSE(hub_.queued.empty());
    FakeHub::Queued q = hub_.queued.front();
    hub_.queued.erase(hub_.queued.begin());
    for (int unit = 1; unit <= 16; ++unit) {
      if (!(q.Request.Units & UnitBit(unit))) continue;
      const int index = q.Request.House * 16 + unit - 1;
      UnitState& s = hub_.states[index];
      s.Known = true;
      s.On = q.Request.Function != FunctionOff;
      if (q.Request.Function == FunctionDim) s.Level = q.Request.Level;
      bridge_->StateChanged(index);
    }
    q.Done(CommandResult::Done);
  }

  std::string dir_;
  FakeHub hub_;
  std::vector<std::string> logs_;
  std::unique_ptr<MqttBridge> bridge_;
};

TEST_F(MqttBridgeTest, PublishesTakesCommandsAndRefusesWhatItDoesNotUnderstand) {
  TestBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  TestClient client(broker.Port(), {"kestrel/#", "homeassistant/#"});
  ASSERT_TRUE(WaitFor([&] { return client.Ready(); }));
  // A command kept at the broker would run at every connection: it is refused.
  client.Publish("kestrel/a1/set", "ON", true);
  ASSERT_TRUE(WaitFor([&] { return !client.On("kestrel/a1/set").empty(); }));
  StartBridge(Options(broker.Port()));

  // Online, one config for each module, the known states, all retained.
  ASSERT_TRUE(Until([&] {
    return client.Last("kestrel/status") == "online" &&
           client.Last("kestrel/porch/brightness") != "(none)" &&
           client.Last("kestrel/a1/state") == "OFF" &&
           client.On("homeassistant/switch/kestrel_a1/config").size() == 1;
  })) << AllLogs();
  EXPECT_EQ(client.Last("kestrel/porch/state"), "ON");
  EXPECT_EQ(client.Last("kestrel/porch/brightness"), std::to_string(255 - 6 * 17));
  const json light = json::parse(client.Last("homeassistant/light/kestrel_c3/config"));
  EXPECT_EQ(light["command_topic"], "kestrel/porch/set");
  EXPECT_EQ(light["brightness_command_topic"], "kestrel/porch/brightness/set");
  EXPECT_EQ(LogsWith("connected to the broker"), 1) << AllLogs();
  EXPECT_EQ(LogsWith("\"kestrel/a1/set\": a retained command is not taken"), 1) << AllLogs();
  EXPECT_EQ(json::parse(client.Last("kestrel/a1/result"))["status"], "error");
  EXPECT_TRUE(hub_.queued.empty());
  client.Publish("kestrel/a1/set", "", true);  // clears it at the broker

  // ON for A1 becomes one direct command in the hub's queue; its state follows the hub's.
  client.Publish("kestrel/a1/set", "ON");
  ASSERT_TRUE(Until([&] { return hub_.queued.size() == 1; }));
  const CommandRequest& request = hub_.queued[0].Request;
  EXPECT_EQ(request.House, 0);
  EXPECT_EQ(request.Units, UnitBit(1));
  EXPECT_EQ(request.Function, FunctionOn);
  EXPECT_EQ(request.Source, "mqtt");
  Execute();
  ASSERT_TRUE(Until([&] { return client.Last("kestrel/a1/state") == "ON"; }));
  ASSERT_TRUE(Until([&] { return client.Last("kestrel/a1/result") == R"({"status":"ok"})"; }));

  // A brightness becomes a DIM to the nearest level, and the level's brightness comes back.
  client.Publish("kestrel/porch/brightness/set", "128");
  ASSERT_TRUE(Until([&] { return hub_.queued.size() == 1; }));
  EXPECT_EQ(hub_.queued[0].Request.Function, FunctionDim);
  EXPECT_EQ(hub_.queued[0].Request.Level, LevelFromBrightness(128));
  Execute();
  ASSERT_TRUE(Until([&] {
    return client.Last("kestrel/porch/brightness") ==
           std::to_string(BrightnessFromLevel(LevelFromBrightness(128)));
  }));

  // Refused, each with a log line, nothing queued: a payload not understood, a brightness out
  // of range, a module that does not exist. The OFF after them shows that they were all read.
  client.Publish("kestrel/a1/set", "MAYBE");
  client.Publish("kestrel/porch/brightness/set", "300");
  client.Publish("kestrel/garage/set", "ON");
  client.Publish("kestrel/a1/set", "OFF");
  ASSERT_TRUE(Until([&] { return !hub_.queued.empty(); }));
  for (int i = 0; i < 10; ++i) Step();
  ASSERT_EQ(hub_.queued.size(), 1u);
  EXPECT_EQ(hub_.queued[0].Request.Function, FunctionOff);
  EXPECT_EQ(LogsWith("\"MAYBE\" is none of ON, OFF"), 1) << AllLogs();
  EXPECT_EQ(LogsWith("\"300\" is not a brightness from 0 to 255: refused"), 1) << AllLogs();
  EXPECT_EQ(LogsWith("\"kestrel/garage/set\": no module is called \"garage\": refused"), 1)
      << AllLogs();
  // Each refusal answered on its module's result topic, with the reason.
  ASSERT_TRUE(Until([&] {
    return !client.On("kestrel/garage/result").empty() &&
           !client.On("kestrel/porch/result").empty();
  }));
  EXPECT_EQ(json::parse(client.Last("kestrel/porch/result"))["reason"],
            "\"300\" is not a brightness from 0 to 255");
  EXPECT_FALSE(client.On("kestrel/porch/result").back().Retained);
  Execute();

  // An event of the house as JSON.
  HouseEvent event;
  event.Time = 1798734124;
  event.House = 2;
  event.Units = UnitBit(3);
  event.Function = FunctionOn;
  event.Source = "timer";
  bridge_->EventLogged(event);
  ASSERT_TRUE(Until([&] { return !client.On("kestrel/events").empty(); }));
  const json logged = json::parse(client.Last("kestrel/events"));
  EXPECT_EQ(logged["modules"], json({"porch"}));
  EXPECT_EQ(logged["source"], "timer");

  // Home Assistant back online: every config again, and the states after them.
  client.Clear();
  client.Publish("homeassistant/status", "online");
  ASSERT_TRUE(Until([&] {
    return client.On("homeassistant/light/kestrel_c3/config").size() == 1 &&
           client.On("homeassistant/switch/kestrel_a1/config").size() == 1 &&
           client.On("kestrel/a1/state").size() == 1 &&
           client.On("kestrel/porch/brightness").size() == 1;
  }));

  // A module that leaves X10.DAT leaves Home Assistant: its config and states emptied.
  client.Clear();
  hub_.modules.pop_back();
  bridge_->ModulesChanged();
  ASSERT_TRUE(Until([&] {
    return client.Last("homeassistant/switch/kestrel_a1/config") == "" &&
           client.Last("kestrel/a1/state") == "";
  })) << AllLogs();
  EXPECT_TRUE(client.On("homeassistant/light/kestrel_c3/config").empty());  // unchanged: not sent

  // A clean stop says "offline", retained.
  bridge_->Stop();
  ASSERT_TRUE(WaitFor([&] { return client.Last("kestrel/status") == "offline"; }));
  TestClient late(broker.Port(), {"kestrel/status"});
  ASSERT_TRUE(WaitFor([&] { return late.Last("kestrel/status") == "offline"; }));
  EXPECT_TRUE(late.On("kestrel/status").back().Retained);
}

TEST_F(MqttBridgeTest, ConfigsAnEarlierRunLeftForModulesThatHaveGoneAreRemoved) {
  TestBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  TestClient client(broker.Port(), {"homeassistant/#"});
  ASSERT_TRUE(WaitFor([&] { return client.Ready(); }));
  // Left at the broker: this hub's config of B5, which X10.DAT no longer has, and another
  // hub's config of the same address.
  const ModuleInfo gone{16 + 4, "SHED", "", false};
  const std::string stale = "homeassistant/switch/kestrel_b5/config";
  const std::string others = "homeassistant/switch/kestrel_x_b5/config";
  client.Publish(stale, DiscoveryConfig(MqttTopics("kestrel"), MqttModules({gone})[0]), true);
  client.Publish(others, DiscoveryConfig(MqttTopics("kestrel/x"), MqttModules({gone})[0]), true);
  ASSERT_TRUE(
      WaitFor([&] { return client.On(stale).size() == 1 && client.On(others).size() == 1; }));

  StartBridge(Options(broker.Port()));
  ASSERT_TRUE(
      Until([&] { return client.On("homeassistant/switch/kestrel_a1/config").size() == 1; }));
  // Not before the hub has said its modules: the CP290's events may still add some.
  for (int i = 0; i < 25; ++i) Step();
  EXPECT_EQ(client.On(stale).size(), 1u);
  bridge_->ModulesChanged();
  ASSERT_TRUE(Until([&] { return client.On(stale).size() == 2; })) << AllLogs();
  EXPECT_EQ(client.Last(stale), "");
  EXPECT_EQ(LogsWith("removed the discovery config \"" + stale), 1) << AllLogs();
  for (int i = 0; i < 25; ++i) Step();
  EXPECT_EQ(client.On(others).size(), 1u);
  EXPECT_EQ(client.On("homeassistant/switch/kestrel_a1/config").size(), 1u);  // its own stay
  EXPECT_NE(client.Last("homeassistant/switch/kestrel_a1/config"), "");
}

TEST_F(MqttBridgeTest, ABurstRunsInOrderWithoutRepeatsAndTheQueueIsBounded) {
  TestBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  TestClient client(broker.Port(), {"kestrel/status"});
  ASSERT_TRUE(WaitFor([&] { return client.Ready(); }));
  MqttOptions options = Options(broker.Port());
  options.QueueLimit = 50;
  StartBridge(options);
  ASSERT_TRUE(Until([&] { return client.Last("kestrel/status") == "online"; }));

  // ON, ON, OFF, OFF, ON, ... : each repeat of the latest state is dropped, each change kept.
  std::vector<int> sent;
  for (int i = 0; i < 120; ++i) {
    const bool on = (i / 2) % 2 == 0;
    client.Publish("kestrel/a1/set", on ? "ON" : "OFF");
    if (i % 2 == 0) sent.push_back(on ? FunctionOn : FunctionOff);
  }
  // Messages come in order: once this one is refused, all of the burst has been read.
  client.Publish("kestrel/end/set", "ON");
  ASSERT_TRUE(Until([&] { return LogsWith("no module is called \"end\"") == 1; })) << AllLogs();
  // 50 wait, and one more is with the hub when the burst outlasted the moment an idle line
  // waits for a scene; the changes after them are refused, each with a log line (the ONs
  // among them repeat the last waiting state).
  const int refused = LogsWith("commands wait already");
  EXPECT_GE(refused, 9) << AllLogs();
  EXPECT_LE(refused, 10) << AllLogs();
  ASSERT_TRUE(Until([&] { return hub_.queued.size() == 1; }));
  std::vector<int> executed;
  ASSERT_TRUE(Until([&] {
    while (!hub_.queued.empty()) {
      executed.push_back(hub_.queued.front().Request.Function);
      Execute();
    }
    return executed.size() >= 50;
  }));
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_TRUE(hub_.queued.empty());
  // In order, one at a time (one module: no two share a frame), nothing repeated.
  ASSERT_LE(executed.size(), 51u);
  sent.resize(executed.size());
  EXPECT_EQ(executed, sent);
}

TEST_F(MqttBridgeTest, TheBrokerGoneAndBackGetsEveryStateAgain) {
  TestBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  StartBridge(Options(broker.Port()));
  {
    TestClient client(broker.Port(), {"kestrel/#"});
    ASSERT_TRUE(Until([&] { return client.Last("kestrel/porch/state") == "ON"; })) << AllLogs();
  }
  broker.Stop();
  ASSERT_TRUE(Until([&] { return LogsWith("lost the broker") == 1; })) << AllLogs();
  // The hub keeps working meanwhile: a state change is simply not sent.
  hub_.states[A1].On = true;
  bridge_->StateChanged(A1);
  for (int i = 0; i < 100; ++i) Step();  // 2 s: a few attempts, no more log lines
  EXPECT_EQ(logs_.size(), 2u) << AllLogs();

  ASSERT_TRUE(broker.Start()) << broker.Log();  // no persistence: nothing retained survived
  TestClient client(broker.Port(), {"kestrel/#"});
  ASSERT_TRUE(Until([&] {
    return client.Last("kestrel/status") == "online" &&
           client.Last("kestrel/porch/state") == "ON" && client.Last("kestrel/a1/state") == "ON";
  })) << AllLogs();
  EXPECT_EQ(LogsWith("connected to the broker"), 2) << AllLogs();
}

TEST_F(MqttBridgeTest, NoBrokerAtStartIsLoggedOnceAndReachedLater) {
  TestBroker broker(dir_);  // not started yet: its port refuses
  StartBridge(Options(broker.Port()));
  ASSERT_TRUE(Until([&] { return LogsWith("cannot reach the broker") == 1; })) << AllLogs();
  EXPECT_NE(AllLogs().find("the hub goes on without it"), std::string::npos);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  TestClient client(broker.Port(), {"kestrel/#"});
  ASSERT_TRUE(
      Until([&] { return client.Last("kestrel/porch/state") == "ON"; }, std::chrono::seconds(30)))
      << AllLogs();
  EXPECT_EQ(LogsWith("cannot reach the broker"), 1) << AllLogs();
}

TEST_F(MqttBridgeTest, ABrokerThatTakesTheConnectionAndNeverAnswersIsSaidSoAndTriedAgain) {
  // A listener on loopback that takes connections and never says a word.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  MqttOptions options = Options(ntohs(address.sin_port));
  options.AnswerTimeoutMs = 1000;
  options.FirstRetryMs = 200;
  StartBridge(std::move(options));
  std::vector<int> taken;
  const auto take = [&] {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) taken.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    return taken.size() >= 3;
  };
  // Attempts follow one another, each given up when its CONNACK does not come.
  EXPECT_TRUE(Until(take, std::chrono::seconds(30))) << AllLogs();
  EXPECT_EQ(LogsWith("the broker 127.0.0.1:"), 1) << AllLogs();
  EXPECT_EQ(LogsWith("does not answer (no CONNACK in 1 s); the hub goes on without it"), 1)
      << AllLogs();
  bridge_.reset();
  for (int fd : taken) close(fd);
  close(listener);
}

TEST_F(MqttBridgeTest, AnAccountWithAPasswordAndAWrongOneRefused) {
  const std::string passwords = dir_ + "/passwords";
  ASSERT_TRUE(Shell("mosquitto_passwd -b -c " + passwords + " kestrel 'pa ss#1' >/dev/null 2>&1"));
  chmod(passwords.c_str(), 0600);
  TestBroker broker(dir_, "allow_anonymous false\npassword_file " + passwords + "\n");
  ASSERT_TRUE(broker.Start()) << broker.Log();

  MqttOptions wrong = Options(broker.Port());
  wrong.User = "kestrel";
  wrong.Password = "not it";
  StartBridge(wrong);
  ASSERT_TRUE(Until([&] { return LogsWith("refused the connection") == 1; })) << AllLogs();
  for (int i = 0; i < 150; ++i) Step();  // 3 s: two more attempts, still one line
  EXPECT_EQ(LogsWith("refused the connection"), 1) << AllLogs();
  EXPECT_EQ(AllLogs().find("not it"), std::string::npos);
  bridge_.reset();
  logs_.clear();

  MqttOptions right = Options(broker.Port());
  right.User = "kestrel";
  right.Password = "pa ss#1";
  StartBridge(right);
  TestClient client(broker.Port(), {"kestrel/#"}, "", "kestrel", "pa ss#1");
  ASSERT_TRUE(Until([&] { return client.Last("kestrel/porch/state") == "ON"; })) << AllLogs();
  EXPECT_EQ(AllLogs().find("pa ss#1"), std::string::npos);
}

TEST_F(MqttBridgeTest, TlsWithTheBrokersCertificateCheckedAgainstTheCaFile) {
  const std::string key = dir_ + "/key.pem", cert = dir_ + "/cert.pem";
  ASSERT_TRUE(
      Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout " +
            key + " -out " + cert +
            " -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1"));
  TestBroker broker(dir_, "allow_anonymous true\ncertfile " + cert + "\nkeyfile " + key + "\n");
  ASSERT_TRUE(broker.Start()) << broker.Log();
  TestClient client(broker.Port(), {"kestrel/#"}, cert);
  MqttOptions options = Options(broker.Port());
  options.CaFile = cert;
  StartBridge(options);
  ASSERT_TRUE(Until([&] { return client.Last("kestrel/porch/state") == "ON"; })) << AllLogs();

  // Another CA: the broker's certificate does not check out, and nothing is sent.
  const std::string otherKey = dir_ + "/other.key", other = dir_ + "/other.pem";
  ASSERT_TRUE(
      Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout " +
            otherKey + " -out " + other +
            " -days 2 -subj /CN=127.0.0.1 "
            ">/dev/null 2>&1"));
  bridge_.reset();
  logs_.clear();
  client.Clear();
  options.CaFile = other;
  StartBridge(options);
  ASSERT_TRUE(Until([&] { return LogsWith("cannot reach the broker") == 1; })) << AllLogs();
  for (int i = 0; i < 50; ++i) Step();
  EXPECT_TRUE(client.On("kestrel/porch/state").empty());
}

}  // namespace
}  // namespace kestrel::hub
