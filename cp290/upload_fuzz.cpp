// Feeds arbitrary bytes to the upload reply parser.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cp290/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrel::EventTable table;
  kestrel::ClearEvents(table);
  const std::vector<std::uint8_t> reply(data, data + size);
  const kestrel::UploadResult r = kestrel::ParseUploadReply(reply, table);
  // What the parser reports must agree with the table it filled.
  if (r.FirstFree >= 0 && !kestrel::SlotFree(table, r.FirstFree)) __builtin_trap();
  if (r.LastUsed >= 0 && kestrel::SlotFree(table, r.LastUsed)) __builtin_trap();
  if (r.ChecksumOk && !r.Complete) __builtin_trap();
  return 0;
}
