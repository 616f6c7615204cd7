// The messages of the hub's socket, one struct each. A struct lists its fields once, in
// wire order (`Fields`); Encode writes them and Decode reads them back from that one list,
// so that the two sides cannot disagree about a field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "cp290/frames.h"
#include "hubwire/wire.h"

namespace kestrel::hubwire {

// How a direct command through the hub ended (the order of hub::CommandResult).
enum class CommandOutcome : std::uint8_t { Done, QueueFull, DeviceGone, NotAcknowledged };

// Client to hub.

// The greeting: the protocol's version, the program's name and its pid.
struct Hello {
  static constexpr Type Kind = Type::Hello;
  std::uint32_t Version = hubwire::Version;
  std::string Program;
  std::uint32_t Pid = 0;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Version, m.Program, m.Pid);
  }
  bool operator==(const Hello&) const = default;
};

// Asks for the line: Granted (after Waiting when another holds it).
struct Acquire {
  static constexpr Type Kind = Type::Acquire;
  template <class M>
  static auto Fields(M&) {
    return std::tie();
  }
  bool operator==(const Acquire&) const = default;
};

// A frame for the CP290 (its checksum position, its bytes): FrameDone.
struct SendFrame {
  static constexpr Type Kind = Type::Frame;
  Frame Content;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Content);
  }
  bool operator==(const SendFrame& o) const {
    return Content.Content == o.Content.Content && Content.ChecksumFrom == o.Content.ChecksumFrom;
  }
};

// A command whose reply the CP290 sends back, and the reply's length: ReplyDone.
struct Request {
  static constexpr Type Kind = Type::Request;
  std::uint8_t Command = 0;
  std::uint32_t Expected = 0;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Command, m.Expected);
  }
  bool operator==(const Request&) const = default;
};

// A direct command through the hub's queue: CommandDone.
struct Command {
  static constexpr Type Kind = Type::Command;
  std::uint8_t House = 0;  // house index 0..15
  std::uint16_t Units = 0;
  std::uint8_t Function = 0;
  std::uint8_t Level = 0;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.House, m.Units, m.Function, m.Level);
  }
  bool operator==(const Command&) const = default;
};

// The module states and the last events: Text, then TextEnd.
struct StatusQuery {
  static constexpr Type Kind = Type::StatusQuery;
  template <class M>
  static auto Fields(M&) {
    return std::tie();
  }
  bool operator==(const StatusQuery&) const = default;
};

// The event log's lines from `Since` (a time as the log writes it, "" for all): Text
// chunks, then TextEnd.
struct LogQuery {
  static constexpr Type Kind = Type::LogQuery;
  std::string Since;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Since);
  }
  bool operator==(const LogQuery&) const = default;
};

// Hub to client.

// The answer to Hello: the hub's device, and whether it is open now.
struct Welcome {
  static constexpr Type Kind = Type::Welcome;
  std::string Device;
  bool DeviceUp = false;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Device, m.DeviceUp);
  }
  bool operator==(const Welcome&) const = default;
};

// Another run holds the line: its program and pid.
struct Waiting {
  static constexpr Type Kind = Type::Waiting;
  std::string Program;
  std::uint32_t Pid = 0;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Program, m.Pid);
  }
  bool operator==(const Waiting&) const = default;
};

// The line is the client's until its connection closes.
struct Granted {
  static constexpr Type Kind = Type::Granted;
  template <class M>
  static auto Fields(M&) {
    return std::tie();
  }
  bool operator==(const Granted&) const = default;
};

struct FrameDone {
  static constexpr Type Kind = Type::FrameDone;
  bool Acknowledged = false;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Acknowledged);
  }
  bool operator==(const FrameDone&) const = default;
};

// The reply's bytes; `Whole` when exactly the expected length came.
struct ReplyDone {
  static constexpr Type Kind = Type::ReplyDone;
  bool Whole = false;
  std::vector<std::uint8_t> Reply;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Whole, m.Reply);
  }
  bool operator==(const ReplyDone&) const = default;
};

struct CommandDone {
  static constexpr Type Kind = Type::CommandDone;
  CommandOutcome Outcome = CommandOutcome::Done;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Outcome);
  }
  bool operator==(const CommandDone&) const = default;
};

// A piece of a longer text (the states, the log).
struct Text {
  static constexpr Type Kind = Type::Text;
  std::string Piece;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Piece);
  }
  bool operator==(const Text&) const = default;
};

struct TextEnd {
  static constexpr Type Kind = Type::TextEnd;
  template <class M>
  static auto Fields(M&) {
    return std::tie();
  }
  bool operator==(const TextEnd&) const = default;
};

// The hub will not or cannot serve the request: the exit code and the message for the run.
struct Refused {
  static constexpr Type Kind = Type::Refused;
  std::uint32_t Code = 0;
  std::string Message;
  template <class M>
  static auto Fields(M& m) {
    return std::tie(m.Code, m.Message);
  }
  bool operator==(const Refused&) const = default;
};

// The refusal of a hub that serves as many clients as it may: the client tries again a
// little later.
inline constexpr std::string_view TooManyClients = "kestreld has too many clients; try again later";

using AnyMessage =
    std::variant<Hello, Acquire, SendFrame, Request, Command, StatusQuery, LogQuery, Welcome,
                 Waiting, Granted, FrameDone, ReplyDone, CommandDone, Text, TextEnd, Refused>;

// The fields' encodings: whole numbers little-endian, a bool as 0/1, texts and byte strings
// as a 4-byte length and their bytes, a frame as its checksum position (NoChecksum for
// none) and its bytes.
void Put(Writer& w, std::uint8_t v);
void Put(Writer& w, std::uint16_t v);
void Put(Writer& w, std::uint32_t v);
void Put(Writer& w, bool v);
void Put(Writer& w, const std::string& v);
void Put(Writer& w, const std::vector<std::uint8_t>& v);
void Put(Writer& w, CommandOutcome v);
void Put(Writer& w, const Frame& v);
void Get(Reader& r, std::uint8_t& v);
void Get(Reader& r, std::uint16_t& v);
void Get(Reader& r, std::uint32_t& v);
void Get(Reader& r, bool& v);
void Get(Reader& r, std::string& v);
void Get(Reader& r, std::vector<std::uint8_t>& v);
void Get(Reader& r, CommandOutcome& v);
void Get(Reader& r, Frame& v);

// The whole message, its length in front.
template <class M>
std::vector<std::uint8_t> Encode(const M& message) {
  Writer w(M::Kind);
  std::apply([&](const auto&... field) { (Put(w, field), ...); }, M::Fields(message));
  return w.Done();
}

// The message of type M in `message`; nothing when it is of another type, or its body is
// short or has bytes left over.
template <class M>
std::optional<M> Decode(const Message& message) {
  if (message.Kind != M::Kind) return std::nullopt;
  M out;
  Reader r(message.Body);
  std::apply([&](auto&... field) { (Get(r, field), ...); }, M::Fields(out));
  if (!r.Ok()) return std::nullopt;
  return out;
}

// Whichever message `message` is; nothing for an unknown type or a malformed body.
std::optional<AnyMessage> DecodeAny(const Message& message);

}  // namespace kestrel::hubwire
