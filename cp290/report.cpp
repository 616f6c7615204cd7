/*
 * Picks power line reports out of a byte stream and counts the bytes that belong to none. Feed
 * collects a sync run and six bytes for DecodeReport to judge; rejected bytes add up in garbage_
 * until a good report or Silence moves them to ended_, which TakeGarbage empties. Feed knows no
 * time, so its caller must signal silence.
 */
#include "cp290/report.h"

#include "cp290/tables.h"

namespace kestrel {

std::optional<PowerLineReport> DecodeReport(const std::uint8_t body[5], std::uint8_t checksum) {
  // The status in body[0] is not summed, and the sum wraps at 256: 0x62 + 0x80 + 0x60 = 0x142
  // gives 0x42.
  const auto sum = static_cast<std::uint8_t>(body[1] + body[2] + body[3] + body[4]);
  const int function = body[1] & 0x0F;
  if (sum != checksum || function < FunctionOn || function > FunctionBright) return std::nullopt;
  PowerLineReport report;
  report.Status = body[0];
  report.House = static_cast<std::uint8_t>(body[1] & 0xF0);
  report.Function = function;
  report.Units = static_cast<std::uint16_t>(body[3] << 8 | body[2]);
  report.BaseHouse = body[4];
  return report;
}

bool Reports(const PowerLineReport& report, const DirectCommand& command) {
  return report.House == (command.House & 0xF0) && report.Function == command.Function() &&
         report.Units == command.Units;
}

void ReportDecoder::Garbage(long bytes) {
  garbage_ += bytes;
}

std::optional<PowerLineReport> ReportDecoder::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::Idle:
      if (byte == 0xFF) {
        state_ = State::Sync;
        syncCount_ = 1;
      } else {
        Garbage(1);
      }
      return std::nullopt;
    case State::Sync:
      if (byte == 0xFF) {
        ++syncCount_;
        return std::nullopt;
      }
      state_ = State::Body;
      body_[0] = byte;
      have_ = 1;
      return std::nullopt;
    case State::Body:
      body_[have_++] = byte;
      if (have_ < 6) return std::nullopt;
      state_ = State::Idle;
      if (auto report = DecodeReport(body_, body_[5])) {
        if (garbage_ > 0) {
          ended_ += garbage_;
          garbage_ = 0;
        }
        return report;
      }
      // Not a report: its sync run and status byte are garbage, and a report may begin
      // among the bytes after them, so those are read again.
      Garbage(syncCount_ + 1);
      {
        // Copied first because Feed overwrites body_. Five bytes cannot complete a report, which
        // takes a 0xFF and six more, so the results can be dropped and the recursion stays one
        // deep.
        std::uint8_t rest[5];
        for (int i = 0; i < 5; ++i) rest[i] = body_[i + 1];
        for (std::uint8_t b : rest) Feed(b);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

void ReportDecoder::Silence() {
  if (state_ == State::Sync) Garbage(syncCount_);
  // have_ includes the status: six 0xFF and four bytes count as 10.
  if (state_ == State::Body) Garbage(syncCount_ + have_);
  state_ = State::Idle;
  ended_ += garbage_;
  garbage_ = 0;
}

long ReportDecoder::TakeGarbage() {
  const long bytes = ended_;
  ended_ = 0;
  return bytes;
}

}  // namespace kestrel
