/*
 * Sends messages through Writer, Splitter and Reader in memory, without a socket. One test takes a
 * message through all three and compares each field; the others feed bodies and lengths that do
 * not fit and expect Ok() to be false or tooLong to be set.
 */
#include "hubwire/wire.h"

#include <gtest/gtest.h>

namespace kestrel::hubwire {
namespace {

TEST(HubWire, FieldsComeBackAsWrittenAcrossSplitReads) {
  Writer w(Type::Frame);
  // -5 shows that the sign survives the trip through an unsigned number.
  w.U8(7).U16(0xBEEF).U32(0xDEADBEEF).I64(-5).Bytes({1, 2, 3}).Text("kestrel");
  const std::vector<std::uint8_t> bytes = w.Done();
  Splitter s;
  bool tooLong = false;
  // One byte at a time: nothing until the message is whole.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    s.Append(&bytes[i], 1);
    EXPECT_FALSE(s.Next(tooLong));
    EXPECT_FALSE(tooLong);
  }
  s.Append(&bytes.back(), 1);
  const auto m = s.Next(tooLong);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Kind, Type::Frame);
  Reader r(m->Body);
  EXPECT_EQ(r.U8(), 7);
  EXPECT_EQ(r.U16(), 0xBEEF);
  EXPECT_EQ(r.U32(), 0xDEADBEEFu);
  EXPECT_EQ(r.I64(), -5);
  EXPECT_EQ(r.Bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(r.Text(), "kestrel");
  EXPECT_TRUE(r.Ok());
}

TEST(HubWire, ShortAndOverlongFieldsAreNotOk) {
  Writer w(Type::Hello);
  w.U32(5);
  // Skips the length and the type. Done() returns the same vector both times, so the two iterators
  // belong together.
  std::vector<std::uint8_t> body(w.Done().begin() + 5, w.Done().end());
  Reader shortRead(body);
  shortRead.U32();
  shortRead.Text();  // not there
  EXPECT_FALSE(shortRead.Ok());
  Reader leftOver(body);
  leftOver.U16();
  EXPECT_FALSE(leftOver.Ok());  // two bytes were never read
  // A text whose length runs past the body.
  const std::vector<std::uint8_t> lying = {0xFF, 0xFF, 0xFF, 0x7F, 'a'};
  // The length reads as 0x7FFFFFFF while one byte is left, so Text() gives up before copying.
  Reader r(lying);
  EXPECT_EQ(r.Text(), "");
  EXPECT_FALSE(r.Ok());
}

TEST(HubWire, AnOversizedOrEmptyLengthIsNoMessage) {
  // Zero, the first length over the limit (65537) and the largest that four bytes hold.
  for (std::uint32_t length : {0u, static_cast<std::uint32_t>(MaxMessage + 1), 0xFFFFFFFFu}) {
    Splitter s;
    const std::uint8_t bytes[5] = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24), 1};
    s.Append(bytes, sizeof bytes);
    bool tooLong = false;
    EXPECT_FALSE(s.Next(tooLong));
    EXPECT_TRUE(tooLong) << length;
  }
}

}  // namespace
}  // namespace kestrel::hubwire
