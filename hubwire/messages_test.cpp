/*
 * Passes messages through the encoder, the splitter and the decoder, and checks that they come
 * back equal and that damaged ones are refused. Split turns encoded bytes into a Message, and the
 * damage is done to that Message's Body or Kind. The splitter therefore gets well-formed input,
 * and each refusal comes from the decoder.
 */
#include "hubwire/messages.h"

#include <gtest/gtest.h>

namespace kestrel::hubwire {
namespace {

// One of each message, its fields away from their defaults where it has any.
std::vector<AnyMessage> OneOfEach() {
  // Two loops below run over this list, and nothing ties it to AnyMessage: a new message type has
  // to be added by hand. SendFrame and ReplyDone appear twice, to cover a frame without a checksum
  // and an empty reply.
  return {
      Hello{Version, "retrace", 4242},
      Acquire{},
      SendFrame{Frame{{0xFF, 0xFF, 0x01, 0x02, 0x03}, 2}},
      SendFrame{Frame{{0x00, 0x0A}, std::nullopt}},
      Request{4, 1953},
      Command{2, 0x8001, 5, 9},
      StatusQuery{},
      LogQuery{"2026-12-20 16:00"},
      Welcome{"/dev/ttyUSB0", true},
      Waiting{"kestrel", 77},
      Granted{},
      FrameDone{true},
      ReplyDone{true, {0x06, 0x00, 0xFF}},
      ReplyDone{false, {}},
      CommandDone{CommandOutcome::NotAcknowledged},
      Text{"Module states (kestreld):\n  none known yet\n"},
      TextEnd{},
      Refused{9, "kestreld is stopping"},
  };
}

// Expects the bytes to be exactly one message, with nothing left in the buffer. The checks are
// EXPECT because ASSERT needs a function that returns void; after a failure the caller gets a
// default Message instead of an empty optional being read.
Message Split(const std::vector<std::uint8_t>& bytes) {
  Splitter s;
  s.Append(bytes.data(), bytes.size());
  bool tooLong = false;
  std::optional<Message> m = s.Next(tooLong);
  EXPECT_FALSE(tooLong);
  EXPECT_TRUE(m.has_value());
  EXPECT_EQ(s.Buffered(), 0u);
  return m.value_or(Message{});
}

std::vector<std::uint8_t> EncodeAny(const AnyMessage& message) {
  return std::visit([](const auto& m) { return Encode(m); }, message);
}

TEST(HubMessages, EachComesBackAsItWasSent) {
  for (const AnyMessage& sent : OneOfEach()) {
    const Message wire = Split(EncodeAny(sent));
    const std::optional<AnyMessage> back = DecodeAny(wire);
    ASSERT_TRUE(back.has_value()) << "type " << static_cast<int>(wire.Kind);
    EXPECT_EQ(back->index(), sent.index());
    EXPECT_TRUE(*back == sent) << "type " << static_cast<int>(wire.Kind);
  }
}

TEST(HubMessages, ABodyCutShortOrTooLongIsNoMessage) {
  for (const AnyMessage& sent : OneOfEach()) {
    Message wire = Split(EncodeAny(sent));
    const int kind = static_cast<int>(wire.Kind);
    Message longer = wire;
    // The added byte is left over once the last field is read; even a message without fields must
    // refuse it.
    longer.Body.push_back(0);
    EXPECT_FALSE(DecodeAny(longer)) << "type " << kind;
    // Messages without fields have no byte to cut off.
    if (wire.Body.empty()) continue;
    wire.Body.pop_back();
    EXPECT_FALSE(DecodeAny(wire)) << "type " << kind;
  }
}

TEST(HubMessages, AMessageIsReadOnlyAsItsOwnType) {
  const Message welcome = Split(Encode(Welcome{"/dev/ttyS0", false}));
  EXPECT_FALSE(Decode<Hello>(welcome));
  EXPECT_TRUE(Decode<Welcome>(welcome));
  const Message waiting = Split(Encode(Waiting{"kestrel", 5}));
  EXPECT_FALSE(Decode<Hello>(waiting));
  // The body is still a valid Waiting, so only the type number can cause the refusal.
  Message unknown = waiting;
  unknown.Kind = static_cast<Type>(99);
  EXPECT_FALSE(DecodeAny(unknown));
}

TEST(HubMessages, AnOutcomeBeyondTheKnownOnesIsNoMessage) {
  Message done = Split(Encode(CommandDone{CommandOutcome::Done}));
  ASSERT_EQ(done.Body.size(), 1u);
  done.Body[0] = static_cast<std::uint8_t>(CommandOutcome::NotAcknowledged);
  EXPECT_TRUE(Decode<CommandDone>(done));
  done.Body[0] = static_cast<std::uint8_t>(CommandOutcome::NotAcknowledged) + 1;
  EXPECT_FALSE(Decode<CommandDone>(done));
}

TEST(HubMessages, AYesOrNoIsOnlyZeroOrOne) {
  // Any other byte would read as yes and go on as 1: two encodings of one message.
  Message done = Split(Encode(FrameDone{true}));
  ASSERT_EQ(done.Body.size(), 1u);
  done.Body[0] = 2;
  EXPECT_FALSE(Decode<FrameDone>(done));
  Message welcome = Split(Encode(Welcome{"H", false}));
  // DeviceUp is Welcome's last field, so the last byte of the body is its 0 or 1.
  welcome.Body.back() = 0x2D;
  EXPECT_FALSE(Decode<Welcome>(welcome));
}

TEST(HubMessages, AFrameKeepsItsChecksumPositionOrItsLackOfOne) {
  // The wire's "no checksum" value and a real position must not be confused.
  const auto checksumOf = [](std::optional<int> from) {
    const Message m = Split(Encode(SendFrame{Frame{{1, 2, 3}, from}}));
    return Decode<SendFrame>(m).value().Content.ChecksumFrom;
  };
  EXPECT_EQ(checksumOf(std::nullopt), std::nullopt);
  // Position 0 is a real one and must not be taken for the lack of a checksum.
  EXPECT_EQ(checksumOf(0), 0);
  EXPECT_EQ(checksumOf(2), 2);
}

}  // namespace
}  // namespace kestrel::hubwire
