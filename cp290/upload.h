// Reading all 128 event slots out of the CP290 (command 5).
#pragma once

#include <cstdint>
#include <vector>

#include "cp290/frames.h"
#include "cp290/tables.h"

namespace kestrel {

inline constexpr std::uint8_t UploadCommand = 5;

struct UploadResult {
  int FirstFree = -1;  // lowest free slot, -1 when every slot is used
  int LastUsed = -1;   // highest used slot, -1 when none is used
  bool ChecksumOk = false;
  bool Complete = false;  // the reply held all 128 slots and the checksum
};

// Fills `table` from an upload reply (status byte first). Slots that the reply does not
// reach are left as they were; a free slot becomes empty.
UploadResult ParseUploadReply(const std::vector<std::uint8_t>& reply, EventTable& table);

// Whether an upload reply (status byte first) holds all 128 slots and its checksum: until
// then the device still owes bytes.
bool UploadReplyComplete(const std::vector<std::uint8_t>& reply);

// The upload reply of a CP290 whose memory is `table`: the status byte, each slot's 8 bytes
// (FreeSlotByte alone for a free slot) and the checksum of the event bytes.
std::vector<std::uint8_t> UploadReplyOf(const EventTable& table, std::uint8_t status);

// Sends the upload command and parses its reply.
UploadResult UploadEvents(Cp290Link& link, EventTable& table);

// UploadEvents for a run that goes on from what it reads: the first free slot (-1 when
// every slot is used). A cut-off or damaged reply ends the run (RunEnd 11): slots that it
// did not show may hold events, and nothing is sent on a guess about them.
int ReadCP290Events(Cp290Link& link, EventTable& table);

}  // namespace kestrel
