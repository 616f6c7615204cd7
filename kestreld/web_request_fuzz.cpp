// Arbitrary requests to the web page, as anyone who reaches the port may send them, through
// the handler the server runs (without a socket). One session is logged in as the page would
// be; an input may carry its cookie, its token and the page's Origin or not. Whatever comes,
// a command reaches the hub only from a POST that carries that session's cookie and token
// from the page's own origin, every answer has a status and the page's security headers, and
// nothing but a good login starts a session.
#include <crypt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestreld/web_handler.h"

namespace {

using namespace kestrel::hub;

void Check(bool condition) {
  if (!condition) std::abort();
}

class CountingHub : public WebHubView {
 public:
  std::string StateJson() override { return "{\"modules\":[]}"; }
  std::string LogJson(const std::string&) override { return "[]"; }
  std::string ChartSvg() override { return "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"; }
  WebCommandResult Run(const WebCommand&) override {
    ++Runs;
    return {200, "done"};
  }
  int Runs = 0;
};

constexpr const char* Host = "127.0.0.1:8290";
constexpr const char* Password = "correct horse";

// The account's hash, made once: SHA-512 at its least cost, so that the logins the fuzzer
// tries cost a fraction of a millisecond each.
std::string AccountHash() {
  crypt_data data{};
  const char* hash = crypt_r(Password, "$6$rounds=1000$kestrelfuzzsalt$", &data);
  if (hash == nullptr || hash[0] != '$') std::abort();
  return hash;
}

struct World {
  CountingHub Hub;
  std::int64_t NowMs = 1;
  WebHandler Handler{Hub, WebHandlerOptions{{WebAccount{"owner", AccountHash()}},
                                            false,
                                            [this] { return NowMs; },
                                            [](const std::string&) {}}};
  std::string Cookie;
  std::string Token;

  // Logs in as the page does; the session's cookie and token.
  void LogIn() {
    WebRequest login;
    login.Method = "POST";
    login.Path = "/api/login";
    login.Headers = {{"host", Host}, {"origin", std::string("http://") + Host}};
    login.Body = nlohmann::json{{"user", "owner"}, {"password", Password}}.dump();
    login.Peer = "127.0.0.9";
    const WebResponse response = Handler.Handle(login);
    Check(response.Status == 200);
    Token = nlohmann::json::parse(response.Body)["token"];
    for (const auto& [name, value] : response.Headers) {
      if (name == "Set-Cookie") Cookie = value.substr(0, value.find(';'));
    }
    Check(!Cookie.empty() && !Token.empty());
  }
};

std::string_view Field(std::string_view& rest) {
  const std::size_t cut = rest.find('\0');
  const std::string_view field = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 2) return 0;
  if (!world.Handler.SessionValid(world.Cookie.substr(world.Cookie.find('=') + 1))) {
    world.LogIn();
  }
  // The first byte: whether the request carries the session's cookie (bit 0), its token
  // (bit 1), the page's Origin (bit 2), the method (bits 3-4), the client's address (bits
  // 5-6). The second: how many seconds have gone by since the last request. Then, each up
  // to a NUL: the path, the query (name=value&...), header lines ("name: value"), the body.
  const std::uint8_t flags = data[0];
  world.NowMs += std::int64_t{data[1]} * 1000;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  WebRequest request;
  static const char* const Methods[] = {"GET", "POST", "HEAD", "DELETE"};
  request.Method = Methods[flags >> 3 & 3];
  request.Path = std::string(Field(rest));
  std::string_view query = Field(rest);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(pair.size() < query.size() ? pair.size() + 1 : query.size());
    const std::size_t eq = pair.find('=');
    request.Query[std::string(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
  }
  std::string_view headers = Field(rest);
  while (!headers.empty()) {
    std::string_view line = headers.substr(0, headers.find('\n'));
    headers.remove_prefix(line.size() < headers.size() ? line.size() + 1 : headers.size());
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.Headers[name] = std::string(value);
  }
  request.Body = std::string(rest.substr(0, WebHandler::MaxBody));
  request.BodyTooLarge = rest.size() > WebHandler::MaxBody;
  request.Peer = "127.0.0." + std::to_string(flags >> 5 & 3);
  request.Headers.try_emplace("host", Host);
  if (flags & 1) request.Headers["cookie"] = world.Cookie;
  if (flags & 2) request.Headers[WebHandler::TokenHeader] = world.Token;
  if (flags & 4) request.Headers["origin"] = std::string("http://") + Host;

  const int runsBefore = world.Hub.Runs;
  const WebResponse response = world.Handler.Handle(request);
  Check(response.Status >= 200 && response.Status <= 599);
  bool policy = false;
  for (const auto& [name, value] : response.Headers) {
    if (name == "Content-Security-Policy") policy = true;
    // A session begins only at a good login, which this input cannot make.
    Check(name != "Set-Cookie" || value.find("=;") != std::string::npos ||
          value.find("Max-Age=0") != std::string::npos);
  }
  Check(policy);
  if (world.Hub.Runs != runsBefore) {
    Check(world.Hub.Runs == runsBefore + 1);
    const auto header = [&](const char* name) {
      auto it = request.Headers.find(name);
      return it == request.Headers.end() ? std::string() : it->second;
    };
    Check(request.Method == "POST" && request.Path == "/api/command");
    Check(header("cookie").find(world.Cookie) != std::string::npos);
    Check(header(WebHandler::TokenHeader) == world.Token);
    Check(header("origin") == "http://" + header("host"));
  }
  return 0;
}
