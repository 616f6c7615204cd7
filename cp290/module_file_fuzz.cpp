// Feeds arbitrary bytes to the module file reader. The bytes are read from memory, with the
// reader's own line handling: no file is written for an input, none is left behind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cp290/module_file.h"
#include "platform/files.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrel::platform::TextReader reader;
  reader.OpenText(std::string(reinterpret_cast<const char*>(data), size), "X10.DAT");
  std::array<std::string, 256> names;
  kestrel::ReadModuleFile(reader, names);
  for (const std::string& name : names) {
    if (kestrel::platform::CharacterCount(name) > 80) __builtin_trap();
  }
  return 0;
}
