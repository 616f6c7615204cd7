// The web page's requests, handled without a socket: the server hands each request over as
// a WebRequest and sends back the WebResponse, so that tests and the fuzzer drive exactly
// what the server runs. Here: the routes, the login and its sessions, the form token and
// the Origin check of every request that changes something, the limits of what is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestreld/web_auth.h"

namespace kestrel::hub {

struct WebRequest {
  std::string Method;                          // "GET", "POST", ...
  std::string Path;                            // "/api/state", without the query
  std::map<std::string, std::string> Query;    // the URL's arguments, decoded
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  bool BodyTooLarge = false;  // more than MaxBody came: Body holds none of it
  std::string Peer;           // the client's address ("127.0.0.1"), for the throttle and the log
};

struct WebResponse {
  int Status = 200;
  std::string ContentType = "application/json";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  // Server-Sent Events follow for this session: the server streams the hub's state.
  bool Stream = false;
  std::string StreamSession;
};

// One direct command from the page: the units of one house, as the row gives them.
struct WebCommand {
  std::string Target;  // "A3", "C1,3,5"
  int House = 0;
  std::uint16_t Units = 0;
  int Function = 0;  // FunctionOn, FunctionOff, FunctionDim
  int Level = 0;     // for FunctionDim: the CP290's level 0 (brightest) .. 15
  std::string User;
};

struct WebCommandResult {
  int Status = 200;  // 200 done; 502 not acknowledged; 503 the CP290 gone or the queue full
  std::string Text;  // "Porch On: done", or the reason it failed
};

// What the page shows of the hub, and its way to the hub's queue. Called from the server's
// threads: every call is safe from any thread.
class WebHubView {
 public:
  virtual ~WebHubView() = default;
  // The modules, their states, the CP290's state and the latest events, as one JSON object.
  virtual std::string StateJson() = 0;
  // The event log newest first, as a JSON array of lines; only those naming `module` ("A3")
  // when it is not empty.
  virtual std::string LogJson(const std::string& module) = 0;
  // The week as the CP290 will run it, as an SVG picture.
  virtual std::string ChartSvg() = 0;
  // Queues the command behind the sessions that wait and blocks until the hub has its
  // outcome.
  virtual WebCommandResult Run(const WebCommand& command) = 0;
};

struct WebHandlerOptions {
  std::vector<WebAccount> Accounts;
  bool Tls = false;
  std::function<std::int64_t()> NowMs;          // a monotonic clock
  std::function<void(const std::string&)> Log;  // one line for the hub's log
};

// Parses "A3" or "C1,3,5" (house A..P, units 1..16, each once); false for anything else.
bool ParseTarget(const std::string& text, int& house, std::uint16_t& units);

class WebHandler {
 public:
  static constexpr std::size_t MaxBody = 4096;
  static constexpr std::size_t MaxSessions = 64;
  static constexpr std::int64_t IdleSessionMs = 12LL * 3600 * 1000;
  static constexpr std::int64_t LongestSessionMs = 7LL * 24 * 3600 * 1000;
  static constexpr const char* CookieName = "kestrel_session";
  static constexpr const char* TokenHeader = "x-kestrel-token";

  WebHandler(WebHubView& hub, WebHandlerOptions options);

  WebResponse Handle(const WebRequest& request);
  // Whether a session (the cookie's value) is still logged in, for a stream that runs on.
  bool SessionValid(const std::string& session);

 private:
  struct Session {
    std::string User;
    std::string Token;
    std::int64_t CreatedMs = 0;
    std::int64_t UsedMs = 0;
  };

  // What is refused before anything else is looked at: a page that is not there, another
  // method, a body too large, a POST from another page.
  std::optional<WebResponse> Refused(const WebRequest& request);
  WebResponse Route(const WebRequest& request);
  // The answer to a request of a session that is logged in.
  WebResponse Answer(const WebRequest& request, const std::string& id, const Session& session);
  WebResponse Login(const WebRequest& request);
  WebResponse Logout(const std::string& session);
  WebResponse SessionInfo(const std::string& session);
  WebResponse Command(const WebRequest& request, const Session& session);
  // The session that the request's cookie names, touched; false when there is none.
  bool FindSession(const WebRequest& request, std::string& id, Session& session);
  bool SameOrigin(const WebRequest& request) const;
  void Expire(std::int64_t nowMs);

  WebHubView& hub_;
  WebHandlerOptions options_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  LoginThrottle throttle_;
};

}  // namespace kestrel::hub
