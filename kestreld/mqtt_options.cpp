#include "kestreld/mqtt_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::hub {

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read the MQTT password file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "the MQTT password file " + path + " is not a regular file";
  } else if (st.st_mode & (S_IROTH | S_IWOTH)) {
    error = "the MQTT password file " + path +
            " can be read or written by others: make it private (chmod 600 or 640)";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "cannot read the MQTT password file " + path + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > 65536) {
        error = "the MQTT password file " + path + " is too long for a password";
        break;
      }
    }
  }
  close(fd);
  if (!error.empty()) return std::nullopt;
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::optional<MqttOptions> MqttOptionsFrom(const MqttSettings& settings, std::string& error) {
  MqttOptions options;
  options.Host = settings.BrokerHost;
  options.CaFile = settings.CaFile;
  options.Port = settings.BrokerPort != 0  ? settings.BrokerPort
                 : settings.CaFile.empty() ? 1883
                                           : 8883;
  options.User = settings.User;
  options.Topic = settings.Topic;
  options.Discovery = settings.Discovery;
  options.DeviceName = settings.DeviceName;
  if (!settings.PasswordFile.empty()) {
    options.Password = ReadPasswordFile(settings.PasswordFile, error);
    if (!options.Password) return std::nullopt;
  }
  return options;
}

}  // namespace kestrel::hub
