// Turning the CP290's event slots back into schedule source: the sort, the address texts,
// the block headers and the event lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cp290/tables.h"

namespace kestrel::retrace {

using NameTable = std::array<std::string, 256>;

// Every entry "Unknown:Unit " and its own module index (A1 is 0, B1 is 16).
NameTable DefaultNames();

// The house letter and the units in ascending order, runs of two or more written as
// first..last and joined by "&": units 1, 2, 3 and 5 of house A give "A1..3&5".
std::string ScheduleAddressText(int houseIndex, std::uint16_t unitMask);
// True when the address holds a run of two or more consecutive units.
bool IsMultipleAddress(std::uint16_t unitMask);

// The declaration text ("name:description", before " #" and the address) of a name-table
// entry, such that the compiler reads it back as that declaration: a ":" after a name that
// filled the whole entry, no "#" or "*" in the description (either would end it), no "{"
// or "}" (a comment would swallow the line), no control characters, and a "_" before a
// name whose first word is a statement word (the line would be read as a statement of the
// section above it).
std::string DeclarationText(const std::string& entry);

// Slots 0..lastUsed ordered by house letter (A first) and, within a house, by unit mask from
// the highest value down (lower units first); equal keys keep their slot order.
std::vector<int> SortedSlots(const EventTable& table, int lastUsed);

// The schedule source for slots 0..lastUsed: one block per house and unit mask with a
// declaration line, and a statement line for each weekly event. LF line ends.
std::string RegenerateSchedule(const EventTable& table, int lastUsed, const NameTable& names);

}  // namespace kestrel::retrace
