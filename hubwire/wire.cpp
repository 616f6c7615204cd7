/*
 * Builds and takes apart length-prefixed messages. A Writer leaves four bytes free, appends the
 * type and the fields, and fills the length in at Done(); a Splitter gathers received bytes and
 * cuts off one whole message per Next(); a Reader then walks that body with a cursor. Fields carry
 * no tags, so they must be read in the order and sizes they were written, and Ok() is asked after
 * the last one.
 */
#include "hubwire/wire.h"

namespace kestrel::hubwire {

namespace {

// Numbers go on the wire least significant byte first.
void SetLittle(std::uint8_t* at, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t Little(const std::uint8_t* at, int size) {
  std::uint64_t v = 0;
  // Widened before the shift: a byte promoted to int could not be shifted by up to 56 bits.
  for (int i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  return v;
}

}  // namespace

Writer::Writer(Type type) {
  bytes_.assign(4, 0);
  bytes_.push_back(static_cast<std::uint8_t>(type));
}

Writer& Writer::Number(std::uint64_t v, int size) {
  bytes_.resize(bytes_.size() + static_cast<std::size_t>(size));
  SetLittle(bytes_.data() + bytes_.size() - size, v, size);
  return *this;
}

Writer& Writer::U8(std::uint8_t v) {
  return Number(v, 1);
}

Writer& Writer::U16(std::uint16_t v) {
  return Number(v, 2);
}

Writer& Writer::U32(std::uint32_t v) {
  return Number(v, 4);
}

Writer& Writer::I64(std::int64_t v) {
  return Number(static_cast<std::uint64_t>(v), 8);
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
  // The length leaves out its own four bytes: a message with one U8 field holds 6 bytes and
  // announces 2.
  SetLittle(bytes_.data(), bytes_.size() - 4, 4);
  return bytes_;
}

bool Reader::Take(std::size_t n) {
  // at_ never passes the end, so the subtraction cannot wrap; at_ + n could, for a large n.
  if (!ok_ || body_.size() - at_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint64_t Reader::Number(int size) {
  if (!Take(static_cast<std::size_t>(size))) return 0;
  const std::uint64_t v = Little(body_.data() + at_, size);
  at_ += static_cast<std::size_t>(size);
  return v;
}

std::uint8_t Reader::U8() {
  return static_cast<std::uint8_t>(Number(1));
}

std::uint16_t Reader::U16() {
  return static_cast<std::uint16_t>(Number(2));
}

std::uint32_t Reader::U32() {
  return static_cast<std::uint32_t>(Number(4));
}

std::int64_t Reader::I64() {
  return static_cast<std::int64_t>(Number(8));
}

std::vector<std::uint8_t> Reader::Bytes() {
  const std::uint32_t n = U32();
  // Checked before the copy, so a false length of up to 4 GiB allocates nothing.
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
  const auto length = static_cast<std::uint32_t>(Little(buffer_.data(), 4));
  // Zero is refused because the type byte counts too. The buffer stays as it is, so a further call
  // reports the same again.
  if (length == 0 || length > MaxMessage) {
    tooLong = true;
    return std::nullopt;
  }
  if (buffer_.size() < 4 + static_cast<std::size_t>(length)) return std::nullopt;
  Message message;
  message.Kind = static_cast<Type>(buffer_[4]);
  // For a length of 3 the body is the bytes at offsets 5 and 6, and 7 bytes leave the buffer.
  message.Body.assign(buffer_.begin() + 5, buffer_.begin() + 4 + length);
  buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + length);
  return message;
}

}  // namespace kestrel::hubwire
