#include "kestreld/hub_settings.h"

#include "platform/paths.h"
#include "platform/result.h"
#include "platform/run_end.h"
#include "settings/port_choice.h"

namespace kestrel::hub {

Result<HubSettings> ReadHubSettings() {
  HubSettings settings;
  const std::string path = platform::ProgramDirectory() + SettingsFileName;
  SettingsFile file;
  file.Init(path);
  bool synchronizeTime = false;
  LoadSettings(settings.Config, synchronizeTime, file, &settings.Warnings);
  LoadMqttSettings(settings.Mqtt, file, &settings.Warnings);
  LoadWebSettings(settings.Web, file, &settings.Warnings);
  const PortChoice port = ChoosePort(settings.Config.PortAddress);
  if (!port.Named()) return Error{Exit::BadOptions, "kestreld: " + path + ": " + port.Problem};
  // The device is taken even when it is not there yet: a USB adapter may come later.
  settings.Device = port.Device;
  return settings;
}

}  // namespace kestrel::hub
