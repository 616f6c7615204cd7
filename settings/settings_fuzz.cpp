// Arbitrary bytes as a settings file: loading must never fail or leave a field out of its
// range, and what is loaded must survive being saved and loaded again. The file is held in
// memory: the same reader and writer of its lines, without a file, a backup or an fsync for
// every input.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckRanges(const kestrel::Settings& s) {
  Check(s.Latitude >= -90 && s.Latitude <= 90);
  Check(s.Longitude >= -180 && s.Longitude <= 180);
  Check(s.TimeZone >= -12 && s.TimeZone <= 12);
  Check(s.HouseCode == 0 || (s.HouseCode >= 'A' && s.HouseCode <= 'P'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The conversions on any text, line ends and all.
  bool flag = false;
  kestrel::ApplyBoolean(bytes, flag);
  std::int16_t integer = 0;
  kestrel::ApplyInteger(bytes, integer, -12, 12);
  Check(integer >= -12 && integer <= 12);
  std::uint16_t word = 0;
  kestrel::ApplyWord(bytes, word, 0, 65535);
  double real = 0;
  kestrel::ApplyReal(bytes, real, -90, 90);
  Check(real >= -90 && real <= 90);

  kestrel::SettingsFile file;
  file.InitText(bytes);
  kestrel::Settings loaded;
  bool synchronize = false;
  std::vector<std::string> warnings;
  kestrel::LoadSettings(loaded, synchronize, file, &warnings);
  for (const std::string& line : warnings) Check(!line.empty() && line.size() < 600);
  Check(!file.ShowConfiguration);
  CheckRanges(loaded);

  kestrel::SaveSettings(loaded, synchronize, file);
  kestrel::Settings reloaded;
  bool resynchronize = false;
  kestrel::LoadSettings(reloaded, resynchronize, file);
  Check(!file.ShowConfiguration);
  CheckRanges(reloaded);
  Check(reloaded.PortAddress == loaded.PortAddress);
  Check(reloaded.HouseCode == loaded.HouseCode);
  Check(std::fabs(reloaded.Latitude - loaded.Latitude) <= 5.0000001e-7);
  Check(std::fabs(reloaded.Longitude - loaded.Longitude) <= 5.0000001e-7);
  Check(reloaded.TimeZone == loaded.TimeZone);
  Check(reloaded.OverRideTime == loaded.OverRideTime);
  Check(reloaded.DaylightSavingsTime == loaded.DaylightSavingsTime);
  Check(reloaded.DaylightSavingsRule == loaded.DaylightSavingsRule);
  Check(resynchronize == synchronize);
  return 0;
}
