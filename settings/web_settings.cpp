/*
 * Turns the text of four web keys into a WebSettings record and tells whether a parsed address is
 * loopback. LoadWebSettings collects the keys as strings and hands WebListen to ParseWebListen,
 * which splits host from port, has inet_pton judge the host and ParsePort the number. An address
 * that fails comes back as an empty optional, which the loader turns into a warning and a page
 * that is not wanted.
 */
#include "settings/web_settings.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace kestrel {

namespace {

bool ParsePort(std::string_view text, int& port) {
  // from_chars stops at the first character that is no digit, so "80x" fails the end check, while
  // 65536 parses and fails the range check. By then port may already be overwritten, so the caller
  // must drop the address on false.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && port >= 1 &&
         port <= 65535;
}

}  // namespace

std::optional<WebAddress> ParseWebListen(std::string_view text) {
  WebAddress address;
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
    address.V6 = true;
    // "[::1]:" leaves a rest of ":" and an empty port, and is refused; "[::1]" leaves no rest and
    // keeps the default port.
    if (port.empty() && !rest.empty()) return std::nullopt;
  } else {
    const std::size_t colon = text.find(':');
    // Without a colon this takes the whole text. An unbracketed "::1" is cut at its first colon,
    // giving an empty host that is refused below.
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (host.empty() || host.size() > 45) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string hostText(host);
  unsigned char bytes[16];
  if (inet_pton(address.V6 ? AF_INET6 : AF_INET, hostText.c_str(), bytes) != 1) {
    return std::nullopt;
  }
  address.Host = hostText;
  if (!port.empty() && !ParsePort(port, address.Port)) return std::nullopt;
  return address;
}

bool LoopbackAddress(const WebAddress& address) {
  unsigned char bytes[16] = {};
  if (address.V6) {
    // Comparing bytes rather than text lets "0:0:0:0:0:0:0:1" match as well as "::1".
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, address.Host.c_str(), bytes) == 1 &&
           std::memcmp(bytes, loopback, sizeof bytes) == 0;
  }
  return inet_pton(AF_INET, address.Host.c_str(), bytes) == 1 && bytes[0] == 127;
}

void LoadWebSettings(WebSettings& settings, SettingsFile& file,
                     std::vector<std::string>* warnings) {
  settings = WebSettings{};
  std::string listen, passwordFile, certFile, keyFile;
  SettingsFile::KeyList list;
  SettingsFile::AddKey(list, "WebListen", listen);
  SettingsFile::AddKey(list, "WebPasswordFile", passwordFile);
  SettingsFile::AddKey(list, "WebCertFile", certFile);
  SettingsFile::AddKey(list, "WebKeyFile", keyFile);
  file.ReadKeys(list);

  const auto warn = [&](const std::string& line) {
    if (warnings) warnings->push_back(line);
  };
  settings.Wanted = !listen.empty() || !passwordFile.empty();
  settings.PasswordFile = passwordFile;
  settings.CertFile = certFile;
  settings.KeyFile = keyFile;
  if (!listen.empty()) {
    if (const std::optional<WebAddress> address = ParseWebListen(listen)) {
      settings.Listen = *address;
    } else {
      warn("WebListen = " + listen +
           " is not an address of this machine with an optional port (such as 127.0.0.1:8290 "
           "or [::1]:8290): no web page served");
      // This overrides a given password file too. Listen keeps its default host, so only Wanted
      // tells that the page is off.
      settings.Wanted = false;
    }
  }
  // True when exactly one of the two is set. Clearing both keeps the pair complete or absent, and
  // Wanted stays as it was.
  if (certFile.empty() != keyFile.empty()) {
    warn(std::string(certFile.empty() ? "WebKeyFile" : "WebCertFile") + " is set without " +
         (certFile.empty() ? "WebCertFile" : "WebKeyFile") + ": no TLS used");
    settings.CertFile.clear();
    settings.KeyFile.clear();
  }
}

}  // namespace kestrel
