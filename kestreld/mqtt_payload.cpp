/*
 * Translates between MQTT payloads and the CP290's functions and dim levels. A command's text
 * first becomes a CommandWish in ParseCommandPayload, which knows nothing of the module; OrderFor
 * then joins the wish with the unit's state to choose one function and level. In the other
 * direction, unit states, house events and modules become plain words or JSON, using the same
 * level conversion. The functions keep nothing between calls. What they share are strings that
 * must agree: the trigger names, the topic layout and the device identifier by which OwnConfig
 * recognises a config.
 */
#include "kestreld/mqtt_payload.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "cp290/tables.h"
#include "hubwire/event_log.h"
#include "platform/text.h"
#include "platform/version.h"

namespace kestrel::hub {

namespace {

// The result is a view into the caller's text, so it must not outlive it. Text made up of blanks
// alone comes back empty.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The function as an event's payload names it: the name in capitals ("ON"), its number when
// it has none.
std::string PayloadFunction(int function) {
  const std::string name = FunctionName(function);
  return name.empty() ? std::to_string(function) : platform::UpperCase(name);
}

}  // namespace

int LevelFromBrightness(int brightness) {
  if (brightness < 0) brightness = 0;
  if (brightness > 255) brightness = 255;
  // Adding 8, half of 17 rounded down, makes the truncating division round to the nearest level.
  // For 128: (127 + 8) / 17 = 7, and level 7 is brightness 136, nearer than level 8 at 119.
  return (255 - brightness + 8) / 17;
}

int BrightnessFromLevel(int level) {
  if (level < 0) level = 0;
  if (level > 15) level = 15;
  return 255 - level * 17;
}

int LitLevelFromBrightness(int brightness) {
  // Brightness 1 to 8 would round to level 15, which is dark; the cap makes it 14. Brightness 0
  // gives 14 as well, so a caller must turn 0 into OFF beforehand, as OrderFor does.
  return std::min(LevelFromBrightness(brightness), 14);
}

namespace {

std::string Upper(std::string_view text) {
  std::string word(text);
  for (char& c : word) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return word;
}

// Decodes each sequence to its code point, because the byte pattern alone does not show whether a
// sequence is valid.
bool Utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      // A continuation byte with no lead before it, or a lead byte from 0xF8 up.
      return false;
    }
    // A sequence cut short by the end of the text is refused here, before the loop below would
    // read past it.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each further byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and what lies beyond U+10FFFF are not UTF-8.
    static constexpr std::uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Least is indexed by the sequence length and holds the smallest code that needs that many
    // bytes. C0 AF decodes to 0x2F, below 0x80, and is refused.
    if (code < Least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

// A whole number, or nothing.
std::optional<int> WholeNumber(std::string_view text) {
  int value = 0;
  // The end must be the end of the text, so "50x" is refused, and a number too large for int sets
  // the error. from_chars skips no blanks and takes no plus sign, so "+5" and the "50 " of "50 %"
  // are refused too.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The digits 1 and 0 are not words here: ParseCommandPayload takes them itself for plain text, so
// a JSON "state" of "1" is refused.
std::optional<CommandWish::Switch> SwitchWord(std::string_view word) {
  const std::string upper = Upper(word);
  if (upper == "ON" || upper == "TRUE") return CommandWish::Switch::On;
  if (upper == "OFF" || upper == "FALSE") return CommandWish::Switch::Off;
  if (upper == "TOGGLE") return CommandWish::Switch::Toggle;
  return std::nullopt;
}

// Makes a sender's text fit for an error message: control characters become question marks and at
// most 40 bytes are shown. The cut counts bytes and may split a character; ResultJson replaces
// such bytes when it writes the reason.
std::string Quoted(std::string_view text) {
  constexpr std::size_t Limit = 40;
  std::string shown;
  for (char c : text.substr(0, Limit)) {
    shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  }
  if (text.size() > Limit) shown += "...";
  return "\"" + shown + "\"";
}

std::variant<CommandWish, std::string> JsonWish(std::string_view payload) {
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested on
  // the next line.
  const nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
  if (json.is_discarded()) return std::string("the payload is not valid JSON");
  if (!json.is_object() || json.empty()) {
    return std::string(
        "a JSON command is an object with \"state\", \"brightness\" or "
        "\"brightness_step\"");
  }
  CommandWish wish;
  // One unknown key or bad value refuses the whole command, so no part of it is carried out.
  for (const auto& [key, value] : json.items()) {
    if (key == "state") {
      std::optional<CommandWish::Switch> state;
      if (value.is_boolean()) {
        state = value.get<bool>() ? CommandWish::Switch::On : CommandWish::Switch::Off;
      } else if (value.is_string()) {
        state = SwitchWord(value.get<std::string>());
      }
      if (!state) return std::string("\"state\" is ON, OFF or TOGGLE");
      wish.State = *state;
    } else if (key == "brightness" || key == "brightness_step") {
      const bool step = key == "brightness_step";
      const int least = step ? -255 : 0;
      // The type is tested first because get would throw on a string or null. A number written as
      // 50.0 is a float to the parser and is refused.
      if (!value.is_number_integer() || value.get<long long>() < least ||
          value.get<long long>() > 255) {
        return "\"" + key + "\" is a whole number from " + std::to_string(least) + " to 255";
      }
      (step ? wish.Step : wish.Brightness) = static_cast<int>(value.get<long long>());
    } else {
      return Quoted(key) + " is not a key of a command (state, brightness, brightness_step)";
    }
  }
  // The combinations are checked after the loop, since the keys can come in any order. ON together
  // with a brightness or a step passes: OrderFor looks at those first, so the ON adds nothing.
  if (wish.Brightness && wish.Step) {
    return std::string("\"brightness\" and \"brightness_step\" cannot both be given");
  }
  if (wish.State == CommandWish::Switch::Off && (wish.Brightness || wish.Step)) {
    return std::string("\"state\": \"OFF\" cannot come with a brightness");
  }
  if (wish.State == CommandWish::Switch::Toggle && (wish.Brightness || wish.Step)) {
    return std::string("\"state\": \"TOGGLE\" cannot come with a brightness");
  }
  return wish;
}

}  // namespace

std::variant<CommandWish, std::string> ParseCommandPayload(std::string_view payload,
                                                           bool brightness) {
  // The size is checked before anything else, so an oversized payload is neither scanned nor
  // parsed.
  if (payload.size() > MaxCommandPayload) {
    return "the payload is longer than " + std::to_string(MaxCommandPayload) + " bytes";
  }
  if (!Utf8(payload)) return std::string("the payload is not UTF-8");
  const std::string_view text = Trimmed(payload);
  if (text.empty()) return std::string("the payload is empty");
  // A leading brace means JSON on either topic, and so does a closing percent sign mean a
  // percentage; the topic matters only for what is left after both.
  if (text.front() == '{') return JsonWish(text);
  CommandWish wish;
  if (text.back() == '%') {
    const std::optional<int> percent = WholeNumber(text.substr(0, text.size() - 1));
    if (!percent || *percent < 0 || *percent > 100) {
      return Quoted(text) + " is not a percentage from 0% to 100%";
    }
    // 50% is 127.5 and rounds to 128, which OrderFor turns into level 7.
    wish.Brightness = static_cast<int>(std::lround(*percent * 255.0 / 100.0));
    return wish;
  }
  // On the brightness topic a bare 1 is brightness 1, not ON, so this must come before the switch
  // words. The words themselves are refused here.
  if (brightness) {
    const std::optional<int> value = WholeNumber(text);
    if (!value || *value < 0 || *value > 255) {
      return Quoted(text) + " is not a brightness from 0 to 255";
    }
    wish.Brightness = *value;
    return wish;
  }
  if (text == "1" || text == "0") {
    wish.State = text == "1" ? CommandWish::Switch::On : CommandWish::Switch::Off;
    return wish;
  }
  if (const std::optional<CommandWish::Switch> state = SwitchWord(text)) {
    wish.State = *state;
    return wish;
  }
  return Quoted(text) + " is none of ON, OFF, TOGGLE, true, false, 1, 0, a percentage or JSON";
}

// Brightness goes before step, and step before state: a wish that carries a number is carried out
// by that number alone, in one command.
Order OrderFor(const CommandWish& wish, const UnitState& state) {
  const auto level = [](int brightness) {
    return brightness <= 0 ? Order{FunctionOff, 0}
                           : Order{FunctionDim, LitLevelFromBrightness(brightness)};
  };
  if (wish.Brightness) return level(*wish.Brightness);
  if (wish.Step) {
    // A module that is off or not known counts as 0, one that is on without a known level as full.
    // From level 5 (brightness 170) a step of -30 gives 140 and so level 7. A step of less than 9
    // from level 5 rounds back to level 5.
    const int now = !state.Known || !state.On ? 0
                    : state.Level >= 0        ? BrightnessFromLevel(state.Level)
                                              : 255;
    return level(std::clamp(now + *wish.Step, 0, 255));
  }
  switch (wish.State) {
    case CommandWish::Switch::Off:
      return {FunctionOff, 0};
    case CommandWish::Switch::Toggle:
      return {state.Known && state.On ? FunctionOff : FunctionOn, 0};
    // On lands here, and None would too; a wish from ParseCommandPayload without a brightness or
    // step has its State set.
    default:
      return {FunctionOn, 0};
  }
}

std::optional<StatePayloads> StatePayloadsOf(const UnitState& state, bool dimmable) {
  // An unknown state yields no payloads at all, rather than a guessed OFF.
  if (!state.Known) return std::nullopt;
  StatePayloads payloads;
  payloads.State = state.On ? "ON" : "OFF";
  if (dimmable && state.On) {
    // On without a known level is reported as full, the same value OrderFor steps from, so a
    // relative command starts at the brightness that was shown.
    payloads.Brightness = std::to_string(state.Level >= 0 ? BrightnessFromLevel(state.Level) : 255);
  }
  return payloads;
}

// The component is part of the topic, so a module that changes between dimmable and not gets a
// different topic. OwnConfig therefore looks under both.
std::string DiscoveryTopic(std::string_view prefix, std::string_view base,
                           const MqttModule& module) {
  return std::string(prefix) + (module.Dimmable ? "/light/" : "/switch/") +
         UniqueId(base, module.Index) + "/config";
}

namespace {

nlohmann::json DeviceBlock(const MqttTopics& topics, std::string_view device) {
  // OwnConfig looks for exactly this identifier. Changing it in one place only would leave the hub
  // unable to recognise its own configs.
  return {{"identifiers", {Slug(topics.Base()) + "_cp290"}},
          {"name", std::string(device)},
          {"manufacturer", "X10"},
          {"model", "CP290"},
          {"sw_version", std::string(platform::KestrelVersion)}};
}

nlohmann::json OriginBlock() {
  nlohmann::json origin = {{"name", "Kestrel"},
                           {"sw_version", std::string(platform::KestrelVersion)}};
  if (!platform::KestrelSupportUrl.empty()) {
    origin["support_url"] = std::string(platform::KestrelSupportUrl);
  }
  return origin;
}

// The two entries need availability_mode "all" beside them, which the callers set. With Home
// Assistant's default, the latest message on either topic would decide alone.
nlohmann::json Availability(const MqttTopics& topics) {
  return {{{"topic", topics.Status()},
           {"payload_available", "online"},
           {"payload_not_available", "offline"}},
          {{"topic", topics.CP290Availability()},
           {"payload_available", "online"},
           {"payload_not_available", "offline"}}};
}

std::string Dumped(const nlohmann::json& json) {
  // Bytes that are not UTF-8 (a name from an old module file) are replaced, not thrown on.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A type and a subtype joined by an underscore make a trigger's payload. ActivityOf builds the
// same strings by itself, so a word changed here must change there, or the trigger stops firing.
constexpr const char* TriggerTypes[] = {"turned_on", "turned_off", "dimmed"};
constexpr const char* TriggerSubtypes[] = {"timer", "buttons", "other"};

}  // namespace

// Gives eleven configs for each module: the light or switch, the event entity, and one trigger for
// each of the 3 types times 3 subtypes.
std::vector<std::pair<std::string, std::string>> ModuleConfigs(std::string_view prefix,
                                                               const MqttTopics& topics,
                                                               const MqttModule& module,
                                                               std::string_view device) {
  std::vector<std::pair<std::string, std::string>> configs;
  configs.emplace_back(DiscoveryTopic(prefix, topics.Base(), module),
                       DiscoveryConfig(topics, module, device));
  const std::string id = UniqueId(topics.Base(), module.Index);
  // The "_event" ending keeps this unique_id apart from the light's or switch's, which is the bare
  // id.
  const nlohmann::json event = {
      {"name", module.Name + " events"},
      {"unique_id", id + "_event"},
      {"state_topic", topics.Event(module.Id)},
      {"event_types", {"on", "off", "dim", "bright"}},
      {"availability", Availability(topics)},
      {"availability_mode", "all"},
      {"qos", 1},
      {"device", DeviceBlock(topics, device)},
      {"origin", OriginBlock()},
  };
  configs.emplace_back(std::string(prefix) + "/event/" + id + "/config", Dumped(event));
  for (const char* type : TriggerTypes) {
    for (const char* subtype : TriggerSubtypes) {
      const std::string name = std::string(type) + "_" + subtype;
      // Home Assistant fires the trigger when the action topic carries exactly this payload. A
      // trigger has no unique_id, so its name goes into the topic to keep the nine of a module
      // apart.
      const nlohmann::json trigger = {
          {"automation_type", "trigger"},
          {"topic", topics.Action(module.Id)},
          {"payload", name},
          {"type", type},
          {"subtype", subtype},
          {"qos", 1},
          {"device", DeviceBlock(topics, device)},
      };
      configs.emplace_back(
          std::string(prefix) + "/device_automation/" + id + "/" + name + "/config",
          Dumped(trigger));
    }
  }
  return configs;
}

// DIM and BRIGHT share the trigger type "dimmed"; only the event_type tells them apart.
std::optional<ModuleActivity> ActivityOf(const HouseEvent& event) {
  const char* type = nullptr;
  const char* kind = nullptr;
  switch (event.Function) {
    case FunctionOn:
      type = "turned_on";
      kind = "on";
      break;
    case FunctionOff:
      type = "turned_off";
      kind = "off";
      break;
    case FunctionDim:
      type = "dimmed";
      kind = "dim";
      break;
    case FunctionBright:
      type = "dimmed";
      kind = "bright";
      break;
    default:
      return std::nullopt;
  }
  // Automations get a fixed set of subtypes, so any other source becomes "other" in the action,
  // while the event JSON keeps the source as it came.
  const std::string subtype =
      event.Source == "timer" || event.Source == "buttons" ? event.Source : "other";
  nlohmann::json json = {{"event_type", kind}, {"source", event.Source}};
  // A negative level means that none is known. It is left out, since BrightnessFromLevel would
  // turn it into 255.
  if ((event.Function == FunctionDim || event.Function == FunctionBright) && event.Level >= 0) {
    json["level"] = event.Level;
    json["brightness"] = BrightnessFromLevel(event.Level);
  }
  return ModuleActivity{std::string(type) + "_" + subtype, Dumped(json)};
}

std::string DiscoveryConfig(const MqttTopics& topics, const MqttModule& module,
                            std::string_view device) {
  // With retain off, the broker does not hand an old command to the hub when it subscribes again.
  // With optimistic off, Home Assistant shows a change once the state topic reports it, not when
  // the command is sent.
  nlohmann::json config = {
      {"name", module.Name},
      {"unique_id", UniqueId(topics.Base(), module.Index)},
      {"command_topic", topics.Set(module.Id)},
      {"state_topic", topics.State(module.Id)},
      {"payload_on", "ON"},
      {"payload_off", "OFF"},
      // Available while the hub runs and the CP290 answers: both must say so.
      {"availability", Availability(topics)},
      {"availability_mode", "all"},
      {"qos", 1},
      {"retain", false},
      {"optimistic", false},
      {"device", DeviceBlock(topics, device)},
      {"origin", OriginBlock()},
  };
  if (module.Dimmable) {
    config["schema"] = "basic";
    config["brightness_command_topic"] = topics.BrightnessSet(module.Id);
    config["brightness_state_topic"] = topics.Brightness(module.Id);
    config["brightness_scale"] = 255;
    // One power-line command for each change: turning on or setting the brightness sends
    // the brightness alone (a DIM to its level), never an ON besides.
    config["on_command_type"] = "brightness";
  } else {
    // These must equal the words StatePayloadsOf gives for the state topic.
    config["state_on"] = "ON";
    config["state_off"] = "OFF";
  }
  return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Known is not looked at here: the caller decides whether an unknown state is worth sending.
std::string StateJson(const MqttModule& module, const UnitState& state) {
  nlohmann::json json = {{"state", state.On ? "ON" : "OFF"}, {"address", module.Address}};
  if (module.Dimmable && state.On) {
    json["brightness"] = state.Level >= 0 ? BrightnessFromLevel(state.Level) : 255;
  }
  json["source"] = state.Source;
  // A time of 0 or less means no change has been recorded, and "changed" is then left out.
  if (state.Since > 0) {
    const time_t t = static_cast<time_t>(state.Since);
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string changed = text;
    // The size check keeps size() - 2 from wrapping round on a short text.
    if (changed.size() >= 5) changed.insert(changed.size() - 2, ":");  // +0100 -> +01:00
    json["changed"] = changed;
  }
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DevicesJson(const std::vector<MqttModule>& modules) {
  // Created as an array so that no modules gives [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const MqttModule& module : modules) {
    list.push_back({{"name", module.Name},
                    {"address", module.Address},
                    {"topic", module.Id},
                    {"description", module.Description},
                    {"dimmable", module.Dimmable}});
  }
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ResultJson(const std::string& error) {
  // An empty text is the mark of success, so a failed command needs a reason that is not empty.
  const nlohmann::json json = error.empty()
                                  ? nlohmann::json{{"status", "ok"}}
                                  : nlohmann::json{{"status", "error"}, {"reason", error}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Checks the topic first and the payload last, so the JSON is parsed only for a topic of the right
// shape. Both must match: the topic alone could have been written by another program.
bool OwnConfig(std::string_view prefix, std::string_view base, std::string_view topic,
               std::string_view payload) {
  const std::string own = Slug(base) + "_";
  for (std::string_view component : {"/light/", "/switch/", "/event/", "/device_automation/"}) {
    const std::string head = std::string(prefix) + std::string(component) + own;
    if (!topic.starts_with(head) || !topic.ends_with("/config")) continue;
    std::string_view rest = topic.substr(head.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view address = rest.substr(0, slash);
    // The slash stays in the rest, so "/config" counts one level and "/turned_on_timer/config"
    // two.
    rest.remove_prefix(slash);
    // A trigger has a level of its own ("/turned_on_timer/config"); the others none.
    const bool trigger = component == std::string_view("/device_automation/");
    const std::size_t levels = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/'));
    if (levels != (trigger ? 2u : 1u)) return false;
    bool isAddress = false;
    // The middle part must be one of the 256 module addresses. This keeps hubs with similar names
    // apart: for the base slug "kestrel", the topic part "kestrel_attic_c3" leaves "attic_c3",
    // which is no address.
    for (int index = 0; index < 256 && !isAddress; ++index) {
      isAddress = address == Slug(ModuleAddress(index));
    }
    if (!isAddress) return false;
    // An empty payload, which is how a retained config is cleared, does not parse and so counts as
    // not ours.
    const nlohmann::json config = nlohmann::json::parse(payload, nullptr, false);
    if (!config.is_object() || !config.contains("device") || !config["device"].is_object()) {
      return false;
    }
    const nlohmann::json& ids = config["device"].value("identifiers", nlohmann::json());
    return ids.is_array() && std::find(ids.begin(), ids.end(), own + "cp290") != ids.end();
  }
  return false;
}

std::string EventJson(const HouseEvent& event, const std::vector<MqttModule>& modules) {
  nlohmann::json units = nlohmann::json::array();
  nlohmann::json ids = nlohmann::json::array();
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(event.Units & UnitBit(unit))) continue;
    units.push_back(unit);
    // Sixteen units to a house, counted from 0: house 2 with unit 3 is index 34.
    const int index = event.House * 16 + unit - 1;
    // A unit without a module is named by its address, so "modules" keeps one entry for each entry
    // of "units", in the same order. If two modules share an index, the later one names it.
    std::string id = Slug(ModuleAddress(index));
    for (const MqttModule& module : modules) {
      if (module.Index == index) id = module.Id;
    }
    ids.push_back(id);
  }
  nlohmann::json json = {
      {"time", hubwire::LogTime(event.Time)},
      {"timestamp", event.Time},
      {"house", std::string(1, static_cast<char>('A' + (event.House & 15)))},
      {"units", units},
      {"modules", ids},
      {"function", PayloadFunction(event.Function)},
      {"source", event.Source},
  };
  if (event.Function == FunctionDim || event.Function == FunctionBright) {
    json["level"] = event.Level;
    json["brightness"] = BrightnessFromLevel(event.Level);
  }
  // Bytes that are not UTF-8 (a name from an old module file) are replaced, not thrown on.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrel::hub
