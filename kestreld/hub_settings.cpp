#include "kestreld/hub_settings.h"

#include "cp290/serial_link.h"
#include "platform/paths.h"
#include "platform/run_end.h"
#include "platform/text.h"

namespace kestrel::hub {

HubSettings ReadHubSettings() {
  HubSettings settings;
  const std::string path = platform::ProgramDirectory() + SettingsFileName;
  SettingsFile file;
  file.Init(path);
  bool synchronizeTime = false;
  LoadSettings(settings.Config, synchronizeTime, file, &settings.Warnings);
  LoadMqttSettings(settings.Mqtt, file, &settings.Warnings);
  LoadWebSettings(settings.Web, file, &settings.Warnings);
  const int index = PortIndex(settings.Config.PortAddress);
  if (index < 0) {
    throw RunEnd{Exit::BadOptions, "kestreld: the port address " +
                                       platform::FourHexDigits(settings.Config.PortAddress) +
                                       " in " + path +
                                       " is not one of COM1..COM4 (nor 03F8, 02F8, 03E8, 02E8)"};
  }
  // The device is taken even when it is not there yet: a USB adapter may come later.
  settings.Device = platform::ComDevice(index);
  return settings;
}

}  // namespace kestrel::hub
