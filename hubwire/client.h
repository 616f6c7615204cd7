// The client side of kestreld: a Cp290Link whose exchanges the hub performs on its own
// serial link, and the hub's other services (direct commands, states, the event log).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cp290/frames.h"
#include "hubwire/messages.h"
#include "hubwire/wire.h"
#include "platform/serial.h"
#include "platform/socket.h"

namespace kestrel {

class HubClient {
 public:
  // Connects and greets the hub; nothing when no hub answers on any path of
  // hubwire::SocketPaths (a stale socket file with nobody behind it included).
  static std::unique_ptr<HubClient> Connect(const std::string& program);

  const std::string& Device() const { return device_; }
  // Ends the connection: the session with it, the line given back.
  void Disconnect() { fd_.Reset(); }
  bool DeviceUp() const { return deviceUp_; }
  // Waits for the line (exclusive until the connection closes). `notice` gets "Waiting for
  // the CP290: in use by PROGRAM (pid N)" once the wait has lasted a second. A refusal (the
  // device is gone, the hub is stopping) throws RunEnd with the hub's message and code.
  void Acquire(const std::function<void(const std::string&)>& notice);
  bool SendFrame(const Frame& frame);
  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& reply);
  // A direct command through the hub's queue; `notice` as for Acquire while it waits.
  hubwire::CommandOutcome Command(int house, std::uint16_t units, int function, int level,
                                  const std::function<void(const std::string&)>& notice);
  // The module states and the last events, as lines.
  std::string Status();
  // The event log's lines from `since` ("2026-12-20 16:00:00", or "" for all), handed to
  // `out` in pieces.
  void Log(const std::string& since, const std::function<void(const std::string&)>& out);

 private:
  explicit HubClient(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  // Says hello and reads the welcome; false when the answer is no welcome.
  bool Greet(const std::string& program);
  template <class M>
  void Send(const M& message) {
    SendBytes(hubwire::Encode(message));
  }
  void SendBytes(const std::vector<std::uint8_t>& bytes);
  // The next message; throws RunEnd when the hub is gone or sends a refusal.
  hubwire::Message Receive(int timeoutMs);
  // The same, nothing when `timeoutMs` passes first.
  std::optional<hubwire::Message> TryReceive(int timeoutMs);
  // Receives until a message of type M comes (others are passed over), telling `notice`
  // once the wait for the line has lasted a second; a malformed one is a lost connection.
  template <class M>
  M AwaitTurn(const std::function<void(const std::string&)>& notice) {
    return Read<M>(AwaitKind(M::Kind, notice));
  }
  hubwire::Message AwaitKind(hubwire::Type wanted,
                             const std::function<void(const std::string&)>& notice);
  // Receives until a message of type M comes.
  template <class M>
  M Expect(int timeoutMs) {
    return Read<M>(ExpectKind(M::Kind, timeoutMs));
  }
  hubwire::Message ExpectKind(hubwire::Type type, int timeoutMs);
  template <class M>
  static M Read(const hubwire::Message& message) {
    std::optional<M> decoded = hubwire::Decode<M>(message);
    if (!decoded) Lost();
    return std::move(*decoded);
  }
  // The texts of Text messages until TextEnd, each handed to `out`.
  void ReadText(const std::function<void(const std::string&)>& out);
  [[noreturn]] static void Lost();

  platform::UniqueFd fd_;
  hubwire::Splitter in_;
  std::string device_;
  bool deviceUp_ = false;
};

class HubLink : public Cp290Link {
 public:
  explicit HubLink(std::unique_ptr<HubClient> client) : client_(std::move(client)) {}
  bool SendFrame(const Frame& frame) override { return client_->SendFrame(frame); }
  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& reply) override {
    return client_->RequestReply(command, expectedLength, reply);
  }
  HubClient& Client() { return *client_; }

 private:
  std::unique_ptr<HubClient> client_;
};

// The hub when one answers and serves `device` (the same file, or the same path), else
// nothing: the caller opens the port itself.
std::unique_ptr<HubClient> HubFor(const std::string& device, const std::string& program);

// The link of one run to the CP290 on `device`: through the hub when it serves that device
// (the line acquired; `notice` as for Acquire), else `port` opened on the device.
std::unique_ptr<Cp290Link> OpenCp290Link(platform::SerialPort& port, const std::string& device,
                                         const std::string& program,
                                         const std::function<void(const std::string&)>& notice);

// The waiting notice for a terminal: the line on standard output when it is a terminal.
void TerminalNotice(const std::string& line);

}  // namespace kestrel
