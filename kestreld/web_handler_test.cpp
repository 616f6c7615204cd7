/*
 * Drives WebHandler without a socket or a CP290, against a fake hub that records what reaches it.
 * The fixture owns the clock and the log, so tests move time by adding to now_ and read log lines
 * back from log_. Most tests call Session first, which logs in and keeps the cookie and token, and
 * then send requests built by Authed, changing one thing at a time to see which check answers. The
 * TLS test builds its own handler, since the fixture's runs without TLS.
 */
#include "kestreld/web_handler.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cp290/tables.h"
#include "kestreld/web_page.h"

namespace kestrel::hub {
namespace {

using nlohmann::json;

// Run succeeds each time and keeps the command, so an empty commands list proves that a request
// was stopped before the hub.
class FakeHub : public WebHubView {
 public:
  std::string StateJson() override { return R"({"rows":[]})"; }
  std::string LogJson(const std::string& module) override {
    logAsked.push_back(module);
    return "[]";
  }
  std::string ChartSvg() override { return "<svg/>"; }
  WebCommandResult Run(const WebCommand& command) override {
    commands.push_back(command);
    return {200, command.Target + ": done"};
  }
  std::vector<WebCommand> commands;
  std::vector<std::string> logAsked;
};

// Hashed once and kept, since gtest builds a new fixture for each test and every one needs the
// same account.
const std::string& TestHash() {
  static const std::string hash = HashPassword("open sesame");
  return hash;
}

// The handler's lambdas read now_ and write log_ through this, and it keeps a reference to hub_.
// Those members are therefore declared before handler_, so they are built first and destroyed
// last.
class WebHandlerTest : public ::testing::Test {
 protected:
  WebHandlerTest()
      : handler_(hub_,
                 WebHandlerOptions{{{"anna", TestHash()}},
                                   false,
                                   [this] { return now_; },
                                   [this](const std::string& line) { log_.push_back(line); }}) {}

  // A request as the page itself would send it, but without a login. A POST gets the Origin that
  // matches Host, or Refused would answer 403 before the check under test is reached.
  static WebRequest Request(const std::string& method, const std::string& path,
                            const std::string& body = "") {
    WebRequest r;
    r.Method = method;
    r.Path = path;
    r.Body = body;
    r.Peer = "192.168.1.20";
    r.Headers["host"] = "house.lan:8290";
    if (method == "POST") r.Headers["origin"] = "http://house.lan:8290";
    return r;
  }

  WebResponse LogIn(const std::string& user = "anna", const std::string& password = "open sesame") {
    return handler_.Handle(
        Request("POST", "/api/login", json{{"user", user}, {"password", password}}.dump()));
  }

  // Logs in and fills cookie_ and token_.
  void Session() {
    const WebResponse r = LogIn();
    // A failed ASSERT leaves only this helper, not the test that called it, which then goes on
    // with an old or empty cookie.
    ASSERT_EQ(r.Status, 200) << r.Body;
    token_ = json::parse(r.Body)["token"];
    for (const auto& [name, value] : r.Headers) {
      // Keeps the part before the first ';', name and value, which is what a browser sends back.
      if (name == "Set-Cookie") cookie_ = value.substr(0, value.find(';'));
    }
    ASSERT_FALSE(cookie_.empty());
  }

  WebRequest Authed(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    WebRequest r = Request(method, path, body);
    // Another cookie comes first, so each of these requests also checks that CookieOf skips a pair
    // and the space after the ';'.
    r.Headers["cookie"] = "theme=dark; " + cookie_;
    if (method == "POST") r.Headers[WebHandler::TokenHeader] = token_;
    return r;
  }

  // Gives "" for a header that is not there, so a test can compare with "" to say that it must be
  // absent.
  static std::string Header(const WebResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.Headers) {
      if (n == name) return v;
    }
    return "";
  }

  FakeHub hub_;
  std::int64_t now_ = 1000;
  std::vector<std::string> log_;
  WebHandler handler_;
  std::string cookie_, token_;
};

// No case has a cookie, so a 401 shows that path and method were accepted and only the login was
// lacking. A wrong method gets its 405 even on paths that need a login, because Refused runs
// before FindSession.
TEST_F(WebHandlerTest, RoutesMethodsAndLoginNeeded) {
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* allow;  // the Allow header of a 405
  } cases[] = {
      {"GET", "/", 200, ""},
      {"HEAD", "/", 200, ""},
      {"GET", "/app.js", 200, ""},
      {"GET", "/app.css", 200, ""},
      {"GET", "/nothing", 404, ""},
      {"GET", "/../etc/passwd", 404, ""},
      {"GET", "/api/state", 401, ""},
      {"GET", "/api/events", 401, ""},
      {"GET", "/api/log", 401, ""},
      {"GET", "/chart.svg", 401, ""},
      {"GET", "/api/session", 401, ""},
      {"POST", "/api/command", 401, ""},
      {"POST", "/", 405, "GET"},
      {"DELETE", "/api/state", 405, "GET"},
      {"GET", "/api/command", 405, "POST"},
      {"GET", "/api/login", 405, "POST"},
      {"PUT", "/api/login", 405, "POST"},
  };
  for (const auto& c : cases) {
    const WebResponse r = handler_.Handle(Request(c.method, c.path));
    EXPECT_EQ(r.Status, c.status) << c.method << " " << c.path;
    // Cases other than 405 expect "", so this also checks that Allow is sent with no other status.
    EXPECT_EQ(Header(r, "Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_FALSE(Header(r, "Content-Security-Policy").empty()) << c.path;
    EXPECT_EQ(Header(r, "Cache-Control"), "no-store") << c.path;
  }
  // The table posts to /api/command once; the 401 must have stopped it before Run.
  EXPECT_TRUE(hub_.commands.empty());
  const WebResponse page = handler_.Handle(Request("GET", "/"));
  EXPECT_NE(page.Body.find("<form id=\"login\""), std::string::npos);
  EXPECT_TRUE(handler_.Handle(Request("HEAD", "/")).Body.empty());
}

TEST_F(WebHandlerTest, TheBuiltInFilesFetchNothingElseAndStaySmall) {
  EXPECT_LE(WebAssetBytes(), 50u * 1024);
  for (const char* path : {"/", "/app.js", "/app.css"}) {
    const WebAsset* asset = FindWebAsset(path);
    ASSERT_NE(asset, nullptr) << path;
    // Looks for the marks of an address elsewhere. The page's policy would block such a fetch in
    // the browser, so one left in a file would simply not work.
    for (const char* outside : {"http://", "https://", "//cdn", "@import"}) {
      EXPECT_EQ(asset->Body.find(outside), std::string_view::npos) << path << " " << outside;
    }
  }
  const std::string policy =
      Header(handler_.Handle(Request("GET", "/")), "Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
  // The chart's policy allows inline style with 'unsafe-inline'; this makes sure that the
  // exception has not spread to the page.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

TEST_F(WebHandlerTest, LoginSetsAStrictCookieAndTheSessionOpensTheApi) {
  Session();
  // A second login beside the first. Its headers are examined below, while cookie_ and token_
  // still belong to the first session, which must go on working.
  const WebResponse login = LogIn();
  const std::string set = Header(login, "Set-Cookie");
  EXPECT_EQ(set.rfind(std::string(WebHandler::CookieName) + "=", 0), 0u) << set;
  EXPECT_NE(set.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(set.find("Secure"), std::string::npos);  // no TLS here
  EXPECT_EQ(handler_.Handle(Authed("GET", "/api/state")).Status, 200);
  EXPECT_EQ(handler_.Handle(Authed("GET", "/api/state")).Body, R"({"rows":[]})");
  const WebResponse session = handler_.Handle(Authed("GET", "/api/session"));
  EXPECT_EQ(json::parse(session.Body)["user"], "anna");
  const WebResponse stream = handler_.Handle(Authed("GET", "/api/events"));
  EXPECT_TRUE(stream.Stream);
  EXPECT_EQ(stream.ContentType, "text/event-stream");
  // Ties the two halves together: the id put into the stream's answer must be one that
  // SessionValid accepts.
  EXPECT_TRUE(handler_.SessionValid(stream.StreamSession));
  EXPECT_FALSE(handler_.Handle(Authed("HEAD", "/api/events")).Stream);  // headers, no stream
  // The chart is a picture with its own policy.
  const WebResponse chart = handler_.Handle(Authed("GET", "/chart.svg"));
  EXPECT_EQ(chart.ContentType, "image/svg+xml");
  EXPECT_EQ(Header(chart, "Content-Security-Policy").find("script"), std::string::npos);
  // Nothing secret in the log: neither password nor token nor cookie.
  for (const std::string& line : log_) {
    EXPECT_EQ(line.find("open sesame"), std::string::npos) << line;
    EXPECT_EQ(line.find(token_), std::string::npos) << line;
    // Cuts off the cookie's name and searches for the bare id, which would be missed if a line
    // held the id without the name.
    EXPECT_EQ(line.find(cookie_.substr(cookie_.find('=') + 1)), std::string::npos) << line;
  }
}

// The clock stands still until the end, so all the failures fall into the same millisecond and
// only their number makes the throttle act.
TEST_F(WebHandlerTest, BadLoginsAreRefusedLoggedAndSlowed) {
  const struct {
    std::string body;
    int status;
  } bad[] = {
      {json{{"user", "anna"}, {"password", "wrong"}}.dump(), 401},
      {json{{"user", "zed"}, {"password", "open sesame"}}.dump(), 401},
      {"{", 400},
      {"[]", 400},
      {json{{"user", "anna"}}.dump(), 400},
      {json{{"user", 5}, {"password", "x"}}.dump(), 400},
      {json{{"user", ""}, {"password", "x"}}.dump(), 400},
      {json{{"user", std::string(65, 'a')}, {"password", "x"}}.dump(), 400},
  };
  // Only the first two bodies get as far as the password check. The other six are refused as
  // malformed, before the throttle is asked, and so neither count as failures nor leave a log
  // line. The name of 65 letters is one over the limit.
  for (const auto& c : bad) {
    const WebResponse r = handler_.Handle(Request("POST", "/api/login", c.body));
    EXPECT_EQ(r.Status, c.status) << c.body;
    EXPECT_TRUE(Header(r, "Set-Cookie").empty()) << c.body;
  }
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0], "web: failed login for user anna from 192.168.1.20");
  // A name that is no account may be a password typed in the wrong field: not logged.
  EXPECT_EQ(log_[1], "web: failed login for an unknown user from 192.168.1.20");
  LogIn("anna", "wrong again");  // the third: still free
  // The fourth failure, counting the two from the table. It is still answered with 401; the wait
  // it causes is felt only by the next login.
  const WebResponse fourth = LogIn("anna", "wrong once more");
  EXPECT_EQ(fourth.Status, 401);
  // Now even the right password waits its turn, from this address.
  const WebResponse held = LogIn();
  EXPECT_EQ(held.Status, 429);
  // Any wait from 1 to 1000 ms is rounded up to "1", and moving the clock by 1000 ms is then
  // enough to get in.
  EXPECT_EQ(Header(held, "Retry-After"), "1");
  now_ += 1000;
  EXPECT_EQ(LogIn().Status, 200);
}

TEST_F(WebHandlerTest, ChangesNeedTheTokenAndThePagesOrigin) {
  Session();
  const std::string on = json{{"target", "A3"}, {"action", "on"}}.dump();
  // Takes a command that would succeed, applies one change and gives the status, so each failure
  // below comes from that change alone.
  const auto without = [&](const std::function<void(WebRequest&)>& change) {
    WebRequest r = Authed("POST", "/api/command", on);
    change(r);
    return handler_.Handle(r).Status;
  };
  const struct {
    const char* what;
    std::function<void(WebRequest&)> change;
    int status;
  } cases[] = {
      {"no token", [](WebRequest& r) { r.Headers.erase(WebHandler::TokenHeader); }, 403},
      {"a forged token", [&](WebRequest& r) { r.Headers[WebHandler::TokenHeader] = RandomHex(32); },
       403},
      {"a token cut short",
       [&](WebRequest& r) { r.Headers[WebHandler::TokenHeader] = token_.substr(1); }, 403},
      {"no origin", [](WebRequest& r) { r.Headers.erase("origin"); }, 403},
      {"another site", [](WebRequest& r) { r.Headers["origin"] = "http://evil.example"; }, 403},
      {"https for http", [](WebRequest& r) { r.Headers["origin"] = "https://house.lan:8290"; },
       403},
      {"another port", [](WebRequest& r) { r.Headers["origin"] = "http://house.lan:8291"; }, 403},
      {"a cross-site fetch", [](WebRequest& r) { r.Headers["sec-fetch-site"] = "cross-site"; },
       403},
      {"no cookie", [](WebRequest& r) { r.Headers.erase("cookie"); }, 401},
      {"a forged cookie",
       [](WebRequest& r) {
         r.Headers["cookie"] = std::string(WebHandler::CookieName) + "=" + RandomHex(32);
       },
       401},
      {"a token from another session's page",
       [&](WebRequest& r) { r.Headers["cookie"] = std::string(WebHandler::CookieName) + "=x"; },
       401},
      {"everything right", [](WebRequest&) {}, 200},
      {"the origin in capitals",
       [](WebRequest& r) { r.Headers["origin"] = "HTTP://House.LAN:8290"; }, 200},
  };
  // The cases tell the checks apart. A wrong origin gives 403 before the session is looked for, an
  // unknown cookie gives 401 before the token is compared, and only a known cookie with a bad
  // token gets the token's 403.
  for (const auto& c : cases) EXPECT_EQ(without(c.change), c.status) << c.what;
  EXPECT_EQ(hub_.commands.size(), 2u);  // only the two good ones reached the hub
  // A login too must come from the page (no login planted from another site).
  WebRequest login =
      Request("POST", "/api/login", json{{"user", "anna"}, {"password", "open sesame"}}.dump());
  // The password is right, so only the origin can be the cause of the 403.
  login.Headers["origin"] = "http://evil.example";
  EXPECT_EQ(handler_.Handle(login).Status, 403);
}

TEST_F(WebHandlerTest, CommandsAreCheckedBeforeTheHubSeesThem) {
  Session();
  // For status 200 the last four fields are what the hub must receive: P16 is house 15, as A
  // counts as 0. For 400 they are not read, and the zeros only fill the row.
  const struct {
    json body;
    int status;
    int house;
    std::uint16_t units;
    int function;
    int level;
  } cases[] = {
      {{{"target", "A3"}, {"action", "on"}}, 200, 0, UnitBit(3), FunctionOn, 0},
      {{{"target", "P16"}, {"action", "off"}}, 200, 15, UnitBit(16), FunctionOff, 0},
      {{{"target", "C1,3,5"}, {"action", "on"}},
       200,
       2,
       static_cast<std::uint16_t>(UnitBit(1) | UnitBit(3) | UnitBit(5)),
       FunctionOn,
       0},
      {{{"target", "B2"}, {"action", "dim"}, {"level", 7}}, 200, 1, UnitBit(2), FunctionDim, 7},
      {{{"target", "B2"}, {"action", "dim"}, {"level", 16}}, 400, 0, 0, 0, 0},
      {{{"target", "B2"}, {"action", "dim"}, {"level", -1}}, 400, 0, 0, 0, 0},
      {{{"target", "B2"}, {"action", "dim"}, {"level", "7"}}, 400, 0, 0, 0, 0},
      {{{"target", "B2"}, {"action", "dim"}}, 400, 0, 0, 0, 0},
      {{{"target", "B2"}, {"action", "bright"}}, 400, 0, 0, 0, 0},
      {{{"target", "Q1"}, {"action", "on"}}, 400, 0, 0, 0, 0},
      {{{"target", "A0"}, {"action", "on"}}, 400, 0, 0, 0, 0},
      {{{"target", "A17"}, {"action", "on"}}, 400, 0, 0, 0, 0},
      {{{"target", "A1,1"}, {"action", "on"}}, 400, 0, 0, 0, 0},
      {{{"target", "A1,"}, {"action", "on"}}, 400, 0, 0, 0, 0},
      {{{"target", "a1"}, {"action", "on"}}, 400, 0, 0, 0, 0},
      {{{"target", "A"}, {"action", "on"}}, 400, 0, 0, 0, 0},
      {{{"action", "on"}}, 400, 0, 0, 0, 0},
      {json::array(), 400, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Emptied for each case, or a command from an earlier row would hide that this one sent
    // nothing, or too much.
    hub_.commands.clear();
    const WebResponse r = handler_.Handle(Authed("POST", "/api/command", c.body.dump()));
    EXPECT_EQ(r.Status, c.status) << c.body.dump() << " " << r.Body;
    if (c.status != 200) {
      EXPECT_TRUE(hub_.commands.empty()) << c.body.dump();
      EXPECT_TRUE(json::parse(r.Body).contains("error"));
      continue;
    }
    ASSERT_EQ(hub_.commands.size(), 1u);
    const WebCommand& sent = hub_.commands[0];
    EXPECT_EQ(sent.House, c.house);
    EXPECT_EQ(sent.Units, c.units);
    EXPECT_EQ(sent.Function, c.function);
    EXPECT_EQ(sent.Level, c.level);
    EXPECT_EQ(sent.User, "anna");
    EXPECT_EQ(json::parse(r.Body)["text"], c.body["target"].get<std::string>() + ": done");
  }
  // Malformed bodies, and one too large, change nothing.
  for (const char* body : {"", "{", "\xff\xfe", "{\"target\":\"A3\",\"action\":\"on\""}) {
    EXPECT_EQ(handler_.Handle(Authed("POST", "/api/command", body)).Status, 400) << body;
  }
  WebRequest huge = Authed("POST", "/api/command");
  // The body is empty, which alone would give 400. The 413 shows that the flag is looked at before
  // any parsing.
  huge.BodyTooLarge = true;
  EXPECT_EQ(handler_.Handle(huge).Status, 413);
  hub_.commands.clear();
  EXPECT_EQ(handler_.Handle(huge).Status, 413);
  EXPECT_TRUE(hub_.commands.empty());
}

TEST_F(WebHandlerTest, LogFilterTakesOneModule) {
  Session();
  // "A1,3" is a good target for a command but names two units, so the log refuses it. In "A3;rm"
  // the text after the house letter is four characters long, more than a unit may have.
  for (const auto& [module, status] : std::vector<std::pair<std::string, int>>{
           {"", 200}, {"A3", 200}, {"P16", 200}, {"A1,3", 400}, {"Z1", 400}, {"A3;rm", 400}}) {
    WebRequest r = Authed("GET", "/api/log");
    if (!module.empty()) r.Query["module"] = module;
    EXPECT_EQ(handler_.Handle(r).Status, status) << module;
  }
  // Also checks the order and that refused modules never reached the hub; without a module the hub
  // is asked with "".
  EXPECT_EQ(hub_.logAsked, (std::vector<std::string>{"", "A3", "P16"}));
}

TEST_F(WebHandlerTest, SessionsEndOnLogoutIdleAndAge) {
  Session();
  const std::string first = cookie_;
  // Logging out needs the token, ends the session and empties the cookie.
  WebRequest noToken = Authed("POST", "/api/logout", "{}");
  noToken.Headers.erase(WebHandler::TokenHeader);
  EXPECT_EQ(handler_.Handle(noToken).Status, 403);
  const WebResponse out = handler_.Handle(Authed("POST", "/api/logout", "{}"));
  EXPECT_EQ(out.Status, 200);
  EXPECT_NE(Header(out, "Set-Cookie").find("Max-Age=0"), std::string::npos);
  // The client still sends the old cookie here, so the 401 comes from the erased session and not
  // from a missing cookie.
  EXPECT_EQ(handler_.Handle(Authed("GET", "/api/state")).Status, 401);

  // Idle too long.
  Session();
  // One millisecond over, since a session idle for exactly the limit is still kept.
  now_ += WebHandler::IdleSessionMs + 1;
  EXPECT_EQ(handler_.Handle(Authed("GET", "/api/state")).Status, 401);

  // Used all along, but too old.
  Session();
  // Steps of 6 hours stay under the 12 hours of idling, so only age can end this session. The loop
  // runs 29 times: after 28 steps the age is exactly 168 hours and still allowed, and the 29th
  // makes it 174.
  for (std::int64_t t = 0; t <= WebHandler::LongestSessionMs; t += WebHandler::IdleSessionMs / 2) {
    now_ += WebHandler::IdleSessionMs / 2;
    handler_.Handle(Authed("GET", "/api/state"));
  }
  EXPECT_EQ(handler_.Handle(Authed("GET", "/api/state")).Status, 401);

  // A cookie of another hub (or of this one before a restart) is refused like any other.
  WebHandler restarted(
      hub_, WebHandlerOptions{{{"anna", TestHash()}}, false, [this] { return now_; }, nullptr});
  Session();
  EXPECT_EQ(restarted.Handle(Authed("GET", "/api/state")).Status, 401);
  EXPECT_NE(cookie_, first);
}

TEST_F(WebHandlerTest, SessionsAreBounded) {
  std::vector<std::string> cookies;
  for (std::size_t i = 0; i < WebHandler::MaxSessions + 1; ++i) {
    // Gives each login its own time, 1001 to 1065. With equal times it would not be clear which
    // session counts as the one used longest ago.
    now_ += 1;
    Session();
    cookies.push_back(cookie_);
  }
  // The one used longest ago went to make room; the newest work.
  cookie_ = cookies.front();
  // The 65th login found 64 sessions and dropped the first, whose UsedMs of 1001 was the smallest.
  EXPECT_EQ(handler_.Handle(Authed("GET", "/api/state")).Status, 401);
  cookie_ = cookies.back();
  EXPECT_EQ(handler_.Handle(Authed("GET", "/api/state")).Status, 200);
}

// The same login is sent twice and differs only in the scheme of its Origin. With Tls set the http
// form, which the fixture's handler would take, is refused, and the cookie of the https one must
// carry Secure.
TEST(WebHandlerTls, TheCookieIsSecureAndTheOriginHttps) {
  FakeHub hub;
  WebHandler handler(
      hub,
      WebHandlerOptions{{{"anna", TestHash()}}, true, [] { return std::int64_t{5}; }, nullptr});
  WebRequest r;
  r.Method = "POST";
  r.Path = "/api/login";
  r.Headers["host"] = "house.lan:8443";
  r.Headers["origin"] = "http://house.lan:8443";
  r.Body = json{{"user", "anna"}, {"password", "open sesame"}}.dump();
  EXPECT_EQ(handler.Handle(r).Status, 403);
  r.Headers["origin"] = "https://house.lan:8443";
  const WebResponse ok = handler.Handle(r);
  ASSERT_EQ(ok.Status, 200);
  bool secure = false;
  for (const auto& [name, value] : ok.Headers) {
    if (name == "Set-Cookie") secure = value.find("; Secure") != std::string::npos;
  }
  EXPECT_TRUE(secure);
}

}  // namespace
}  // namespace kestrel::hub
