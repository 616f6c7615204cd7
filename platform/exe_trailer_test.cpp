/*
 * Checks that a CRC taken in two blocks equals that of the whole and is the one the trailer holds.
 */
#include "platform/exe_trailer.h"

#include <gtest/gtest.h>

namespace kestrel::platform {
namespace {

TEST(ExeTrailer, BlockwiseCrcMatchesTheTrailerOfTheWhole) {
  const std::string body = "an executable image of some length \x01\x02\xff";
  const std::string stamped = WithTrailer(body);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);  // the standard check value
  const std::uint32_t crc = Crc32(body.substr(7), Crc32(body.substr(0, 7)));
  EXPECT_EQ(crc, Crc32(body));
  EXPECT_TRUE(TrailerMatches(stamped.substr(body.size()), crc));
  EXPECT_FALSE(TrailerMatches(stamped.substr(body.size()), crc ^ 1));
  // Starting one byte early puts 0xff before the magic, so the trailer is not recognized.
  EXPECT_FALSE(TrailerMatches(stamped.substr(body.size() - 1, TrailerSize), crc));
}

}  // namespace
}  // namespace kestrel::platform
