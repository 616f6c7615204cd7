/*
 * Turns module names into MQTT topic segments and reads command topics back into a segment and a
 * kind. MqttModules builds on Slug in three passes: it gives each module a first id, then adds
 * addresses to shared or reserved ids, then repeats until no two are alike. ParseCommand is the
 * way back for the topics that CommandFilters subscribes to.
 */
#include "kestreld/mqtt_topics.h"

#include <map>

#include "cp290/tables.h"

namespace kestrel::hub {

std::string Slug(std::string_view name) {
  std::string slug;
  bool gap = false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      gap = true;
      continue;
    }
    // The "_" waits for the next kept character, so a run at either end leaves none: " Living
    // Room!" becomes "living_room".
    if (gap && !slug.empty()) slug += '_';
    gap = false;
    slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return slug;
}

std::vector<MqttModule> MqttModules(const std::vector<ModuleInfo>& modules) {
  std::vector<MqttModule> result;
  std::map<std::string, int> uses;
  for (const ModuleInfo& info : modules) {
    MqttModule module;
    module.Index = info.Index;
    module.Address = ModuleAddress(info.Index);
    module.Name = info.Name.empty() ? module.Address : info.Name;
    module.Description = info.Description;
    module.Dimmable = info.Dimmable;
    module.Id = Slug(info.Name);
    if (module.Id.empty()) module.Id = Slug(module.Address);
    // All ids must be counted before the next loop changes one; otherwise the first of two equal
    // names would keep its plain id.
    ++uses[module.Id];
    result.push_back(std::move(module));
  }
  for (MqttModule& module : result) {
    const std::string address = Slug(module.Address);
    const bool reserved = module.Id == "status" || module.Id == "events" || module.Id == "bridge" ||
                          module.Id == "cp290";
    // An id that already is the module's address stays as it is, so "c3" does not become "c3_c3".
    if ((uses[module.Id] > 1 || reserved) && module.Id != address) module.Id += "_" + address;
  }
  // A suffixed segment can still meet another module's name ("PORCH C3"): the later one
  // takes its address once more until every segment is its own.
  for (bool clash = true; clash;) {
    clash = false;
    std::map<std::string, int> seen;
    for (MqttModule& module : result) {
      if (seen[module.Id]++ == 0) continue;
      module.Id += "_" + Slug(module.Address);
      clash = true;
    }
  }
  return result;
}

std::optional<MqttTopics::Command> MqttTopics::ParseCommand(std::string_view topic) const {
  // The length test comes first, so that reading the character after the base stays within the
  // topic.
  if (topic.size() <= base_.size() + 1 || topic.substr(0, base_.size()) != base_ ||
      topic[base_.size()] != '/') {
    return std::nullopt;
  }
  std::string_view rest = topic.substr(base_.size() + 1);
  const std::size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  Command command;
  command.Id = std::string(rest.substr(0, slash));
  // The tail keeps its slash and must match whole: "porch/brightness/set" splits into "porch" and
  // "/brightness/set".
  const std::string_view tail = rest.substr(slash);
  if (tail == "/set") return command;
  if (tail == "/brightness/set") {
    command.What = Command::BrightnessSet;
    return command;
  }
  if (tail == "/get") {
    command.What = Command::Get;
    return command;
  }
  return std::nullopt;
}

std::string UniqueId(std::string_view base, int index) {
  return Slug(base) + "_" + Slug(ModuleAddress(index));
}

}  // namespace kestrel::hub
