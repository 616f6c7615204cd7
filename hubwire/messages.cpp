/*
 * Writes and reads the single fields of messages and finds out which message has arrived. Encode
 * and Decode choose the overload by the field's type, so each Get must consume exactly what its
 * Put wrote. A Get that meets a bad value marks the Reader as failed and still assigns; Decode
 * tests the Reader once, after the last field.
 */
#include "hubwire/messages.h"

namespace kestrel::hubwire {

void Put(Writer& w, std::uint8_t v) {
  w.U8(v);
}
void Put(Writer& w, std::uint16_t v) {
  w.U16(v);
}
void Put(Writer& w, std::uint32_t v) {
  w.U32(v);
}
void Put(Writer& w, bool v) {
  w.U8(v ? 1 : 0);
}
void Put(Writer& w, const std::string& v) {
  w.Text(v);
}
void Put(Writer& w, const std::vector<std::uint8_t>& v) {
  w.Bytes(v);
}
void Put(Writer& w, CommandOutcome v) {
  w.U8(static_cast<std::uint8_t>(v));
}
void Put(Writer& w, const Frame& v) {
  w.U16(v.ChecksumFrom ? static_cast<std::uint16_t>(*v.ChecksumFrom) : NoChecksum).Bytes(v.Content);
}

void Get(Reader& r, std::uint8_t& v) {
  v = r.U8();
}
void Get(Reader& r, std::uint16_t& v) {
  v = r.U16();
}
void Get(Reader& r, std::uint32_t& v) {
  v = r.U32();
}
void Get(Reader& r, bool& v) {
  // Only 0 and 1: another value would read as true and be sent on as 1, another message.
  const std::uint8_t b = r.U8();
  if (b > 1) r.Fail();
  v = b == 1;
}
void Get(Reader& r, std::string& v) {
  v = r.Text();
}
void Get(Reader& r, std::vector<std::uint8_t>& v) {
  v = r.Bytes();
}
void Get(Reader& r, CommandOutcome& v) {
  const std::uint8_t outcome = r.U8();
  // NotAcknowledged is the last outcome: one added after it is refused until this bound moves too.
  if (outcome > static_cast<std::uint8_t>(CommandOutcome::NotAcknowledged)) r.Fail();
  v = static_cast<CommandOutcome>(outcome);
}
void Get(Reader& r, Frame& v) {
  const std::uint16_t checksumFrom = r.U16();
  // Cleared first, so that a position already in `v` does not survive a frame that has none.
  v.ChecksumFrom.reset();
  if (checksumFrom != NoChecksum) v.ChecksumFrom = checksumFrom;
  v.Content = r.Bytes();
}

namespace {

template <std::size_t... I>
std::optional<AnyMessage> DecodeOneOf(const Message& message, std::index_sequence<I...>) {
  // The fold below tries the variant's types in order and stops at the first that decodes. A wrong
  // type costs one comparison, as Decode checks Kind before it reads the body.
  std::optional<AnyMessage> out;
  const auto tryOne = [&](auto decoded) {
    if (decoded) out = std::move(*decoded);
    return decoded.has_value();
  };
  (tryOne(Decode<std::variant_alternative_t<I, AnyMessage>>(message)) || ...);
  return out;
}

}  // namespace

std::optional<AnyMessage> DecodeAny(const Message& message) {
  return DecodeOneOf(message, std::make_index_sequence<std::variant_size_v<AnyMessage>>{});
}

}  // namespace kestrel::hubwire
