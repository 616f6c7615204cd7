// The simulator's memory kept in a text file between runs, like the CP290's battery-backed
// memory, so that separate runs of the programs meet the same device.
#pragma once

#include <string>

#include "cp290sim/device.h"

namespace kestrel::sim {

// The text form: one "key value" line each for the status, the base house and the clock,
// then "slot N" and the 8 bytes in hex for each used slot, and "graphics ADDRESS" and 8
// bytes for each block of the graphics memory that is not all 0.
std::string StateText(const DeviceMemory& memory);
// Reads the text form; false with a message naming the line when it is not one. A text
// without a clock line starts the clock at `now` (host seconds) in the host's local time.
bool ParseState(const std::string& text, DeviceMemory& memory, std::string& error, double now);

// Reads the file; false with *missing set when it does not exist, false with a message
// when it cannot be read or parsed.
bool LoadStateFile(const std::string& path, DeviceMemory& memory, bool& missing, std::string& error,
                   double now);
// Writes a temporary file beside it and renames it over the file, so a reader never sees a
// half-written state; false with a message on failure.
bool SaveStateFile(const std::string& path, const DeviceMemory& memory, std::string& error);

}  // namespace kestrel::sim
