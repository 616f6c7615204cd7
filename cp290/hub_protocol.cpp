/*
 * Writes and reads messages made of a four-byte length, a type byte and a body, numbers low byte
 * first. Writer leaves room for the length, which Done fills in; Splitter cuts complete messages
 * out of its buffer; Reader takes the fields from a body. The bytes do not tell a field's type, so
 * fields must be read in the order and widths they were written in.
 */
#include "cp290/hub_protocol.h"

namespace kestrel::hubwire {

Writer::Writer(Type type) {
  bytes_.assign(4, 0);
  bytes_.push_back(static_cast<std::uint8_t>(type));
}

Writer& Writer::U8(std::uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

Writer& Writer::U16(std::uint16_t v) {
  bytes_.push_back(static_cast<std::uint8_t>(v));
  bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  return *this;
}

Writer& Writer::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

Writer& Writer::I64(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  return *this;
}

Writer& Writer::Bytes(const std::vector<std::uint8_t>& v) {
  U32(static_cast<std::uint32_t>(v.size()));
  bytes_.insert(bytes_.end(), v.begin(), v.end());
  return *this;
}

Writer& Writer::Text(const std::string& v) {
  U32(static_cast<std::uint32_t>(v.size()));
  bytes_.insert(bytes_.end(), v.begin(), v.end());
  return *this;
}

const std::vector<std::uint8_t>& Writer::Done() {
  // The length leaves out its own four bytes but counts the type: a type and one U16 give 3.
  const auto length = static_cast<std::uint32_t>(bytes_.size() - 4);
  for (int i = 0; i < 4; ++i)
    bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  return bytes_;
}

// Checks without moving at_. After one failure every later read fails too, so no field is taken
// from the wrong place. Comparing with what remains avoids an overflow in at_ + n.
bool Reader::Take(std::size_t n) {
  if (!ok_ || body_.size() - at_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t Reader::U8() {
  if (!Take(1)) return 0;
  return body_[at_++];
}

std::uint16_t Reader::U16() {
  if (!Take(2)) return 0;
  const auto v = static_cast<std::uint16_t>(body_[at_] | body_[at_ + 1] << 8);
  at_ += 2;
  return v;
}

std::uint32_t Reader::U32() {
  if (!Take(4)) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(body_[at_ + static_cast<std::size_t>(i)]) << (8 * i);
  at_ += 4;
  return v;
}

std::int64_t Reader::I64() {
  if (!Take(8)) return 0;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v |= static_cast<std::uint64_t>(body_[at_ + static_cast<std::size_t>(i)]) << (8 * i);
  at_ += 8;
  return static_cast<std::int64_t>(v);
}

std::vector<std::uint8_t> Reader::Bytes() {
  const std::uint32_t n = U32();
  // Checked before the vector is built, so a length beyond the body allocates nothing. If U32
  // failed, n is 0 and Take still returns false.
  if (!Take(n)) return {};
  std::vector<std::uint8_t> v(body_.begin() + static_cast<std::ptrdiff_t>(at_),
                              body_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
  at_ += n;
  return v;
}

std::string Reader::Text() {
  const std::vector<std::uint8_t> v = Bytes();
  return std::string(v.begin(), v.end());
}

std::optional<Message> Splitter::Next(bool& tooLong) {
  tooLong = false;
  if (buffer_.size() < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i)
    length |= static_cast<std::uint32_t>(buffer_[static_cast<std::size_t>(i)]) << (8 * i);
  // A message has at least its type byte, so length 0 is reported as tooLong as well. The buffer
  // is kept, and a further call reports the same.
  if (length == 0 || length > MaxMessage) {
    tooLong = true;
    return std::nullopt;
  }
  if (buffer_.size() < 4 + static_cast<std::size_t>(length)) return std::nullopt;
  Message message;
  message.Kind = static_cast<Type>(buffer_[4]);
  // With length 3 the body is bytes 5 and 6, and 7 bytes leave the buffer.
  message.Body.assign(buffer_.begin() + 5, buffer_.begin() + 4 + length);
  buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + length);
  return message;
}

}  // namespace kestrel::hubwire
