#include "hubwire/client.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cp290/serial_link.h"
#include "hubwire/socket_path.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/run_end.h"

namespace kestrel {

namespace {

// Replies to a frame or a request come when the hub has done the exchange: an upload at
// 600 baud takes about 17 s, a direct command with its report a few seconds. A hub that
// says nothing for this long is taken as gone.
constexpr int ExchangeTimeoutMs = 120000;
constexpr int GreetingTimeoutMs = 5000;
constexpr int NoticeAfterMs = 1000;
// How long a hub that has too many clients is asked again before the run gives up.
constexpr long BusyRetryMs = 5000;

// Two device paths name the same device when they resolve to the same file.
bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (realpath(a.c_str(), ra) == nullptr || realpath(b.c_str(), rb) == nullptr) return false;
  return std::string(ra) == rb;
}

}  // namespace

std::unique_ptr<HubClient> HubClient::Connect(const std::string& program) {
  for (const std::string& path : hubwire::SocketPaths()) {
    platform::UniqueFd fd = platform::ConnectUnix(path);
    if (!fd.Valid() && (errno == EACCES || errno == EPERM)) {
      // A hub runs there, and this user may not use it: going round it to the port would
      // only find the port busy.
      const int err = errno;
      struct stat info {};
      const std::string group = ::stat(path.c_str(), &info) == 0 ? platform::GroupName(info.st_gid)
                                                                 : std::string("of the socket");
      throw RunEnd{Exit::AccessDenied, "Cannot use kestreld at " + path + ": " +
                                           std::strerror(err) +
                                           " (the user needs to be in the group " + group + ")"};
    }
    if (!fd.Valid()) continue;
    // A hub that serves as many clients as it may says so: tried again for a moment.
    const long giveUpAt = platform::MonotonicMs() + BusyRetryMs;
    for (int pause = 50;; pause = std::min(pause * 2, 500)) {
      std::unique_ptr<HubClient> client(new HubClient(std::move(fd)));
      try {
        if (client->Greet(program)) return client;
        break;
      } catch (const RunEnd& end) {
        if (end.message != hubwire::TooManyClients || platform::MonotonicMs() >= giveUpAt) throw;
      }
      ::poll(nullptr, 0, pause);
      platform::StopIfSignalled();
      fd = platform::ConnectUnix(path);
      if (!fd.Valid()) break;
    }
  }
  return nullptr;
}

bool HubClient::Greet(const std::string& program) {
  // A refusal at the greeting (a user the hub does not serve) ends the run with its reason.
  Send(hubwire::Hello{hubwire::Version, program, static_cast<std::uint32_t>(getpid())});
  const std::optional<hubwire::Welcome> welcome =
      hubwire::Decode<hubwire::Welcome>(ExpectKind(hubwire::Type::Welcome, GreetingTimeoutMs));
  if (!welcome) return false;
  device_ = welcome->Device;
  deviceUp_ = welcome->DeviceUp;
  return true;
}

void HubClient::Lost() {
  // A run whose hub went away in the middle of it: a read failed.
  throw RunEnd{Exit::ReadFailed, "The connection to kestreld was lost in the middle of the run"};
}

void HubClient::SendBytes(const std::vector<std::uint8_t>& bytes) {
  if (platform::WriteAll(fd_.Get(), bytes.data(), bytes.size(), ExchangeTimeoutMs)) return;
  // A hub that closed the connection may have said why first (it is stopping).
  TryReceive(100);
  Lost();
}

std::optional<hubwire::Message> HubClient::TryReceive(int timeoutMs) {
  const long deadline = platform::MonotonicMs() + timeoutMs;
  for (;;) {
    bool tooLong = false;
    if (auto message = in_.Next(tooLong)) {
      if (message->Kind == hubwire::Type::Refused) {
        const hubwire::Refused refused = Read<hubwire::Refused>(*message);
        throw RunEnd{static_cast<int>(refused.Code), refused.Message};
      }
      return message;
    }
    if (tooLong) Lost();
    // A stop signal ends a relayed run, or one that waits for the line, as it ends a run
    // on its own port: the connection closes and the hub hands the line on.
    platform::StopIfSignalled();
    const long left = deadline - platform::MonotonicMs();
    if (left <= 0) return std::nullopt;
    pollfd p{fd_.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready <= 0) continue;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) Lost();
    in_.Append(buffer, static_cast<std::size_t>(n));
  }
}

hubwire::Message HubClient::Receive(int timeoutMs) {
  std::optional<hubwire::Message> message = TryReceive(timeoutMs);
  if (!message) Lost();
  return *message;
}

hubwire::Message HubClient::ExpectKind(hubwire::Type type, int timeoutMs) {
  for (;;) {
    hubwire::Message message = Receive(timeoutMs);
    if (message.Kind == type) return message;
    // Anything else (a late notice) is passed over.
  }
}

hubwire::Message HubClient::AwaitKind(hubwire::Type wanted,
                                      const std::function<void(const std::string&)>& notice) {
  const long noticeAt = platform::MonotonicMs() + NoticeAfterMs;
  std::string waiting;
  bool shown = false;
  for (;;) {
    // The wait has no limit of its own: the holder's run decides its length.
    const bool noticeDue = !waiting.empty() && !shown;
    const int slice =
        noticeDue ? static_cast<int>(std::max(1L, noticeAt - platform::MonotonicMs())) : 60000;
    std::optional<hubwire::Message> message = TryReceive(slice);
    if (!message) {
      if (noticeDue && platform::MonotonicMs() >= noticeAt) {
        shown = true;
        if (notice) notice(waiting);
      }
      continue;
    }
    if (message->Kind == wanted) return *message;
    if (message->Kind == hubwire::Type::Waiting) {
      const hubwire::Waiting holder = Read<hubwire::Waiting>(*message);
      waiting = "Waiting for the CP290: in use by " + holder.Program + " (pid " +
                std::to_string(holder.Pid) + ")";
    }
  }
}

void HubClient::Acquire(const std::function<void(const std::string&)>& notice) {
  Send(hubwire::Acquire{});
  AwaitTurn<hubwire::Granted>(notice);
}

bool HubClient::SendFrame(const Frame& frame) {
  Send(hubwire::SendFrame{frame});
  return Expect<hubwire::FrameDone>(ExchangeTimeoutMs).Acknowledged;
}

bool HubClient::RequestReply(std::uint8_t command, std::size_t expectedLength,
                             std::vector<std::uint8_t>& reply) {
  Send(hubwire::Request{command, static_cast<std::uint32_t>(expectedLength)});
  hubwire::ReplyDone done = Expect<hubwire::ReplyDone>(ExchangeTimeoutMs);
  reply = std::move(done.Reply);
  return done.Whole;
}

hubwire::CommandOutcome HubClient::Command(int house, std::uint16_t units, int function, int level,
                                           const std::function<void(const std::string&)>& notice) {
  Send(hubwire::Command{static_cast<std::uint8_t>(house), units,
                        static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(level)});
  return AwaitTurn<hubwire::CommandDone>(notice).Outcome;
}

void HubClient::ReadText(const std::function<void(const std::string&)>& out) {
  for (;;) {
    const hubwire::Message m = Receive(ExchangeTimeoutMs);
    if (m.Kind == hubwire::Type::TextEnd) return;
    if (m.Kind == hubwire::Type::Text) out(Read<hubwire::Text>(m).Piece);
  }
}

std::string HubClient::Status() {
  Send(hubwire::StatusQuery{});
  std::string text;
  ReadText([&](const std::string& piece) { text += piece; });
  return text;
}

void HubClient::Log(const std::string& since, const std::function<void(const std::string&)>& out) {
  Send(hubwire::LogQuery{since});
  ReadText(out);
}

std::unique_ptr<HubClient> HubFor(const std::string& device, const std::string& program) {
  std::unique_ptr<HubClient> hub = HubClient::Connect(program);
  if (hub == nullptr || !SameDevice(hub->Device(), device)) return nullptr;
  return hub;
}

std::unique_ptr<Cp290Link> OpenCp290Link(platform::SerialPort& port, const std::string& device,
                                         const std::string& program,
                                         const std::function<void(const std::string&)>& notice) {
  if (std::unique_ptr<HubClient> hub = HubFor(device, program)) {
    hub->Acquire(notice);
    return std::make_unique<HubLink>(std::move(hub));
  }
  port.Open(device);
  return std::make_unique<SerialLink>(port);
}

void TerminalNotice(const std::string& line) {
  if (!isatty(STDOUT_FILENO)) return;
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace kestrel
