// The bridge's pieces that need no broker: names and topics, payloads and brightness, the
// discovery configs against Home Assistant's documented schema, the backoff, the queue, the
// broker address and the password file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cp290/tables.h"
#include "kestreld/command_queue.h"
#include "kestreld/mqtt_backoff.h"
#include "kestreld/mqtt_options.h"
#include "kestreld/mqtt_payload.h"
#include "kestreld/mqtt_test_support.h"
#include "kestreld/mqtt_topics.h"

namespace kestrel::hub {
namespace {

using nlohmann::json;

ModuleInfo Info(int index, std::string name, bool dimmable = false) {
  ModuleInfo info;
  info.Index = index;
  info.Name = std::move(name);
  info.Dimmable = dimmable;
  return info;
}

constexpr int C3 = 2 * 16 + 2, C4 = 2 * 16 + 3, A1 = 0, P16 = 255;

TEST(MqttNames, SlugsKeepLettersAndDigitsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"PORCH", "porch"},
      {"FRONT DOOR", "front_door"},
      {"  Hall--Light 2 ", "hall_light_2"},
      {"Porch!", "porch"},
      {"!!!", ""},
      {"", ""},
      {"K\xC3\x9C"
       "CHE",
       "k_che"},
      {"a/b+c#d", "a_b_c_d"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(Slug(name), slug) << name;
}

TEST(MqttNames, EveryModuleGetsASegmentOfItsOwn) {
  const std::vector<MqttModule> modules = MqttModules({
      Info(C3, "PORCH"), Info(C4, "PORCH"),  // the same name twice
      Info(A1, ""),                          // no name: its address
      Info(P16, "***"),                      // nothing left of the name
      Info(5, "A1"),                         // a name that is another module's address
      Info(6, "PORCH C3"),                   // a name that is a suffixed segment
  });
  std::vector<std::string> ids;
  for (const MqttModule& m : modules) ids.push_back(m.Id);
  EXPECT_EQ(ids[0], "porch_c3");
  EXPECT_EQ(ids[1], "porch_c4");
  EXPECT_EQ(ids[2], "a1");
  EXPECT_EQ(ids[3], "p16");
  EXPECT_EQ(ids[4], "a1_a6");
  std::set<std::string> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
  EXPECT_EQ(modules[2].Name, "A1");
  EXPECT_EQ(modules[0].Name, "PORCH");
}

TEST(MqttNames, CommandTopicsAndNothingElse) {
  const MqttTopics topics("home/kestrel");
  const auto set = topics.ParseCommand("home/kestrel/porch/set");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Id, "porch");
  EXPECT_FALSE(set->Brightness);
  const auto brightness = topics.ParseCommand("home/kestrel/porch/brightness/set");
  ASSERT_TRUE(brightness);
  EXPECT_TRUE(brightness->Brightness);
  for (const char* other : {"home/kestrel/porch/state", "home/kestrel/set", "home/kestrel//set",
                            "home/kestrelx/porch/set", "other/porch/set",
                            "home/kestrel/porch/set/x", "home/kestrel/status"}) {
    EXPECT_FALSE(topics.ParseCommand(other)) << other;
  }
  EXPECT_EQ(UniqueId("home/kestrel", C3), "home_kestrel_c3");
}

TEST(MqttPayloads, BrightnessAndDimLevelsMapTheSameBothWays) {
  for (int level = 0; level <= 15; ++level) {
    EXPECT_EQ(LevelFromBrightness(BrightnessFromLevel(level)), level);
  }
  EXPECT_EQ(BrightnessFromLevel(0), 255);
  EXPECT_EQ(BrightnessFromLevel(15), 0);
  // Between two steps, the nearer one; the level never leaves 0..15.
  EXPECT_EQ(LevelFromBrightness(247), 0);
  EXPECT_EQ(LevelFromBrightness(246), 1);
  EXPECT_EQ(LevelFromBrightness(8), 15);
  EXPECT_EQ(LevelFromBrightness(9), 14);
  for (int b = 0; b <= 255; ++b) {
    const int level = LevelFromBrightness(b);
    ASSERT_GE(level, 0);
    ASSERT_LE(level, 15);
    EXPECT_LE(std::abs(BrightnessFromLevel(level) - b), 8) << b;
  }
}

TEST(MqttPayloads, OnlyWellFormedCommandsAreUnderstood) {
  EXPECT_EQ(ParseOnOff("ON"), true);
  EXPECT_EQ(ParseOnOff(" off\n"), false);
  EXPECT_EQ(ParseOnOff("On"), true);
  for (const char* bad : {"", "1", "ONN", "TOGGLE", "O N", "{\"state\":\"ON\"}"}) {
    EXPECT_FALSE(ParseOnOff(bad)) << bad;
  }
  EXPECT_EQ(ParseBrightness("0"), 0);
  EXPECT_EQ(ParseBrightness(" 255 "), 255);
  EXPECT_EQ(ParseBrightness("128"), 128);
  for (const char* bad : {"", "256", "-1", "12.5", "0x10", "ten", "99999999999999999999", "1 2"}) {
    EXPECT_FALSE(ParseBrightness(bad)) << bad;
  }
}

TEST(MqttPayloads, StatesAsTheTopicsCarryThem) {
  UnitState state;
  EXPECT_FALSE(StatePayloadsOf(state, true));  // unknown: nothing said
  state.Known = true;
  state.On = true;
  EXPECT_EQ(StatePayloadsOf(state, true)->Brightness, "255");  // on, never dimmed
  state.Level = 6;
  EXPECT_EQ(StatePayloadsOf(state, true)->State, "ON");
  EXPECT_EQ(StatePayloadsOf(state, true)->Brightness, std::to_string(255 - 6 * 17));
  EXPECT_EQ(StatePayloadsOf(state, false)->Brightness, "");  // a switch has none
  state.On = false;
  EXPECT_EQ(StatePayloadsOf(state, true)->State, "OFF");
  EXPECT_EQ(StatePayloadsOf(state, true)->Brightness, "");
}

// Home Assistant's MQTT light (basic schema) and switch as documented: each key's JSON type.
// A config may hold only these keys; the required ones are checked below.
const std::map<std::string, json::value_t> CommonKeys = {
    {"name", json::value_t::string},
    {"unique_id", json::value_t::string},
    {"object_id", json::value_t::string},
    {"command_topic", json::value_t::string},
    {"state_topic", json::value_t::string},
    {"payload_on", json::value_t::string},
    {"payload_off", json::value_t::string},
    {"availability_topic", json::value_t::string},
    {"payload_available", json::value_t::string},
    {"payload_not_available", json::value_t::string},
    {"qos", json::value_t::number_integer},
    {"retain", json::value_t::boolean},
    {"optimistic", json::value_t::boolean},
    {"device", json::value_t::object},
    {"icon", json::value_t::string},
    {"enabled_by_default", json::value_t::boolean},
};
const std::map<std::string, json::value_t> LightKeys = {
    {"schema", json::value_t::string},
    {"brightness_command_topic", json::value_t::string},
    {"brightness_state_topic", json::value_t::string},
    {"brightness_scale", json::value_t::number_integer},
    {"on_command_type", json::value_t::string},
};
const std::map<std::string, json::value_t> SwitchKeys = {
    {"state_on", json::value_t::string},
    {"state_off", json::value_t::string},
    {"device_class", json::value_t::string},
};
const std::set<std::string> DeviceKeys = {
    "identifiers", "connections", "name",           "manufacturer", "model",
    "sw_version",  "hw_version",  "suggested_area", "via_device",   "configuration_url"};

void ExpectDocumentedConfig(const json& config, bool light) {
  for (const auto& [key, value] : config.items()) {
    auto common = CommonKeys.find(key);
    const auto& own = light ? LightKeys : SwitchKeys;
    auto specific = own.find(key);
    ASSERT_TRUE(common != CommonKeys.end() || specific != own.end())
        << "not a documented key of an MQTT " << (light ? "light" : "switch") << ": " << key;
    const json::value_t type = common != CommonKeys.end() ? common->second : specific->second;
    const json::value_t seen = value.type() == json::value_t::number_unsigned
                                   ? json::value_t::number_integer
                                   : value.type();
    EXPECT_EQ(seen, type) << key;
  }
  for (const char* key :
       {"name", "unique_id", "command_topic", "state_topic", "availability_topic", "device"}) {
    EXPECT_TRUE(config.contains(key)) << key;
  }
  const json& device = config["device"];
  for (const auto& [key, value] : device.items()) EXPECT_TRUE(DeviceKeys.count(key)) << key;
  ASSERT_TRUE(device.contains("identifiers"));
  EXPECT_TRUE(device["identifiers"].is_array() && !device["identifiers"].empty());
  EXPECT_EQ(config["qos"], 1);
  EXPECT_EQ(config["payload_available"], "online");
  EXPECT_EQ(config["payload_not_available"], "offline");
  if (light) {
    for (const char* key :
         {"brightness_command_topic", "brightness_state_topic", "brightness_scale"}) {
      EXPECT_TRUE(config.contains(key)) << key;
    }
    EXPECT_EQ(config["brightness_scale"], 255);
    // Home Assistant's light platform takes only "basic", "json" or "template" here; the
    // "default schema" of its documentation is a heading, and the value "default" makes
    // it refuse the whole config.
    ASSERT_TRUE(config.contains("schema"));
    EXPECT_EQ(config["schema"], "basic");
    const std::string type = config["on_command_type"];
    EXPECT_TRUE(type == "first" || type == "last" || type == "brightness");
  } else {
    EXPECT_FALSE(config.contains("brightness_command_topic"));
  }
}

TEST(MqttDiscovery, ConfigsHoldWhatHomeAssistantDocuments) {
  const MqttTopics topics("kestrel");
  const std::vector<MqttModule> modules = MqttModules({Info(C3, "PORCH", true), Info(A1, "")});
  const MqttModule& light = modules[0];
  const MqttModule& appliance = modules[1];
  EXPECT_EQ(DiscoveryTopic("homeassistant", "kestrel", light),
            "homeassistant/light/kestrel_c3/config");
  EXPECT_EQ(DiscoveryTopic("homeassistant", "kestrel", appliance),
            "homeassistant/switch/kestrel_a1/config");

  const json lightConfig = json::parse(DiscoveryConfig(topics, light));
  ExpectDocumentedConfig(lightConfig, true);
  EXPECT_EQ(lightConfig["command_topic"], "kestrel/porch/set");
  EXPECT_EQ(lightConfig["state_topic"], "kestrel/porch/state");
  EXPECT_EQ(lightConfig["brightness_command_topic"], "kestrel/porch/brightness/set");
  EXPECT_EQ(lightConfig["brightness_state_topic"], "kestrel/porch/brightness");
  EXPECT_EQ(lightConfig["availability_topic"], "kestrel/status");
  EXPECT_EQ(lightConfig["unique_id"], "kestrel_c3");
  EXPECT_EQ(lightConfig["name"], "PORCH");

  const json switchConfig = json::parse(DiscoveryConfig(topics, appliance));
  ExpectDocumentedConfig(switchConfig, false);
  EXPECT_EQ(switchConfig["command_topic"], "kestrel/a1/set");
  EXPECT_EQ(switchConfig["name"], "A1");
  // One device for both: the CP290.
  EXPECT_EQ(lightConfig["device"], switchConfig["device"]);
}

TEST(MqttDiscovery, ANameThatIsNotUtf8StillMakesValidJson) {
  const MqttTopics topics("kestrel");
  const std::vector<MqttModule> modules = MqttModules({Info(C3,
                                                            "K\xFC"
                                                            "CHE \"1\"")});
  const json config = json::parse(DiscoveryConfig(topics, modules[0]));
  EXPECT_NE(config["name"].get<std::string>().find("\"1\""), std::string::npos);
}

TEST(MqttDiscovery, OnlyThisHubsOwnConfigsAreRecognised) {
  const MqttTopics topics("kestrel");
  const MqttModule porch = MqttModules({Info(C3, "PORCH", true)})[0];
  const std::string own = DiscoveryConfig(topics, porch);
  const std::string other = DiscoveryConfig(MqttTopics("kestrel/x"), porch);
  EXPECT_TRUE(OwnConfig("homeassistant", "kestrel", "homeassistant/light/kestrel_c3/config", own));
  EXPECT_TRUE(
      OwnConfig("homeassistant", "kestrel", "homeassistant/switch/kestrel_p16/config", own));
  // Another hub's (base "kestrel/x": ids kestrel_x_c3), another prefix, not an address, not
  // our device, not a config.
  EXPECT_FALSE(
      OwnConfig("homeassistant", "kestrel", "homeassistant/light/kestrel_x_c3/config", other));
  EXPECT_FALSE(
      OwnConfig("homeassistant", "kestrel", "homeassistant/light/kestrel_c3/config", other));
  EXPECT_FALSE(OwnConfig("homeassistant", "kestrel", "ha/light/kestrel_c3/config", own));
  EXPECT_FALSE(OwnConfig("homeassistant", "kestrel", "homeassistant/light/kestrel_q1/config", own));
  EXPECT_FALSE(
      OwnConfig("homeassistant", "kestrel", "homeassistant/light/kestrel_c17/config", own));
  EXPECT_FALSE(OwnConfig("homeassistant", "kestrel", "homeassistant/light/kestrel_c3/config", "{"));
  EXPECT_FALSE(
      OwnConfig("homeassistant", "kestrel", "homeassistant/light/kestrel_c3/config", "[1]"));
  EXPECT_FALSE(OwnConfig("homeassistant", "kestrel", "homeassistant/fan/kestrel_c3/config", own));
}

TEST(MqttEvents, AnEventAsJson) {
  const std::vector<MqttModule> modules = MqttModules({Info(C3, "PORCH", true)});
  HouseEvent event;
  event.Time = 1798734124;
  event.House = 2;
  event.Units = static_cast<std::uint16_t>(UnitBit(3) | UnitBit(4));
  event.Function = FunctionDim;
  event.Level = 6;
  event.Source = "timer";
  const json j = json::parse(EventJson(event, modules));
  EXPECT_EQ(j["house"], "C");
  EXPECT_EQ(j["units"], json({3, 4}));
  EXPECT_EQ(j["modules"], json({"porch", "c4"}));
  EXPECT_EQ(j["function"], "DIM");
  EXPECT_EQ(j["level"], 6);
  EXPECT_EQ(j["brightness"], 255 - 6 * 17);
  EXPECT_EQ(j["source"], "timer");
  EXPECT_EQ(j["timestamp"], 1798734124);
  EXPECT_EQ(j["time"].get<std::string>().size(), 19u);
  event.Function = FunctionOn;
  EXPECT_FALSE(json::parse(EventJson(event, modules)).contains("level"));
}

TEST(MqttBackoff, OneSecondDoublingToAMinute) {
  Backoff backoff;
  std::vector<int> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(backoff.Next());
  EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 1000);
}

TEST(MqttCommandQueue, InOrderOneAtATimeBoundedAndWithoutRepeats) {
  CommandQueue queue(3);
  const BridgeCommand on{C3, FunctionOn, 0}, off{C3, FunctionOff, 0}, other{A1, FunctionOn, 0};
  EXPECT_EQ(queue.Push(on), CommandQueue::Admission::Queued);
  EXPECT_EQ(queue.Push(on), CommandQueue::Admission::Duplicate);  // the same state again
  EXPECT_EQ(queue.Push(other), CommandQueue::Admission::Queued);  // another module
  EXPECT_EQ(queue.Push(off), CommandQueue::Admission::Queued);    // a change keeps its place
  EXPECT_EQ(queue.Push(off), CommandQueue::Admission::Duplicate);
  EXPECT_EQ(queue.Push(BridgeCommand{C4, FunctionOn, 0}), CommandQueue::Admission::Full);
  EXPECT_EQ(queue.Start(), on);
  EXPECT_FALSE(queue.Start());  // one under way at a time
  queue.Finish();
  EXPECT_EQ(queue.Start(), other);
  // ON for C3 again: the last waiting command for C3 is OFF, so ON is a change.
  EXPECT_EQ(queue.Push(on), CommandQueue::Admission::Queued);
  queue.Finish();
  EXPECT_EQ(queue.Start(), off);
  // What is under way counts too.
  EXPECT_EQ(queue.Push(BridgeCommand{C3, FunctionOn, 0}), CommandQueue::Admission::Duplicate);
  queue.Finish();
  EXPECT_EQ(queue.Start(), on);
  queue.Finish();
  EXPECT_FALSE(queue.Start());
  // Once done, the same command may go out again (the module may have been switched by hand).
  EXPECT_EQ(queue.Push(on), CommandQueue::Admission::Queued);
  // A dim to another level is a change; to the same level is not.
  EXPECT_EQ(queue.Push(BridgeCommand{C3, FunctionDim, 4}), CommandQueue::Admission::Queued);
  EXPECT_EQ(queue.Push(BridgeCommand{C3, FunctionDim, 4}), CommandQueue::Admission::Duplicate);
  EXPECT_EQ(queue.Push(BridgeCommand{C3, FunctionDim, 5}), CommandQueue::Admission::Queued);
}

TEST(MqttOptions, PasswordFileIsPrivateAndGivesItsFirstLine) {
  const std::string dir = testing_support::TempDirectory();
  const std::string path = dir + "/mqtt.pass";
  std::string error;
  testing_support::WriteFile(path, "s3cret word\r\nsecond line\n", 0640);
  EXPECT_EQ(ReadPasswordFile(path, error), "s3cret word");
  EXPECT_EQ(error, "");
  testing_support::WriteFile(path, "s3cret", 0600);
  EXPECT_EQ(ReadPasswordFile(path, error), "s3cret");
  chmod(path.c_str(), 0644);
  EXPECT_FALSE(ReadPasswordFile(path, error));
  EXPECT_NE(error.find("can be read or written by others"), std::string::npos) << error;
  EXPECT_EQ(error.find("s3cret"), std::string::npos);
  error.clear();
  EXPECT_FALSE(ReadPasswordFile(dir + "/missing", error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(ReadPasswordFile(dir, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

  // The options of the settings: a refused file means no options at all.
  MqttSettings settings;
  settings.BrokerHost = "broker";
  settings.User = "hub";
  settings.PasswordFile = path;  // still 0644
  error.clear();
  EXPECT_FALSE(MqttOptionsFrom(settings, error));
  EXPECT_NE(error.find("can be read or written by others"), std::string::npos);
  chmod(path.c_str(), 0600);
  error.clear();
  std::optional<MqttOptions> options = MqttOptionsFrom(settings, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->Password, "s3cret");
  EXPECT_EQ(options->Port, 1883);
  settings.CaFile = "/ca.pem";
  EXPECT_EQ(MqttOptionsFrom(settings, error)->Port, 8883);
  settings.BrokerPort = 1999;
  EXPECT_EQ(MqttOptionsFrom(settings, error)->Port, 1999);
  settings.PasswordFile.clear();
  EXPECT_FALSE(MqttOptionsFrom(settings, error)->Password);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrel::hub
