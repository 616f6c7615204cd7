// The hub's web page settings in Kestrel.INI (WebListen, WebPasswordFile, WebCertFile,
// WebKeyFile) and the checks of their values. The configuration screen does not show them;
// its rewrite keeps them as they stand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace kestrel {

inline constexpr int DefaultWebPort = 8290;

struct WebAddress {
  std::string Host = "127.0.0.1";  // a numeric IPv4 or IPv6 address
  int Port = DefaultWebPort;
  bool V6 = false;
};

struct WebSettings {
  // The page is served when either WebListen or WebPasswordFile is given.
  bool Wanted = false;
  WebAddress Listen;  // loopback unless WebListen says otherwise
  std::string PasswordFile;
  std::string CertFile;  // both set: TLS
  std::string KeyFile;
};

// "127.0.0.1:8290", "192.168.1.5", "0.0.0.0:8443", "[::1]:8290", "[::]": a numeric address
// with an optional port 1..65535 (8290 when not given); nothing for anything else (a host
// name is not taken: the page binds to an address of this machine).
std::optional<WebAddress> ParseWebListen(std::string_view text);

// Whether the address can only be reached from this machine (127.0.0.0/8, ::1).
bool LoopbackAddress(const WebAddress& address);

// Fills the record from the file. A WebListen that fails its check turns the page off, with
// a warning line naming the key and the text.
void LoadWebSettings(WebSettings& settings, SettingsFile& file,
                     std::vector<std::string>* warnings = nullptr);

}  // namespace kestrel
