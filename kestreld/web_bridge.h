// The hub's own web page: an HTTP server (libmicrohttpd, a thread for each connection, TLS
// through GnuTLS) whose requests go through the WebHandler. What the page shows is a snapshot
// that the hub's thread makes on each change; commands reach the hub's thread through Fd()
// and are queued like any client's; each open page gets the changes as Server-Sent Events.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "kestreld/bridge.h"
#include "kestreld/web_handler.h"
#include "platform/result.h"
#include "settings/web_settings.h"

struct MHD_Daemon;

namespace kestrel::hub {

struct WebOptions {
  WebAddress Listen;
  std::vector<WebAccount> Accounts;
  std::string Cert;  // PEM text; both set: TLS
  std::string Key;
  Place Where;  // for the chart's sun times
};

// The options of the settings: the password file read (it must be private), the accounts
// taken from it, the certificate and key read, and a listen address beyond this machine
// refused without TLS; the failure says why when the page cannot be served.
Result<WebOptions> WebOptionsFrom(const WebSettings& settings, std::vector<std::string>& warnings);

class WebBridge : public Bridge, public WebHubView {
 public:
  using LogFunction = std::function<void(const std::string&)>;
  static constexpr unsigned MaxConnections = 128;
  static constexpr unsigned MaxConnectionsPerAddress = 112;
  static constexpr unsigned IdleSeconds = 15;  // a connection that sends nothing is closed
  static constexpr int KeepAliveMs = 10000;    // a stream says something this often
  static constexpr std::size_t MaxWaitingCommands = 32;
  static constexpr std::size_t LogLines = 50;  // the latest events in the snapshot

  WebBridge(HubControl& hub, WebOptions options, LogFunction log);
  ~WebBridge() override;
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Whether the server listens; the reason when it does not.
  bool Listening() const { return daemon_ != nullptr; }
  const std::string& Failure() const { return failure_; }
  WebHandler& Handler() { return handler_; }

  // Bridge, on the hub's thread.
  void ModulesChanged() override;
  void StateChanged(int index) override;
  void EventLogged(const HouseEvent& event) override;
  void DeviceChanged() override;
  int Fd() const override { return wakeFd_; }
  // A minute at most, so that the week's chart moves on at midnight.
  int TimeoutMs() const override { return dirty_ ? 0 : 60000; }
  void Service() override;
  void Stop() override;

  // WebHubView, on the server's threads.
  std::string StateJson() override;
  std::string LogJson(const std::string& module) override;
  std::string ChartSvg() override;
  WebCommandResult Run(const WebCommand& command) override;

  // A stream's next bytes: waits until the snapshot is newer than `version` (then the new
  // snapshot as one event), KeepAliveMs pass (a comment), or the bridge stops (nothing).
  std::optional<std::string> NextEvent(std::uint64_t& version);
  bool Stopping();

 private:
  struct Pending {
    WebCommand Command;
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    WebCommandResult Result;
  };

  void Rebuild();
  // The modules' names, as the chart's labels take them.
  void TakeNames(const std::vector<ModuleInfo>& modules);
  // A new state for the pages, when it differs from the last.
  void Publish(std::string text);
  // Draws the week's chart again when the events or the day changed since it was drawn.
  void RedrawChart(const EventTable& events, const std::vector<ModuleInfo>& modules,
                   const DeviceState& device);
  // A module's name as the page and the chart show it ("Porch"); "" when it has none.
  std::string NameOf(int index) const;
  std::string LabelOf(const WebCommand& command) const;

  HubControl& hub_;
  WebOptions options_;
  LogFunction log_;
  WebHandler handler_;
  MHD_Daemon* daemon_ = nullptr;
  std::string failure_;
  int wakeFd_ = -1;
  std::string logPath_;

  // The hub's thread only.
  bool dirty_ = true;
  std::deque<std::string> recent_;  // the latest lines of the log, newest first
  std::uint64_t chartVersion_ = 0;
  std::uint64_t chartDrawn_ = ~std::uint64_t{0};  // the version and the day of the chart drawn
  int chartDay_ = 0;
  std::array<std::string, 256> names_;  // "NAME:DESCRIPTION" of each named module

  // Shared with the server's threads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string snapshot_ = "{}";
  std::uint64_t version_ = 0;
  std::string chart_;
  std::deque<std::shared_ptr<Pending>> commands_;    // not yet handed to the hub
  std::vector<std::weak_ptr<Pending>> outstanding_;  // every command whose page waits
  bool stopping_ = false;
};

}  // namespace kestrel::hub
