/*
 * Keeps the hub's connections in one table, from accept to removal. Accept() admits or refuses,
 * Greet() records the hello, Read() cuts received bytes into messages for a handler, and
 * SendBytes() queues answers that Write() sends without blocking. A client ends in steps: Closing
 * lets owed answers go out first, Dead marks the entry, and TakeDead() erases it. Until then the
 * entry stays in the map, so the loops and pointers of the other methods remain valid.
 */
#include "kestreld/clients.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/run_end.h"

namespace kestrel::hub {

namespace {

// Exit code of a user the hub does not serve.
constexpr int NotAllowedCode = Exit::AccessDenied;
// Exit code of a client that the hub sends away: the line is not to be had.
constexpr int BusyCode = Exit::SerialPortBusy;

}  // namespace

std::string WhoMayUse(const std::string& hubUser, const std::optional<std::string>& group) {
  std::vector<std::string> who{"root"};
  if (hubUser != "root") who.push_back(hubUser);
  if (group) who.push_back("members of the group " + *group);
  std::string text = "only " + who[0];
  for (std::size_t i = 1; i < who.size(); ++i) {
    // The last entry is joined with " and ", those between with a comma: "only root, kestrel and
    // members of the group dialout".
    text += (i + 1 == who.size() ? " and " : ", ") + who[i];
  }
  return text + " may use the CP290";
}

Client* ClientTable::Find(ClientId id) {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : &it->second;
}

const Client* ClientTable::Find(ClientId id) const {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : &it->second;
}

bool ClientTable::Allowed(const platform::PeerCredentials& peer, bool known) const {
  const uid_t uid = peer.Uid;
  // Comes before the uid test: without credentials from the kernel, the uid in the structure
  // proves nothing.
  if (!known) return false;
  if (uid == 0 || uid == ::geteuid()) return true;
  // -1 stands for no group and must not be compared with the peer's groups.
  if (group_ == static_cast<gid_t>(-1)) return false;
  // The groups the peer's process has (primary and supplementary, as the kernel reports
  // them), or that the user has by the group file.
  return peer.Gid == group_ ||
         std::find(peer.Groups.begin(), peer.Groups.end(), group_) != peer.Groups.end() ||
         platform::UserInGroup(uid, group_);
}

void ClientTable::Accept(int listener, bool stopping) {
  for (;;) {
    platform::UniqueFd fd = platform::AcceptUnix(listener);
    if (!fd.Valid()) return;
    Client client;
    client.Fd = std::move(fd);
    client.ConnectedMs = platform::MonotonicMs();
    const bool known = platform::PeerOf(client.Fd.Get(), client.Peer);
    // Copied because the client is moved into the table below, while the checks and log lines
    // still need its peer.
    const platform::PeerCredentials peer = client.Peer;
    const ClientId id = nextId_++;
    // Entered before the checks, since Refuse() finds the client by its id to send the reason.
    clients_.emplace(id, std::move(client));
    const std::string who = "pid " + std::to_string(peer.Pid) + " uid " + std::to_string(peer.Uid) +
                            " (" + platform::UserName(peer.Uid) + ")";
    if (!Allowed(peer, known)) {
      const std::optional<std::string> group = group_ == static_cast<gid_t>(-1)
                                                   ? std::nullopt
                                                   : std::optional(platform::GroupName(group_));
      say_("refused a client: " + who + " is neither root, the hub's user nor in group " +
           group.value_or("(none)"));
      Refuse(id, NotAllowedCode,
             "kestreld refuses user " + platform::UserName(peer.Uid) + ": " +
                 WhoMayUse(platform::UserName(::geteuid()), group));
      continue;
    }
    const auto waiting = std::count_if(clients_.begin(), clients_.end(), [](const auto& c) {
      return !c.second.Greeted && !c.second.Dead && !c.second.Closing;
    });
    // The count includes the connection just entered, hence > and not >=: 256 may wait, the 257th
    // is refused.
    if (static_cast<std::size_t>(waiting) > MaxUngreeted || stopping) {
      Refuse(id, BusyCode,
             stopping ? "kestreld is stopping" : std::string(hubwire::TooManyClients));
      continue;
    }
    say_("client " + who + " connected");
  }
}

bool ClientTable::Greet(ClientId id) {
  Client* c = Find(id);
  if (c == nullptr) return false;
  const auto greeted = std::count_if(clients_.begin(), clients_.end(), [](const auto& other) {
    return other.second.Greeted && !other.second.Dead && !other.second.Closing;
  });
  // A client saying its first hello is not in the count yet, hence >=: with 128 others greeted it
  // is refused.
  if (static_cast<std::size_t>(greeted) >= MaxClients) {
    Refuse(id, BusyCode, std::string(hubwire::TooManyClients));
    return false;
  }
  c->Greeted = true;
  return true;
}

long ClientTable::CloseUngreeted() {
  const long now = platform::MonotonicMs();
  long next = -1;
  for (auto& [id, c] : clients_) {
    if (c.Greeted || c.Dead || c.Closing) continue;
    // Connected at 1000 and looked at when the clock says 4000, a client has 1000 + 5000 - 4000 =
    // 2000 ms left; at 0 it is closed.
    const long left = c.ConnectedMs + HelloLimitMs - now;
    if (left > 0) {
      // Keeps the shortest wait, so the caller wakes in time for the first that is due.
      next = next < 0 ? left : std::min(next, left);
      continue;
    }
    say_("client pid " + std::to_string(c.Peer.Pid) + " said no hello in " +
         std::to_string(HelloLimitMs / 1000) + " s: closed");
    c.Dead = true;
  }
  return next;
}

void ClientTable::SendBytes(ClientId id, const std::vector<std::uint8_t>& bytes) {
  Client* c = Find(id);
  // A closing client gets nothing after its refusal.
  if (c == nullptr || c->Closing) return;
  // Tested with the new bytes included and before they are added, so Out never grows past the
  // limit.
  if (c->Out.size() + bytes.size() > MaxClientBacklog) {
    say_("client pid " + std::to_string(c->Peer.Pid) + " does not read its answers: closed");
    c->Dead = true;
    c->Out.clear();
    return;
  }
  c->Out.insert(c->Out.end(), bytes.begin(), bytes.end());
  Write(id);
}

void ClientTable::Write(ClientId id) {
  Client* c = Find(id);
  if (c == nullptr || c->Dead) return;
  while (!c->Out.empty()) {
    const ssize_t n =
        ::send(c->Fd.Get(), c->Out.data(), c->Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // send() may take only part; the rest stays at the front for the next round.
      c->Out.erase(c->Out.begin(), c->Out.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket is full. What is left waits in Out, for which PollFds() asks for POLLOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c->Dead = true;  // the client went away
    c->Out.clear();
    return;
  }
  // Reached only with Out empty: the refusal is written, so the client can go.
  if (c->Closing) c->Dead = true;
}

void ClientTable::Refuse(ClientId id, int code, const std::string& text) {
  // Sent before Closing is set, because SendBytes() drops whatever is meant for a closing client.
  Send(id, hubwire::Refused{static_cast<std::uint32_t>(code), text});
  Client* c = Find(id);
  if (c == nullptr) return;
  c->Closing = true;
  // Send() may already have written everything while Closing was still false, and then Write() did
  // not mark the client dead.
  if (c->Out.empty()) c->Dead = true;
}

void ClientTable::Malformed(ClientId id) {
  Client* c = Find(id);
  if (c == nullptr) return;
  say_("client pid " + std::to_string(c->Peer.Pid) + " sent a malformed message: closed");
  c->Dead = true;
}

void ClientTable::Read(ClientId id,
                       const std::function<void(ClientId, const hubwire::Message&)>& handle) {
  Client* c = Find(id);
  if (c == nullptr || c->Dead || c->Closing) return;
  std::uint8_t buffer[8192];
  const ssize_t n = ::recv(c->Fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // 0 means that the peer closed its side; other errors end the client too.
  if (n <= 0) {
    c->Dead = true;
    return;
  }
  c->In.Append(buffer, static_cast<std::size_t>(n));
  for (;;) {
    // Looked up again for each message, since the handler may have refused the client or marked it
    // dead; messages behind that one are then not handled.
    c = Find(id);
    if (c == nullptr || c->Closing || c->Dead) return;
    bool tooLong = false;
    std::optional<hubwire::Message> message = c->In.Next(tooLong);
    // An incomplete message holds at most 65539 bytes, one short of MaxMessage plus its length
    // field, so waiting for the rest of one never trips the second test.
    if (tooLong || c->In.Buffered() > hubwire::MaxMessage + 4) {
      say_("client pid " + std::to_string(c->Peer.Pid) + " sent an oversized message: closed");
      c->Dead = true;
      return;
    }
    if (!message) return;
    handle(id, *message);
  }
}

std::vector<std::pair<ClientId, pid_t>> ClientTable::TakeDead() {
  std::vector<std::pair<ClientId, pid_t>> dead;
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->second.Dead) {
      dead.emplace_back(it->first, it->second.Peer.Pid);
      // The id and pid are saved first, as the entry is gone after this; erase() returns the next
      // one to look at.
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
  return dead;
}

void ClientTable::PollFds(std::vector<pollfd>& fds, std::vector<ClientId>& ids) const {
  for (const auto& [id, client] : clients_) {
    fds.push_back(
        {client.Fd.Get(), static_cast<short>(POLLIN | (client.Out.empty() ? 0 : POLLOUT)), 0});
    ids.push_back(id);
  }
}

void ClientTable::CloseAll(int timeoutMs) {
  for (auto& [id, client] : clients_) {
    if (!client.Out.empty()) {
      // The limit holds for each client, so three slow ones at 500 ms can take about 1500 ms
      // together.
      platform::WriteAll(client.Fd.Get(), client.Out.data(), client.Out.size(), timeoutMs);
    }
  }
  clients_.clear();
}

}  // namespace kestrel::hub
