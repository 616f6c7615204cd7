/*
 * Turns a request of the web page into a finished answer. Handle calls Route, which first lets
 * Refused turn away wrong paths, methods, sizes and origins, then serves the built-in files and
 * the login to anyone. Other requests reach Answer only after FindSession knows the cookie and,
 * for a POST, the token matches. Sessions live only in memory, in sessions_, which shares mutex_
 * with throttle_. The lock is free while the hub is called or a password is checked, so a slow
 * command does not hold up other requests.
 */
#include "kestreld/web_handler.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "cp290/tables.h"
#include "kestreld/web_page.h"

namespace kestrel::hub {

namespace {

using nlohmann::json;

// Both limits count bytes, not characters, and are inclusive: a name of 64 bytes passes, one of 65
// gets a 400.
constexpr std::size_t MaxUser = 64;
constexpr std::size_t MaxPassword = 1024;

// Every answer: nothing cached, nothing framed, nothing fetched from elsewhere.
void SecurityHeaders(WebResponse& response) {
  response.Headers.emplace_back("Content-Security-Policy",
                                "default-src 'none'; script-src 'self'; style-src 'self'; "
                                "img-src 'self'; connect-src 'self'; form-action 'self'; "
                                "base-uri 'none'; frame-ancestors 'none'");
  response.Headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.Headers.emplace_back("X-Frame-Options", "DENY");
  response.Headers.emplace_back("Referrer-Policy", "no-referrer");
  response.Headers.emplace_back("Cache-Control", "no-store");
}

WebResponse Json(int status, const json& body) {
  WebResponse response;
  response.Status = status;
  response.Body = body.dump();
  return response;
}

WebResponse Error(int status, const std::string& text) {
  return Json(status, json{{"error", text}});
}

// The cast to unsigned char is needed because tolower is undefined for the negative values a plain
// char can hold.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The lookup is exact, so name must be in lower case, as the keys of Headers are. A missing header
// and an empty one look the same to the caller.
std::string HeaderOf(const WebRequest& request, const std::string& name) {
  auto it = request.Headers.find(name);
  return it == request.Headers.end() ? "" : it->second;
}

// The value of one cookie of the Cookie header; "" when it is not there.
std::string CookieOf(const WebRequest& request, const std::string& name) {
  const std::string header = HeaderOf(request, "cookie");
  std::size_t pos = 0;
  while (pos < header.size()) {
    // The last pair has no ';' after it: find gives npos, and min cuts that to the header's end.
    // In "theme=dark; kestrel_session=ab" the first pair ends at 10, the next starts at 11, and
    // its leading space is stripped below.
    const std::size_t end = std::min(header.find(';', pos), header.size());
    std::string pair = header.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t first = pair.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    pair.erase(0, first);
    const std::size_t eq = pair.find('=');
    // The whole name has to match, not just its beginning. The value starts after the first '=',
    // so it may hold further ones; when a name comes twice, the first wins.
    if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) {
      return pair.substr(eq + 1);
    }
  }
  return "";
}

struct Route {
  const char* Path;
  const char* Method;
};
// Paths are compared whole. A new path needs an entry here, or MethodOf gives nullptr and Refused
// answers 404 before Answer is reached.
constexpr Route Routes[] = {
    {"/api/login", "POST"}, {"/api/logout", "POST"},  {"/api/session", "GET"},
    {"/api/state", "GET"},  {"/api/events", "GET"},   {"/api/log", "GET"},
    {"/chart.svg", "GET"},  {"/api/command", "POST"},
};

const char* MethodOf(const std::string& path) {
  for (const Route& route : Routes) {
    if (path == route.Path) return route.Method;
  }
  if (FindWebAsset(path)) return "GET";
  return nullptr;
}

}  // namespace

// Walks the numbers between the commas and collects them as bits: "C1,3,5" gives house 2 and the
// bits of units 1, 3 and 5. House and units may already be written when it returns false, so use
// them only after true.
bool ParseTarget(const std::string& text, int& house, std::uint16_t& units) {
  // Forty characters leave room for all sixteen units: one letter, 23 digits and 15 commas make
  // 39.
  if (text.size() < 2 || text.size() > 40 || text[0] < 'A' || text[0] > 'P') return false;
  house = text[0] - 'A';
  units = 0;
  std::size_t pos = 1;
  // The bound is <= so that a comma at the end is noticed: in "A1," pos becomes 3, which is the
  // size, the number there is empty and the target is refused. Without that comma pos ends one
  // past the size and the loop stops.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find(',', pos), text.size());
    const std::string number = text.substr(pos, end - pos);
    if (number.empty() || number.size() > 2 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    // At most two digits get here, so stoi cannot throw or overflow.
    const int unit = std::stoi(number);
    if (unit < 1 || unit > 16 || (units & UnitBit(unit))) return false;
    units = static_cast<std::uint16_t>(units | UnitBit(unit));
    pos = end + 1;
  }
  return units != 0;
}

WebHandler::WebHandler(WebHubView& hub, WebHandlerOptions options)
    : hub_(hub), options_(std::move(options)) {
  // An empty Log becomes a function that does nothing, so the methods can call it unchecked. NowMs
  // gets no such default and must be given.
  if (!options_.Log) options_.Log = [](const std::string&) {};
}

// The order decides which answer a request with several faults gets: 404, 405, 413, then 403. No
// session is touched here, so a POST from another page is turned away before its cookie or
// password is looked at.
std::optional<WebResponse> WebHandler::Refused(const WebRequest& request) {
  const char* method = MethodOf(request.Path);
  if (!method) return Error(404, "There is no such page here");
  if (request.Method != method && !(request.Method == "HEAD" && std::string(method) == "GET")) {
    WebResponse refused = Error(405, "This page takes " + std::string(method) + " only");
    refused.Headers.emplace_back("Allow", method);
    return refused;
  }
  if (request.BodyTooLarge) return Error(413, "The request is too large");
  if (request.Method == "POST" && !SameOrigin(request)) {
    options_.Log("web: refused a request to " + request.Path + " from " + request.Peer +
                 " that did not come from the page");
    return Error(403, "The request did not come from this page");
  }
  return std::nullopt;
}

WebResponse WebHandler::Route(const WebRequest& request) {
  if (std::optional<WebResponse> refused = Refused(request)) return *refused;
  if (const WebAsset* asset = FindWebAsset(request.Path)) {
    // The page, its style and its script hold no data of the house: served to everyone,
    // so that the page can ask for the login.
    WebResponse page;
    page.ContentType = asset->Type;
    page.Body = std::string(asset->Body);
    return page;
  }
  if (request.Path == "/api/login") return Login(request);

  std::string id;
  Session session;
  // FindSession hands out a copy, so the token is compared and the request answered without
  // holding mutex_.
  if (!FindSession(request, id, session)) return Error(401, "Log in first");
  // The cookie alone is enough for reading. A POST must also carry the token, which a browser does
  // not attach by itself as it does the cookie.
  if (request.Method == "POST") {
    const std::string token = HeaderOf(request, TokenHeader);
    if (token.empty() || !SameSecret(token, session.Token)) {
      options_.Log("web: refused a request to " + request.Path + " from " + request.Peer +
                   " without the session's token");
      return Error(403, "The request did not carry this session's token: reload the page");
    }
  }
  return Answer(request, id, session);
}

WebResponse WebHandler::Answer(const WebRequest& request, const std::string& id,
                               const Session& session) {
  if (request.Path == "/api/logout") return Logout(id);
  if (request.Path == "/api/session") return SessionInfo(id);
  if (request.Path == "/api/command") return Command(request, session);
  if (request.Path == "/api/events") {
    WebResponse stream;
    stream.ContentType = "text/event-stream";
    if (request.Method == "HEAD") return stream;  // the headers alone, no stream
    stream.Stream = true;
    // This is the cookie's value, not the token: the form that SessionValid takes.
    stream.StreamSession = id;
    return stream;
  }
  if (request.Path == "/chart.svg") {
    WebResponse chart;
    chart.ContentType = "image/svg+xml";
    chart.Body = hub_.ChartSvg();
    if (chart.Body.empty()) return Error(404, "There is no chart of the CP290's events yet");
    return chart;
  }
  if (request.Path == "/api/log") {
    auto it = request.Query.find("module");
    std::string module = it == request.Query.end() ? "" : it->second;
    int house = 0;
    std::uint16_t units = 0;
    // Clearing the lowest set bit leaves something only when several units were named: 0b101 &
    // 0b100 is 0b100. An empty module skips the check and asks for the whole log.
    if (!module.empty() && (!ParseTarget(module, house, units) || (units & (units - 1)))) {
      return Error(400, "The module is not an address such as A3");
    }
    WebResponse log;
    log.Body = hub_.LogJson(module);
    return log;
  }
  // Only /api/state is left at this point. A path added to Routes without a branch above would get
  // the state too.
  WebResponse state;
  state.Body = hub_.StateJson();
  return state;
}

WebResponse WebHandler::Handle(const WebRequest& request) {
  WebResponse response = Route(request);
  SecurityHeaders(response);
  // Answer gives the chart no headers, so the first one is the policy that SecurityHeaders has
  // just added. A header set on the chart earlier would be overwritten here in its place.
  if (response.ContentType == "image/svg+xml") {
    // The chart carries its own style; it is shown as a picture, never as a page.
    response.Headers.front().second = "default-src 'none'; style-src 'unsafe-inline'";
  }
  if (request.Method == "HEAD") response.Body.clear();
  return response;
}

bool WebHandler::SameOrigin(const WebRequest& request) const {
  // A browser names the page that sent a POST; it must be this server's own, as the client
  // reached it.
  const std::string origin = Lower(HeaderOf(request, "origin"));
  const std::string host = Lower(HeaderOf(request, "host"));
  if (origin.empty() || host.empty()) return false;
  if (origin != (options_.Tls ? "https://" : "http://") + host) return false;
  const std::string site = HeaderOf(request, "sec-fetch-site");
  // Not every client sends this header, so its absence is accepted; when it is there, it must
  // agree.
  return site.empty() || site == "same-origin";
}

// The caller must hold mutex_. Both limits are strict: a session idle for exactly 12 hours stays,
// and one millisecond more ends it.
void WebHandler::Expire(std::int64_t nowMs) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (nowMs - it->second.UsedMs > IdleSessionMs ||
        nowMs - it->second.CreatedMs > LongestSessionMs) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

bool WebHandler::FindSession(const WebRequest& request, std::string& id, Session& session) {
  const std::string cookie = CookieOf(request, CookieName);
  if (cookie.empty()) return false;
  std::lock_guard lock(mutex_);
  // Expiring comes before the search, or a late request would refresh a session that had already
  // run out.
  const std::int64_t now = options_.NowMs();
  Expire(now);
  // The cookie is compared whole with each session's id, in constant time each.
  for (auto& [key, value] : sessions_) {
    if (SameSecret(key, cookie)) {
      value.UsedMs = now;
      id = key;
      session = value;
      return true;
    }
  }
  return false;
}

// Leaves UsedMs alone, so a running stream does not by itself keep its session from going idle.
bool WebHandler::SessionValid(const std::string& session) {
  std::lock_guard lock(mutex_);
  Expire(options_.NowMs());
  return sessions_.count(session) != 0;
}

WebResponse WebHandler::Login(const WebRequest& request) {
  // With false as the last argument a malformed body gives a discarded value instead of an
  // exception, and is_object then refuses it.
  const json body = json::parse(request.Body, nullptr, false);
  if (!body.is_object() || !body.contains("user") || !body.contains("password") ||
      !body["user"].is_string() || !body["password"].is_string()) {
    return Error(400, "A login needs a user name and a password");
  }
  const std::string user = body["user"].get<std::string>();
  const std::string password = body["password"].get<std::string>();
  if (user.empty() || user.size() > MaxUser || password.size() > MaxPassword) {
    return Error(400, "A login needs a user name and a password");
  }
  {
    std::lock_guard lock(mutex_);
    // Asked before the password is checked, so a held address learns nothing even from the right
    // one. Seconds are rounded up: 1 ms gives 1 and 1001 ms gives 2, so that nobody is told to
    // return too early.
    if (const std::int64_t wait = throttle_.WaitMs(request.Peer, options_.NowMs()); wait > 0) {
      const std::string seconds = std::to_string((wait + 999) / 1000);
      WebResponse refused =
          Error(429, "Too many failed logins from this address: try again in " + seconds + " s");
      refused.Headers.emplace_back("Retry-After", seconds);
      return refused;
    }
  }
  const bool known = std::any_of(options_.Accounts.begin(), options_.Accounts.end(),
                                 [&](const WebAccount& a) { return a.User == user; });
  if (!CheckLogin(options_.Accounts, user, password)) {
    std::lock_guard lock(mutex_);
    throttle_.Failed(request.Peer, options_.NowMs());
    // The name is logged only when it is an account: a password typed into the name's
    // field stays out of the log.
    options_.Log("web: failed login " + (known ? "for user " + user : "for an unknown user") +
                 " from " + request.Peer);
    return Error(401, "Wrong user name or password");
  }
  Session session;
  session.User = user;
  // Two separate secrets: the id goes into an HttpOnly cookie that scripts cannot read, the token
  // into the body for the page to send back as a header.
  session.Token = RandomHex(32);
  const std::string id = RandomHex(32);
  {
    std::lock_guard lock(mutex_);
    throttle_.Succeeded(request.Peer);
    const std::int64_t now = options_.NowMs();
    Expire(now);
    session.CreatedMs = session.UsedMs = now;
    // Sessions that ran out are already gone, so a live one is dropped only when 64 remain: the
    // one used longest ago. The map is not empty here, so min_element finds an entry to erase.
    if (sessions_.size() >= MaxSessions) {
      auto oldest = std::min_element(
          sessions_.begin(), sessions_.end(),
          [](const auto& a, const auto& b) { return a.second.UsedMs < b.second.UsedMs; });
      sessions_.erase(oldest);
    }
    sessions_[id] = session;
  }
  options_.Log("web: " + user + " logged in from " + request.Peer);
  WebResponse response = Json(200, json{{"user", user}, {"token", session.Token}});
  response.Headers.emplace_back("Set-Cookie", std::string(CookieName) + "=" + id +
                                                  "; Path=/; HttpOnly; SameSite=Strict" +
                                                  (options_.Tls ? "; Secure" : ""));
  return response;
}

WebResponse WebHandler::Logout(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    sessions_.erase(id);
  }
  WebResponse response = Json(200, json{{"done", true}});
  // Name and Path must match those of the login's cookie, or the browser would keep the old one.
  response.Headers.emplace_back(
      "Set-Cookie", std::string(CookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" +
                        (options_.Tls ? "; Secure" : ""));
  return response;
}

// Hands out the token again, so a page loaded anew with a live cookie can send commands without a
// second login.
WebResponse WebHandler::SessionInfo(const std::string& id) {
  std::lock_guard lock(mutex_);
  const Session& session = sessions_.at(id);
  return Json(200, json{{"user", session.User}, {"token", session.Token}});
}

WebResponse WebHandler::Command(const WebRequest& request, const Session& session) {
  const json body = json::parse(request.Body, nullptr, false);
  WebCommand command;
  // The user comes from the session, never from the body, so a page cannot name someone else.
  command.User = session.User;
  if (!body.is_object() || !body.contains("target") || !body["target"].is_string() ||
      !body.contains("action") || !body["action"].is_string()) {
    return Error(400, "A command needs a target and an action");
  }
  command.Target = body["target"].get<std::string>();
  if (!ParseTarget(command.Target, command.House, command.Units)) {
    return Error(400, "The target is not an address such as A3 or C1,3,5");
  }
  const std::string action = body["action"].get<std::string>();
  if (action == "on") {
    command.Function = FunctionOn;
  } else if (action == "off") {
    command.Function = FunctionOff;
  } else if (action == "dim") {
    command.Function = FunctionDim;
    // The range is checked on the long, before the value is narrowed to int. For on and off a
    // level in the body is ignored and Level stays 0.
    if (!body.contains("level") || !body["level"].is_number_integer() ||
        body["level"].get<long>() < 0 || body["level"].get<long>() > 15) {
      return Error(400, "A dim level is a whole number from 0 (brightest) to 15");
    }
    command.Level = body["level"].get<int>();
  } else {
    return Error(400, "The action is on, off or dim");
  }
  // The hub's status becomes the HTTP status, so a command that failed there is not answered with
  // 200.
  const WebCommandResult result = hub_.Run(command);
  return Json(result.Status, json{{"text", result.Text}, {"done", result.Status == 200}});
}

}  // namespace kestrel::hub
