// Arbitrary bytes as kestreld's state file, which every start reads: reading never leaves a
// unit in a state it cannot be in, and what is read, once written and read again, is the
// same, state for state and byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestreld/house.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrel::hub::House;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  House first;
  first.LoadState(text);
  const std::string written = first.StateText();
  House second;
  second.LoadState(written);
  Check(second.StateText() == written);
  for (int i = 0; i < 256; ++i) {
    const kestrel::hub::UnitState& a = first.State(i);
    const kestrel::hub::UnitState& b = second.State(i);
    Check(a.Known == b.Known);
    if (!a.Known) continue;
    Check(a.Level >= -1 && a.Level <= 15);
    Check(a.On == b.On && a.Level == b.Level && a.Since == b.Since && a.Source == b.Source);
  }
  return 0;
}
