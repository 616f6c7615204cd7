// The hub's clients: their sockets, who they are (the peer's credentials, the program they
// name) and the bytes that go each way. It knows nothing of the line or its queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#include "hubwire/messages.h"
#include "hubwire/wire.h"
#include "platform/socket.h"

namespace kestrel::hub {

using ClientId = std::uint64_t;

// How many clients that said hello may be connected at once; more are refused, told to
// try again later.
inline constexpr std::size_t MaxClients = 128;
// A connection that has not said hello this long after it came is closed.
inline constexpr long HelloLimitMs = 5000;
// How many connections may wait for their hello at once; more are refused at once.
inline constexpr std::size_t MaxUngreeted = 256;
// A client that lets this much of the hub's answers pile up unread is closed.
inline constexpr std::size_t MaxClientBacklog = 4 * 1024 * 1024;

struct Client {
  platform::UniqueFd Fd;
  hubwire::Splitter In;
  std::vector<std::uint8_t> Out;
  platform::PeerCredentials Peer;
  std::string Program = "a program";
  bool Greeted = false;
  long ConnectedMs = 0;  // on the monotonic clock
  bool Closing = false;  // closed once its answers are written
  bool Dead = false;     // to be taken out of the table
};

// Who may use the hub, for the refusal of a user it does not serve: root, the hub's user
// (when not root) and the members of `group` (when the hub has one).
std::string WhoMayUse(const std::string& hubUser, const std::optional<std::string>& group);

class ClientTable {
 public:
  using Say = std::function<void(const std::string&)>;
  // `group`: the group whose members may use the hub besides root and the hub's own user
  // (none: -1). `say` gets the hub's lines about its clients.
  ClientTable(gid_t group, Say say) : group_(group), say_(std::move(say)) {}

  // Takes each connection that waits on `listener`: admitted until it says hello, or
  // refused (a user the hub does not serve, too many connections, or `stopping`).
  void Accept(int listener, bool stopping);
  // The client said hello: greeted, or refused (told to try again later) when MaxClients
  // others have been greeted; false then.
  bool Greet(ClientId id);
  // Closes the connections that did not say hello within HelloLimitMs; the milliseconds
  // until the next is due, -1 when none waits for its hello.
  long CloseUngreeted();
  Client* Find(ClientId id);
  const Client* Find(ClientId id) const;

  template <class M>
  void Send(ClientId id, const M& message) {
    SendBytes(id, hubwire::Encode(message));
  }
  void SendBytes(ClientId id, const std::vector<std::uint8_t>& bytes);
  // Tells the client why not, and closes it once that is written.
  void Refuse(ClientId id, int code, const std::string& text);
  // Closes a client that broke the protocol.
  void Malformed(ClientId id);
  // Writes what waits for the client, as far as its socket takes it now.
  void Write(ClientId id);
  // Reads what the client sent and hands each whole message to `handle`, while the client
  // is still open.
  void Read(ClientId id, const std::function<void(ClientId, const hubwire::Message&)>& handle);
  // Takes the closed clients out of the table: the id and pid of each (none when none is
  // closed).
  std::vector<std::pair<ClientId, pid_t>> TakeDead();

  // A pollfd for each client (POLLOUT while answers wait), and their ids in the same order.
  void PollFds(std::vector<pollfd>& fds, std::vector<ClientId>& ids) const;
  // Writes the answers still owed, as far as the clients take them within `timeoutMs` each,
  // and closes every client.
  void CloseAll(int timeoutMs);

 private:
  bool Allowed(const platform::PeerCredentials& peer, bool known) const;

  gid_t group_;
  Say say_;
  std::map<ClientId, Client> clients_;
  ClientId nextId_ = 1;
};

}  // namespace kestrel::hub
