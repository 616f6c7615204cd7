// The device side of the CP290 serial protocol: recognising the host's frames in the byte
// stream and building the device's answers. Written apart from the host's framing code so
// that a framing mistake cannot hide by being made twice.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::sim {

enum Command : std::uint8_t {
  CommandBaseHouse = 0,
  CommandDirect = 1,
  CommandClock = 2,
  CommandDownload = 3,
  CommandStatus = 4,
  CommandUpload = 5,
  CommandGraphicsUpload = 6,
  CommandSelfTest = 7,
};

inline constexpr std::uint8_t SyncByte = 0xFF;
// The device starts each answer with this many synchronisation bytes.
inline constexpr int AnswerSyncCount = 6;

struct Frame {
  std::uint8_t Command = 0;
  std::vector<std::uint8_t> Data;  // the bytes after the command byte, checksum excluded
  std::uint8_t Checksum = 0;       // as received (0 for commands without one)
  bool ChecksumOk = true;
};

// Data bytes after the command byte (checksum not counted), or -1 for an unknown command.
int DataLength(std::uint8_t command);
bool HasChecksum(std::uint8_t command);
// The checksum the host must send: the sum mod 256 of the bytes it covers.
std::uint8_t ExpectedChecksum(std::uint8_t command, const std::vector<std::uint8_t>& data);

// What the parser found when a byte completed something.
struct ParseEvent {
  enum Kind { FrameDone, UnknownCommand } Kind = FrameDone;
  Frame Content;
  std::uint8_t Byte = 0;  // the unknown command byte
};

// A real CP290 answers a frame only after a run of at least this many 0xFF bytes.
inline constexpr int DefaultMinSync = 5;

// Finds frames in the host's byte stream: a run of at least `minSync` 0xFF, a command byte
// 0..7, its data and (commands 1..3) the checksum. Bytes outside a frame that do not follow
// such a run are line noise and dropped.
class FrameParser {
 public:
  explicit FrameParser(int minSync = DefaultMinSync) : minSync_(minSync < 1 ? 1 : minSync) {}
  std::optional<ParseEvent> Feed(std::uint8_t byte);
  // True while part of a frame (command byte seen, data missing) has arrived.
  bool InFrame() const { return state_ == State::Body; }
  // Drops a partial frame; returns the bytes it had (command byte first) for the log.
  std::vector<std::uint8_t> Abandon();
  void Reset();

 private:
  enum class State { Hunting, Synced, Body };
  State state_ = State::Hunting;
  int minSync_;
  int syncRun_ = 0;  // 0xFF bytes in a row while hunting
  std::vector<std::uint8_t> body_;
  std::size_t needed_ = 0;
};

// The acknowledgement of commands 0..3: six 0xFF and the status (and one stray byte more
// when asked to misbehave).
std::vector<std::uint8_t> Acknowledgement(std::uint8_t status, bool extraByte);
// The reply to command 4: 0xFF run, status, minute, hour, day bits, base house code and
// the sum mod 256 of those four bytes.
std::vector<std::uint8_t> ClockReply(std::uint8_t status, int minute, int hour,
                                     std::uint8_t dayBits, std::uint8_t baseHouse);

using SlotArray = std::array<std::array<std::uint8_t, 8>, 128>;

struct UploadFaults {
  bool BadChecksum = false;
  int CutAfterSlots = -1;  // >= 0: stop after this many slots, without the checksum
};
// The reply to command 5: 0xFF run, status, per slot 0xFF (free) or its 8 bytes, then the
// sum mod 256 of all event bytes sent.
std::vector<std::uint8_t> UploadReply(std::uint8_t status, const SlotArray& slots,
                                      const UploadFaults& faults = {});
// The graphics memory's entries as command 6 sends them: 256 of 2 bytes each.
inline constexpr int GraphicsEntries = 256;
inline constexpr int GraphicsEntrySize = 2;
// The reply to command 6: 0xFF run, status, per entry 0xFF (unused: its first byte is 0xFF)
// or its 2 bytes, then the sum mod 256 of all entry bytes sent. `graphics` holds at least
// GraphicsEntries x GraphicsEntrySize bytes.
std::vector<std::uint8_t> GraphicsReply(std::uint8_t status, const std::uint8_t* graphics);
// The report of a command that went out on the power line: 0xFF run, status, house code x
// 16 + function, units 9..16, units 1..8, base house code, the sum of those four bytes.
std::vector<std::uint8_t> PowerLineReport(std::uint8_t status, std::uint8_t house,
                                          std::uint8_t functionLevel, std::uint16_t units,
                                          std::uint8_t baseHouse);

// "A", "P" for a house byte (X10 code in the high nibble).
char HouseLetter(std::uint8_t house);
// "A1..2", "B3", "C1..3,5"; the letter alone when no unit is set.
std::string AddressText(std::uint8_t house, std::uint16_t units);
// "On", "Off", "Fade", "Dim 47%", "Bright 93%", "Function 9".
std::string CommandText(std::uint8_t functionLevel);
// Hex bytes separated by blanks: "88 7F 07".
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);
// The log line for a received frame, without the leading "# ": "download slot 0 88 ...",
// "direct 02 60 00 80", "clock 07:05 day 4", "basehouse A", "status", "upload",
// "graphics upload", "self-test".
std::string FrameText(const Frame& frame);

}  // namespace kestrel::sim
