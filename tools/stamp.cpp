// kestrel_stamp FILE: appends (or renews) the CRC-32 trailer that the programs verify at start.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/exe_trailer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrel_stamp FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  // The whole file has to be in memory before the output stream opens the same path, because trunc
  // empties it at once.
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::string stamped = kestrel::platform::WithTrailer(image);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(stamped.data(), static_cast<std::streamsize>(stamped.size()));
  // close() writes out what is still buffered and sets failbit if that fails, so the check below
  // must follow it.
  out.close();
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
