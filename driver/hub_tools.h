// kestrel's tools for the hub: --send (one direct command, through kestreld when it runs)
// and --log (what the house did, from kestreld's event log).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cp290/tables.h"
#include "driver/run.h"

namespace kestrel {

// A direct command as --send reads it: "A1 ON", "PORCH DIM 40%", "C3 BRIGHT 20".
struct SendCommand {
  HouseIndex House = 0;
  std::uint16_t Units = 0;
  int Function = 0;
  int Level = 0;
  std::string Shown;  // "C3 PORCH Dim 40%"
};

// Reads the words of --send, module names from `names` (X10.DAT's entries, "NAME:..."),
// compared in capitals; the reason in `error` when they are no command.
std::optional<SendCommand> ParseSendWords(const std::vector<std::string>& words,
                                          const std::array<std::string, 256>& names,
                                          std::string& error);

// kestrel --send: through the hub without the contact; without a hub, the port opened
// directly and the one frame sent.
int SendCommandMode(Run& run);

// kestrel --log [--since DATE]: the hub's event log, from the hub or from its file in the
// program's directory.
int EventLogMode(Run& run);

}  // namespace kestrel
