/*
 * Computes the checksum, builds the trailer and checks it. WithTrailer and StoredCrc must agree on
 * the byte order, lowest byte first.
 */
#include "platform/exe_trailer.h"

#include <zlib.h>

namespace kestrel::platform {

std::uint32_t Crc32(std::string_view bytes, std::uint32_t start) {
  uLong crc = start;
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    // zlib takes the length as a uInt, which a larger size_t would not fit, so at most 1 GiB goes
    // in per call.
    const uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = crc32(crc, data, chunk);
    data += chunk;
    left -= chunk;
  }
  return static_cast<std::uint32_t>(crc);
}

namespace {

std::uint32_t StoredCrc(std::string_view image) {
  std::uint32_t value = 0;
  // From the last byte down: 01 02 03 04 gives 0x04030201.
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(image[image.size() - 4 + i]);
  }
  return value;
}

bool HasTrailer(std::string_view image) {
  return image.size() >= TrailerSize &&
         image.substr(image.size() - TrailerSize, TrailerMagic.size()) == TrailerMagic;
}

}  // namespace

bool TrailerMatches(std::string_view trailer, std::uint32_t bodyCrc) {
  return trailer.size() == TrailerSize && HasTrailer(trailer) && StoredCrc(trailer) == bodyCrc;
}

std::string WithTrailer(std::string_view image) {
  // The magic alone decides that an old trailer is cut off; its CRC is not compared.
  std::string body(HasTrailer(image) ? image.substr(0, image.size() - TrailerSize) : image);
  const std::uint32_t crc = Crc32(body);
  body.append(TrailerMagic);
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return body;
}

}  // namespace kestrel::platform
