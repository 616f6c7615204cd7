// The bridge's pieces that need no broker: names and topics, payloads and brightness, the
// discovery configs against Home Assistant's documented schema, the backoff, the queue, the
// broker address and the password file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <variant>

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

// Builds a module from the three fields these tests vary; the rest of ModuleInfo keeps its
// defaults. The name is taken by value and moved in, so literals and temporaries both work.
ModuleInfo Info(int index, std::string name, bool dimmable = false) {
  ModuleInfo info;
  info.Index = index;
  info.Name = std::move(name);
  info.Dimmable = dimmable;
  return info;
}

// A module's index is house * 16 + unit - 1, with house A as 0. C3 is 2 * 16 + 2 = 34 and P16 is
// 15 * 16 + 15 = 255, the highest index there is.
constexpr int C3 = 2 * 16 + 2, C4 = 2 * 16 + 3, A1 = 0, P16 = 255;

// The slug becomes one level of an MQTT topic, so `/`, `+` and `#` must not survive in it: they
// would split the level or act as wildcards.
TEST(MqttNames, SlugsKeepLettersAndDigitsOnly) {
  // A run of other characters gives one underscore, and none stays at either end: "  Hall--Light 2
  // " becomes "hall_light_2". Bytes count, not letters, so the two bytes of a UTF-8 letter also
  // end as one underscore. A name with nothing usable gives an empty slug, which the caller has to
  // replace. The literal with \x9C is split because the C after it would otherwise be read as
  // another hex digit.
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

// Two modules with the same segment would share their state and command topics, so a clash is
// settled by adding the address. The order of the input is kept, which is why the checks can go by
// position.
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
  // Both holders of a repeated name get the suffix, not only the second one.
  EXPECT_EQ(ids[0], "porch_c3");
  EXPECT_EQ(ids[1], "porch_c4");
  EXPECT_EQ(ids[2], "a1");
  EXPECT_EQ(ids[3], "p16");
  // Index 5 is A6. Its slug "a1" is already the address segment of the module with no name, so it
  // becomes "a1_a6".
  EXPECT_EQ(ids[4], "a1_a6");
  // The sixth module's slug is "porch_c3", which the first module already has. Its segment is not
  // pinned to a spelling here; it only has to differ from all the others.
  std::set<std::string> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
  // The name shown to people is separate from the segment: an empty one falls back to the address
  // in capitals, while a repeated one stays as it was, without the suffix.
  EXPECT_EQ(modules[2].Name, "A1");
  EXPECT_EQ(modules[0].Name, "PORCH");
}

TEST(MqttNames, CommandTopicsAndNothingElse) {
  const MqttTopics topics("home/kestrel");
  const auto set = topics.ParseCommand("home/kestrel/porch/set");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Id, "porch");
  EXPECT_EQ(set->What, MqttTopics::Command::Set);
  const auto brightness = topics.ParseCommand("home/kestrel/porch/brightness/set");
  ASSERT_TRUE(brightness);
  EXPECT_EQ(brightness->What, MqttTopics::Command::BrightnessSet);
  const auto get = topics.ParseCommand("home/kestrel/c3/get");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->What, MqttTopics::Command::Get);
  for (const char* other : {"home/kestrel/porch/state", "home/kestrel/set", "home/kestrel//set",
                            "home/kestrelx/porch/set", "other/porch/set",
                            "home/kestrel/porch/set/x", "home/kestrel/status"}) {
    EXPECT_FALSE(topics.ParseCommand(other)) << other;
  }
  EXPECT_EQ(UniqueId("home/kestrel", C3), "home_kestrel_c3");
}

// Levels run opposite to brightness: 0 is full and 15 is darkest, at 17 a step, so brightness is
// 255 - level * 17.
TEST(MqttPayloads, BrightnessAndDimLevelsMapTheSameBothWays) {
  for (int level = 0; level <= 15; ++level) {
    // A brightness published for a level and sent back as a command has to give that same level,
    // or the lamp would drift with each round trip.
    EXPECT_EQ(LevelFromBrightness(BrightnessFromLevel(level)), level);
  }
  EXPECT_EQ(BrightnessFromLevel(0), 255);
  EXPECT_EQ(BrightnessFromLevel(15), 0);
  // Between two steps, the nearer one; the level never leaves 0..15.
  EXPECT_EQ(LevelFromBrightness(247), 0);
  // 246 is 9 below 255 but 8 above 238, the brightness of level 1. 247 is the last value nearer to
  // 255.
  EXPECT_EQ(LevelFromBrightness(246), 1);
  // 8 is 8 away from 0 and 9 away from 17, so it goes to level 15; 9 is the mirror case and goes
  // to level 14.
  EXPECT_EQ(LevelFromBrightness(8), 15);
  EXPECT_EQ(LevelFromBrightness(9), 14);
  for (int b = 0; b <= 255; ++b) {
    const int level = LevelFromBrightness(b);
    ASSERT_GE(level, 0);
    ASSERT_LE(level, 15);
    // Steps of 17 leave the nearest level at most 8 away. The step is odd, so no brightness lies
    // exactly between two levels and no tie needs a rule.
    EXPECT_LE(std::abs(BrightnessFromLevel(level) - b), 8) << b;
  }
}

// What each payload becomes on a module that is on at level 6 (brightness 153): the
// function and level sent, or the start of the reason it is refused.
TEST(MqttPayloads, EachCommandPayloadAndWhatItSends) {
  UnitState dimmed;
  dimmed.Known = true;
  dimmed.On = true;
  dimmed.Level = 6;
  struct Case {
    const char* payload;
    bool brightnessTopic;
    int function;  // -1: refused
    int level;
    const char* reason = "";
  };
  const int Refused = -1;
  const Case cases[] = {
      {"ON", false, FunctionOn, 0},
      {" off\n", false, FunctionOff, 0},
      {"On", false, FunctionOn, 0},
      {"toggle", false, FunctionOff, 0},  // it is on
      {"true", false, FunctionOn, 0},
      {"FALSE", false, FunctionOff, 0},
      {"1", false, FunctionOn, 0},
      {"0", false, FunctionOff, 0},
      {"50%", false, FunctionDim, LevelFromBrightness(128)},
      {"100%", false, FunctionDim, 0},
      {"0%", false, FunctionOff, 0},
      {"1%", false, FunctionDim, 14},  // lit, never the dark level 15
      {"128", true, FunctionDim, 7},
      {"255", true, FunctionDim, 0},
      {"1", true, FunctionDim, 14},
      {"8", true, FunctionDim, 14},
      {"0", true, FunctionOff, 0},
      {"{\"state\":\"ON\",\"brightness\":128}", false, FunctionDim, 7},
      {"{\"state\":\"on\"}", false, FunctionOn, 0},
      {"{\"state\":false}", false, FunctionOff, 0},
      {"{\"state\":\"TOGGLE\"}", false, FunctionOff, 0},
      {"{\"brightness\":0}", false, FunctionOff, 0},
      {"{\"brightness_step\":-34}", false, FunctionDim, 8},
      {"{\"brightness_step\":255}", false, FunctionDim, 0},   // clamped at 255
      {"{\"brightness_step\":-255}", false, FunctionOff, 0},  // clamped at 0
      {"", false, Refused, 0, "the payload is empty"},
      {"  ", true, Refused, 0, "the payload is empty"},
      {"MAYBE", false, Refused, 0, "\"MAYBE\" is none of"},
      {"2", false, Refused, 0, "\"2\" is none of"},
      {"O N", false, Refused, 0, "\"O N\" is none of"},
      {"256", true, Refused, 0, "\"256\" is not a brightness from 0 to 255"},
      {"-1", true, Refused, 0, "\"-1\" is not a brightness"},
      {"12.5", true, Refused, 0, "\"12.5\" is not a brightness"},
      {"ON", true, Refused, 0, "\"ON\" is not a brightness"},
      {"101%", false, Refused, 0, "\"101%\" is not a percentage"},
      {"x%", false, Refused, 0, "\"x%\" is not a percentage"},
      {"\xC3\x28", false, Refused, 0, "the payload is not UTF-8"},
      {"\xED\xA0\x80", false, Refused, 0, "the payload is not UTF-8"},  // a surrogate
      {"\xC0\xAF", false, Refused, 0, "the payload is not UTF-8"},      // overlong
      {"{\"state\":", false, Refused, 0, "the payload is not valid JSON"},
      {"{}", false, Refused, 0, "a JSON command is an object"},
      {"[1]", false, Refused, 0, "\"[1]\" is none of"},
      {"{\"state\":\"DIM\"}", false, Refused, 0, "\"state\" is ON, OFF or TOGGLE"},
      {"{\"brightness\":300}", false, Refused, 0, "\"brightness\" is a whole number"},
      {"{\"brightness\":12.5}", false, Refused, 0, "\"brightness\" is a whole number"},
      {"{\"brightness\":\"12\"}", false, Refused, 0, "\"brightness\" is a whole number"},
      {"{\"brightness_step\":-256}", false, Refused, 0, "\"brightness_step\" is a whole"},
      {"{\"color\":\"red\"}", false, Refused, 0, "\"color\" is not a key of a command"},
      // A key is shown as any text of the payload is: control characters as "?", cut short.
      {"{\"ness\x7fstep\":-69}", false, Refused, 0, "\"ness?step\" is not a key"},
      {"{\"brightness\":1,\"brightness_step\":1}", false, Refused, 0, "\"brightness\" and"},
      {"{\"state\":\"OFF\",\"brightness\":9}", false, Refused, 0, "\"state\": \"OFF\""},
  };
  for (const Case& c : cases) {
    const auto wish = ParseCommandPayload(c.payload, c.brightnessTopic);
    if (c.function == Refused) {
      ASSERT_TRUE(std::holds_alternative<std::string>(wish)) << c.payload;
      EXPECT_TRUE(std::get<std::string>(wish).starts_with(c.reason))
          << c.payload << ": " << std::get<std::string>(wish);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<CommandWish>(wish))
        << c.payload << ": " << std::get<std::string>(wish);
    const Order order = OrderFor(std::get<CommandWish>(wish), dimmed);
    EXPECT_EQ(order.Function, c.function) << c.payload;
    if (c.function == FunctionDim) {
      EXPECT_EQ(order.Level, c.level) << c.payload;
    }
  }
  // TOGGLE of a module that is off, or whose state is unknown, turns it on; a step from off
  // starts at 0.
  UnitState off;
  off.Known = true;
  EXPECT_EQ(OrderFor(std::get<CommandWish>(ParseCommandPayload("TOGGLE", false)), off).Function,
            FunctionOn);
  EXPECT_EQ(
      OrderFor(std::get<CommandWish>(ParseCommandPayload("TOGGLE", false)), UnitState{}).Function,
      FunctionOn);
  const Order up =
      OrderFor(std::get<CommandWish>(ParseCommandPayload("{\"brightness_step\":34}", false)), off);
  EXPECT_EQ(up.Function, FunctionDim);
  EXPECT_EQ(up.Level, 13);
  // The size limit: 4 KiB taken, one byte more refused.
  const std::string big = "{\"state\":\"ON\"" + std::string(MaxCommandPayload - 14, ' ') + "}";
  ASSERT_EQ(big.size(), MaxCommandPayload);
  EXPECT_TRUE(std::holds_alternative<CommandWish>(ParseCommandPayload(big, false)));
  EXPECT_EQ(std::get<std::string>(ParseCommandPayload(big + " ", false)),
            "the payload is longer than 4096 bytes");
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
  // The level is still 6 in the state, but a light that is off reports an empty brightness, not
  // the 153 it would have when on.
  EXPECT_EQ(StatePayloadsOf(state, true)->Brightness, "");
}

// What each config says; that Home Assistant's schemas take them is checked against the
// configs a running hub publishes (tests/e2e/test_mqtt_discovery_schemas.py).
TEST(MqttDiscovery, ConfigsSayTheModulesTopicsAndTheirDevice) {
  const MqttTopics topics("kestrel");
  const std::vector<MqttModule> modules = MqttModules({Info(C3, "PORCH", true), Info(A1, "")});
  const MqttModule& light = modules[0];
  const MqttModule& appliance = modules[1];
  EXPECT_EQ(DiscoveryTopic("homeassistant", "kestrel", light),
            "homeassistant/light/kestrel_c3/config");
  EXPECT_EQ(DiscoveryTopic("homeassistant", "kestrel", appliance),
            "homeassistant/switch/kestrel_a1/config");

  const json lightConfig = json::parse(DiscoveryConfig(topics, light, "Cellar CP290"));
  EXPECT_EQ(lightConfig["schema"], "basic");
  EXPECT_EQ(lightConfig["command_topic"], "kestrel/porch/set");
  EXPECT_EQ(lightConfig["state_topic"], "kestrel/porch/state");
  EXPECT_EQ(lightConfig["brightness_command_topic"], "kestrel/porch/brightness/set");
  EXPECT_EQ(lightConfig["brightness_state_topic"], "kestrel/porch/brightness");
  // Available while the hub and the CP290 both say so.
  EXPECT_EQ(lightConfig["availability_mode"], "all");
  EXPECT_EQ(lightConfig["availability"][0]["topic"], "kestrel/status");
  EXPECT_EQ(lightConfig["availability"][1]["topic"], "kestrel/cp290/availability");
  EXPECT_EQ(lightConfig["device"]["name"], "Cellar CP290");
  EXPECT_EQ(lightConfig["origin"]["name"], "Kestrel");
  EXPECT_EQ(lightConfig["unique_id"], "kestrel_c3");
  EXPECT_EQ(lightConfig["name"], "PORCH");

  const json switchConfig = json::parse(DiscoveryConfig(topics, appliance, "Cellar CP290"));
  EXPECT_FALSE(switchConfig.contains("brightness_command_topic"));
  EXPECT_EQ(switchConfig["command_topic"], "kestrel/a1/set");
  EXPECT_EQ(switchConfig["name"], "A1");
  // One device for both: the CP290.
  EXPECT_EQ(lightConfig["device"], switchConfig["device"]);
}

// A lone 0xFC is not valid UTF-8, and the JSON library throws on such bytes by default, both when
// writing and when parsing. One oddly encoded name must not cost the module its config.
TEST(MqttDiscovery, ANameThatIsNotUtf8StillMakesValidJson) {
  const MqttTopics topics("kestrel");
  const std::vector<MqttModule> modules = MqttModules({Info(C3,
                                                            "K\xFC"
                                                            "CHE \"1\"")});
  const json config = json::parse(DiscoveryConfig(topics, modules[0]));
  // Only the quotes are checked, as they must come through escaping intact; what the bad byte
  // turns into is left open.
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
  // The event entity and the device triggers, which have a level more.
  EXPECT_TRUE(OwnConfig("homeassistant", "kestrel", "homeassistant/event/kestrel_c3/config", own));
  EXPECT_TRUE(OwnConfig("homeassistant", "kestrel",
                        "homeassistant/device_automation/kestrel_c3/turned_on_timer/config", own));
  EXPECT_FALSE(OwnConfig("homeassistant", "kestrel",
                         "homeassistant/device_automation/kestrel_c3/config", own));
  EXPECT_FALSE(
      OwnConfig("homeassistant", "kestrel", "homeassistant/light/kestrel_c3/x/config", own));
  // Every config of a module names this hub's device, each at a topic of its own.
  std::set<std::string> seen;
  for (const auto& [topic, payload] :
       ModuleConfigs("homeassistant", topics, porch, "Kestrel CP290")) {
    EXPECT_TRUE(OwnConfig("homeassistant", "kestrel", topic, payload)) << topic;
    EXPECT_TRUE(seen.insert(topic).second) << topic;
  }
  EXPECT_EQ(seen.size(), 11u);  // the light, its event entity, 3 x 3 triggers
}

// Each function and source of an event: the device trigger it fires and the event entity's
// type.
TEST(MqttEvents, WhatAnEventFiresOnItsModules) {
  struct Case {
    int function;
    int level;
    const char* source;
    const char* action;
    const char* type;
  };
  const Case cases[] = {
      {FunctionOn, -1, "timer", "turned_on_timer", "on"},
      {FunctionOff, -1, "buttons", "turned_off_buttons", "off"},
      {FunctionDim, 6, "mqtt", "dimmed_other", "dim"},
      {FunctionBright, 2, "kestrel", "dimmed_other", "bright"},
      {FunctionDim, -1, "buttons", "dimmed_buttons", "dim"},
  };
  for (const Case& c : cases) {
    HouseEvent event;
    event.Function = c.function;
    event.Level = c.level;
    event.Source = c.source;
    const std::optional<ModuleActivity> activity = ActivityOf(event);
    ASSERT_TRUE(activity) << c.action;
    EXPECT_EQ(activity->Action, c.action);
    const json j = json::parse(activity->Event);
    EXPECT_EQ(j["event_type"], c.type);
    EXPECT_EQ(j["source"], c.source);
    EXPECT_EQ(j.contains("brightness"), c.level >= 0) << c.action;
    if (c.level >= 0) {
      EXPECT_EQ(j["brightness"], BrightnessFromLevel(c.level));
    }
  }
  HouseEvent fade;
  fade.Function = FunctionFade;
  EXPECT_FALSE(ActivityOf(fade));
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
  // Every function by its name in capitals; one without a name by its number.
  for (const auto& [function, name] : std::vector<std::pair<int, json>>{{FunctionOn, "ON"},
                                                                        {FunctionOff, "OFF"},
                                                                        {FunctionFade, "FADE"},
                                                                        {FunctionBright, "BRIGHT"},
                                                                        {9, "9"}}) {
    event.Function = function;
    EXPECT_EQ(json::parse(EventJson(event, modules))["function"], name) << function;
  }
  event.Function = FunctionOn;
  EXPECT_FALSE(json::parse(EventJson(event, modules)).contains("level"));
}

TEST(MqttBackoff, OneSecondDoublingToAMinute) {
  Backoff backoff;
  std::vector<int> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(backoff.Next());
  // After 32000 doubling would give 64000, which is cut to 60000; further calls stay there and do
  // not grow or overflow.
  EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 1000);
}

TEST(MqttCommandQueue, InOrderOneAtATimeBoundedAndWithoutRepeats) {
  CommandQueue queue(3);
  const BridgeCommand on{C3, FunctionOn, 0, {"porch"}}, off{C3, FunctionOff, 0, {"porch"}},
      other{A1, FunctionOn, 0, {"a1"}};
  EXPECT_EQ(queue.Push(on), CommandQueue::Admission::Queued);
  // The same state again, asked by address: answered with the first.
  EXPECT_EQ(queue.Push(BridgeCommand{C3, FunctionOn, 0, {"c3"}}),
            CommandQueue::Admission::Duplicate);
  EXPECT_EQ(queue.Push(other), CommandQueue::Admission::Queued);  // another module
  EXPECT_EQ(queue.Push(off), CommandQueue::Admission::Queued);    // a change keeps its place
  EXPECT_EQ(queue.Push(off), CommandQueue::Admission::Duplicate);
  EXPECT_EQ(queue.Push(BridgeCommand{C4, FunctionOn, 0, {}}), CommandQueue::Admission::Full);
  EXPECT_EQ(queue.Start().front().ReplyTo, (std::vector<std::string>{"porch", "c3"}));
  EXPECT_TRUE(queue.Start().empty());  // one under way at a time
  queue.Finish();
  EXPECT_EQ(queue.Start(), std::vector<BridgeCommand>{other});
  // ON for C3 again: the last waiting command for C3 is OFF, so ON is a change.
  EXPECT_EQ(queue.Push(on), CommandQueue::Admission::Queued);
  queue.Finish();
  EXPECT_EQ(queue.Start().front().ReplyTo, (std::vector<std::string>{"porch", "porch"}));
  // What is under way counts too.
  EXPECT_EQ(queue.Push(BridgeCommand{C3, FunctionOn, 0, {}}), CommandQueue::Admission::Duplicate);
  queue.Finish();
  EXPECT_EQ(queue.Start(), std::vector<BridgeCommand>{on});
  queue.Finish();
  EXPECT_TRUE(queue.Start().empty());
  // Once done, the same command may go out again (the module may have been switched by hand).
  EXPECT_EQ(queue.Push(on), CommandQueue::Admission::Queued);
  // A dim to another level is a change; to the same level is not.
  EXPECT_EQ(queue.Push(BridgeCommand{C3, FunctionDim, 4, {}}), CommandQueue::Admission::Queued);
  EXPECT_EQ(queue.Push(BridgeCommand{C3, FunctionDim, 4, {}}), CommandQueue::Admission::Duplicate);
  EXPECT_EQ(queue.Push(BridgeCommand{C3, FunctionDim, 5, {}}), CommandQueue::Admission::Queued);
  // The broker gone: what waits is taken out, what is under way stays.
  EXPECT_EQ(queue.TakeWaiting().size(), 3u);
  EXPECT_EQ(queue.Waiting(), 0u);
}

// Which waiting commands go out together, frame by frame: one house, one function and
// level, and never past a command for the same module that is left waiting.
TEST(MqttCommandQueue, AScenesCommandsShareOneFramePerHouse) {
  constexpr int A2 = 1, A3 = 2, B1 = 16;
  const BridgeCommand a1On{A1, FunctionOn, 0, {}}, a2On{A2, FunctionOn, 0, {}},
      a3On{A3, FunctionOn, 0, {}}, b1On{B1, FunctionOn, 0, {}}, a2Off{A2, FunctionOff, 0, {}},
      a1Dim{A1, FunctionDim, 6, {}}, a2Dim{A2, FunctionDim, 6, {}}, a3Dim7{A3, FunctionDim, 7, {}};
  struct Case {
    const char* what;
    std::vector<BridgeCommand> pushed;
    std::vector<std::vector<int>> frames;  // the modules of each frame, in order
  };
  const Case cases[] = {
      {"one house", {a1On, a2On, a3On}, {{A1, A2, A3}}},
      {"another house between", {a1On, b1On, a2On}, {{A1, A2}, {B1}}},
      {"another function between", {a1On, a2Off, a3On}, {{A1, A3}, {A2}}},
      // A2's OFF waits, so its later ON may not pass it.
      {"a module's later command keeps its order", {a1On, a2Off, a2On}, {{A1}, {A2}, {A2}}},
      {"the same level only", {a1Dim, a2Dim, a3Dim7}, {{A1, A2}, {A3}}},
      {"a DIM and an ON apart", {a1Dim, a2On}, {{A1}, {A2}}},
  };
  for (const Case& c : cases) {
    CommandQueue queue(16);
    for (const BridgeCommand& command : c.pushed) {
      EXPECT_EQ(queue.Push(command), CommandQueue::Admission::Queued) << c.what;
    }
    std::vector<std::vector<int>> frames;
    for (std::vector<BridgeCommand> batch = queue.Start(); !batch.empty(); batch = queue.Start()) {
      std::vector<int> modules;
      for (const BridgeCommand& command : batch) {
        modules.push_back(command.Module);
        EXPECT_EQ(command.Function, batch.front().Function) << c.what;
        EXPECT_EQ(command.Level, batch.front().Level) << c.what;
      }
      frames.push_back(modules);
      queue.Finish();
    }
    EXPECT_EQ(frames, c.frames) << c.what;
  }
}

TEST(MqttOptions, PasswordFileIsPrivateAndGivesItsFirstLine) {
  const std::string dir = testing_support::TempDirectory();
  const std::string path = dir + "/mqtt.pass";
  const auto failure = [](const Result<std::string>& read) {
    return read ? std::string() : read.Failure().Message;
  };
  testing_support::WriteFile(path, "s3cret word\r\nsecond line\n", 0640);
  ASSERT_TRUE(ReadPasswordFile(path));
  EXPECT_EQ(*ReadPasswordFile(path), "s3cret word");
  testing_support::WriteFile(path, "s3cret", 0600);
  EXPECT_EQ(*ReadPasswordFile(path), "s3cret");
  chmod(path.c_str(), 0644);
  std::string error = failure(ReadPasswordFile(path));
  EXPECT_NE(error.find("can be read or written by others"), std::string::npos) << error;
  EXPECT_EQ(error.find("s3cret"), std::string::npos);
  error = failure(ReadPasswordFile(dir + "/missing"));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  error = failure(ReadPasswordFile(dir));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

  // The options of the settings: a refused file means no options at all.
  MqttSettings settings;
  settings.BrokerHost = "broker";
  settings.User = "hub";
  settings.PasswordFile = path;  // still 0644
  const Result<MqttOptions> refused = MqttOptionsFrom(settings);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.Failure().Message.find("can be read or written by others"), std::string::npos);
  chmod(path.c_str(), 0600);
  Result<MqttOptions> options = MqttOptionsFrom(settings);
  ASSERT_TRUE(options) << options.Failure().Message;
  EXPECT_EQ(options->Password, "s3cret");
  EXPECT_EQ(options->Port, 1883);
  settings.CaFile = "/ca.pem";
  EXPECT_EQ(MqttOptionsFrom(settings)->Port, 8883);
  settings.BrokerPort = 1999;
  EXPECT_EQ(MqttOptionsFrom(settings)->Port, 1999);
  settings.PasswordFile.clear();
  EXPECT_FALSE(MqttOptionsFrom(settings)->Password);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrel::hub
