// Feeds arbitrary bytes to the module file reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cp290/module_file.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/kestrel_module_file_fuzz_" + std::to_string(getpid());
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  kestrel::platform::TextReader reader;
  if (!reader.Open(path)) return 0;
  std::array<std::string, 256> names;
  kestrel::ReadModuleFile(reader, names);
  for (const std::string& name : names) {
    if (kestrel::platform::CharacterCount(name) > 80) __builtin_trap();
  }
  return 0;
}
