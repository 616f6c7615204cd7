// The framing of what kestreld and its clients say to each other on the hub's Unix socket
// (the messages themselves are in messages.h). Each message is its length (4 bytes,
// little-endian, counting the type and the body), a type byte and a body of plain fields:
// whole numbers little-endian, texts and byte strings as a 4-byte length and their bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::hubwire {

inline constexpr std::uint32_t Version = 1;
// The longest message either side takes; a longer one closes the connection.
inline constexpr std::size_t MaxMessage = 64 * 1024;
// A Frame's checksum position for a frame without a checksum.
inline constexpr std::uint16_t NoChecksum = 0xFFFF;

enum class Type : std::uint8_t {
  // Client to hub.
  Hello = 1,        // version, program, pid
  Acquire = 2,      // asks for the line; Granted (after Waiting when another holds it)
  Frame = 3,        // checksum position, content: FrameDone
  Request = 4,      // command, expected length: ReplyDone
  Command = 5,      // house index, units, function, level: CommandDone
  StatusQuery = 6,  // Text (the module states and the last events), then TextEnd
  LogQuery = 7,     // since (a time as the log writes it, "" for all): Text chunks, TextEnd
  // Hub to client.
  Welcome = 64,      // the hub's device, whether it is open now
  Waiting = 65,      // the holder's program and pid
  Granted = 66,      //
  FrameDone = 67,    // acknowledged (0/1)
  ReplyDone = 68,    // exactly the expected length (0/1), the bytes
  CommandDone = 69,  // a CommandOutcome
  Text = 70,         // text
  TextEnd = 71,      //
  Refused = 72,      // exit code, message: the hub will not or cannot serve the request
};

struct Message {
  Type Kind = Type::Hello;
  std::vector<std::uint8_t> Body;
};

class Writer {
 public:
  explicit Writer(Type type);
  Writer& U8(std::uint8_t v);
  Writer& U16(std::uint16_t v);
  Writer& U32(std::uint32_t v);
  Writer& I64(std::int64_t v);
  Writer& Bytes(const std::vector<std::uint8_t>& v);
  Writer& Text(const std::string& v);
  // The whole message with its length in front.
  const std::vector<std::uint8_t>& Done();

 private:
  Writer& Number(std::uint64_t v, int size);  // `size` bytes, least significant first
  std::vector<std::uint8_t> bytes_;
};

// Reads the fields of a body in order; a field that runs past the end makes Ok() false and
// every later field zero or empty.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& body) : body_(body) {}
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::int64_t I64();
  std::vector<std::uint8_t> Bytes();
  std::string Text();
  // True when every field read was whole and nothing is left over.
  bool Ok() const { return ok_ && at_ == body_.size(); }
  // Marks the body as bad: a field was whole but its value is none the message may hold.
  void Fail() { ok_ = false; }

 private:
  bool Take(std::size_t n);
  std::uint64_t Number(int size);
  const std::vector<std::uint8_t>& body_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Collects bytes as they arrive and cuts them into messages.
class Splitter {
 public:
  void Append(const std::uint8_t* data, std::size_t size) {
    buffer_.insert(buffer_.end(), data, data + size);
  }
  // The next whole message; nothing while it is incomplete. `tooLong` is set when the
  // length announced is over MaxMessage (or zero): the peer is not speaking this protocol.
  std::optional<Message> Next(bool& tooLong);
  std::size_t Buffered() const { return buffer_.size(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace kestrel::hubwire
