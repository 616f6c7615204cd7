// Arbitrary bytes as what a client (or the hub) writes to the hub's socket, cut into messages
// as the connection's reads cut them: every message that decodes must encode back to exactly
// the bytes it came from, so that no two encodings stand for one message and nothing of a
// message is dropped on the way through the hub.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

#include "hubwire/messages.h"
#include "hubwire/wire.h"

namespace {

using namespace kestrel::hubwire;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::uint8_t> WireOf(const Message& message) {
  const std::uint32_t length = static_cast<std::uint32_t>(message.Body.size() + 1);
  std::vector<std::uint8_t> bytes = {
      static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
      static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24),
      static_cast<std::uint8_t>(message.Kind)};
  bytes.insert(bytes.end(), message.Body.begin(), message.Body.end());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how the stream arrives: in reads of 1 to 256 bytes.
  const std::size_t piece = std::size_t{data[0]} + 1;
  ++data;
  --size;
  Splitter splitter;
  std::vector<std::uint8_t> taken;  // the bytes of the whole messages cut so far
  bool tooLong = false;
  for (std::size_t at = 0; at < size && !tooLong; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    splitter.Append(data + at, n);
    while (std::optional<Message> message = splitter.Next(tooLong)) {
      const std::vector<std::uint8_t> wire = WireOf(*message);
      taken.insert(taken.end(), wire.begin(), wire.end());
      const std::optional<AnyMessage> decoded = DecodeAny(*message);
      if (!decoded) continue;
      Check(std::visit([](const auto& m) { return m.Kind; }, *decoded) == message->Kind);
      Check(std::visit([](const auto& m) { return Encode(m); }, *decoded) == wire);
    }
  }
  // Cutting loses nothing and invents nothing: the messages and what is still buffered are
  // the stream as it came, up to where a length no message may have stopped it.
  if (!tooLong) {
    Check(taken.size() + splitter.Buffered() == size);
    Check(std::equal(taken.begin(), taken.end(), data));
  }
  return 0;
}
