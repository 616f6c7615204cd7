#include "settings/house_zone.h"

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

namespace kestrel {

namespace {

bool ZoneNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '-';
}

// Every zone file of the database starts with these four bytes.
bool IsZoneFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

}  // namespace

std::string ZoneDatabaseDirectory() {
  const char* given = std::getenv("TZDIR");
  return given != nullptr && *given != '\0' ? given : "/usr/share/zoneinfo";
}

std::string HouseZoneProblem(std::string_view name, const std::string& directory) {
  // Parts of letters and digits only: no "..", no absolute path, no POSIX rule such as
  // "CST6CDT,M3.2.0" that would read as a zone without being one of the database.
  std::size_t partStart = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const std::string_view part = name.substr(partStart, i - partStart);
      if (part.empty() || part == "." || part == "..") return "is not a zone name";
      partStart = i + 1;
    } else if (!ZoneNameCharacter(name[i])) {
      return "is not a zone name";
    }
  }
  if (!IsZoneFile(directory + "/" + std::string(name))) {
    return "is not a zone of the zone database (" + directory + ")";
  }
  return "";
}

std::string LoadHouseZone(SettingsFile& file, std::vector<std::string>* warnings) {
  std::string zone;
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "HouseZone", zone);
  file.ReadKeys(list, warnings);
  if (zone.empty()) return "";
  if (const std::string problem = HouseZoneProblem(zone, ZoneDatabaseDirectory());
      !problem.empty()) {
    if (warnings != nullptr) {
      warnings->push_back("HouseZone = " + zone + " " + problem + ": the system's zone used");
    }
    return "";
  }
  return zone;
}

}  // namespace kestrel
