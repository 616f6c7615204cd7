#include "cp290/serial_link.h"

#include <algorithm>
#include <cmath>

#include "cp290/upload.h"

namespace kestrel {

namespace {

constexpr std::uint8_t Sync = 0xFF;
// A wait for the first byte of an answer, and for the silence after an acknowledgement.
constexpr int AnswerPolls = 200;
// The gap that ends a reply.
constexpr int ReplyGapPolls = 50;
// 0xFF bytes skipped before an acknowledgement's status byte or a reply's first byte.
constexpr int MaxSkippedSync = 32;
constexpr std::size_t ReplyCapacity = 1051;
// Bytes read off while waiting for a misbehaving device to fall silent.
constexpr int MaxTrailingBytes = 1051;
// How long after a direct command's acknowledgement its report may take to begin: the
// CP290 sends the report once the X10 signal has gone out on the power line. Once a
// command of the run had no report at all, the wait is the ordinary silence instead.
constexpr int ReportPolls = 999;  // (999 + 1) x 4 ms = 4 s
// Reports of other commands passed over while waiting for a direct command's own.
constexpr int MaxReportsAfterDirect = 4;
// A wait for a byte the device must still send keeps its full-speed length whatever the
// delay scale: at the small scales of tests a busy machine could otherwise make a slow
// answer look like none. Waits for silence stay scaled, so the pace of an exchange does not
// change. Only a device that does not answer costs its full time.
int ExpectedPolls(int polls) {
  const double scale = platform::DelayScale();
  if (scale >= 1) return polls;
  const double unscaled = std::ceil((polls + 1) / scale) - 1;
  return static_cast<int>(std::min(unscaled, 1e7));
}

// Reads whatever the device still sends until a wait of `polls` passes in silence; returns
// how many bytes came (bounded, so a device that never stops cannot hold the run).
int DrainUntilSilent(platform::SerialPort& port, int polls) {
  int count = 0;
  std::uint8_t b = 0;
  while (count < MaxTrailingBytes && port.ReceiveByte(polls, b)) ++count;
  return count;
}

// After a direct command's status byte the CP290 reports the command it put on the power
// line. `first` is the first byte after the acknowledgement; `report` gets a good report.
enum class Report { OfThisCommand, OfAnotherCommand, Malformed };

Report ReadDirectReport(platform::SerialPort& port, const DirectCommand& command,
                        std::uint8_t first, std::optional<PowerLineReport>& report) {
  std::uint8_t b = first;
  int skipped = 0;
  while (b == Sync) {
    if (++skipped > MaxSkippedSync) return Report::Malformed;
    if (!port.ReceiveByte(ExpectedPolls(AnswerPolls), b)) return Report::Malformed;
  }
  // b is the report's status byte; the four report bytes and the checksum follow.
  std::uint8_t body[6] = {b};
  for (int i = 1; i < 6; ++i) {
    if (!port.ReceiveByte(ExpectedPolls(AnswerPolls), body[i])) return Report::Malformed;
  }
  report = DecodeReport(body, body[5]);
  if (!report) {
    // A checksum that holds over a function the CP290 does not send is some other report,
    // passed over.
    const auto sum = static_cast<std::uint8_t>(body[1] + body[2] + body[3] + body[4]);
    return sum == body[5] ? Report::OfAnotherCommand : Report::Malformed;
  }
  return Reports(*report, command) ? Report::OfThisCommand : Report::OfAnotherCommand;
}

}  // namespace

void SerialLink::Settle() {
  // The kernel keeps bytes the device sent earlier (a report of an event that fired, the
  // tail of an earlier answer, an answer that came after its wait ran out); they must not
  // be taken for this frame's acknowledgement. After an attempt that went unanswered the
  // quiet must last a whole answer wait at full speed, so that a device answering late is
  // heard out before the next frame goes out.
  const int quietPolls = answerMayFollow_ ? ExpectedPolls(AnswerPolls) : AnswerPolls;
  if (port_.DiscardInput() > 0 || answerMayFollow_) DrainUntilSilent(port_, quietPolls);
  answerMayFollow_ = false;
}

bool SerialLink::Send(const std::vector<std::uint8_t>& bytes) {
  bool quiet = true;
  for (std::uint8_t b : bytes) quiet = port_.SendByte(b) && quiet;
  if (quiet) return true;
  DrainUntilSilent(port_, AnswerPolls);
  answerMayFollow_ = true;
  return false;
}

bool SerialLink::SendFrame(const Frame& frame) {
  Settle();
  if (!Send(FrameBytes(frame))) return false;
  const bool good = ReadAcknowledgement(frame);
  if (!good) answerMayFollow_ = true;
  return good;
}

bool SerialLink::ReadAcknowledgement(const Frame& frame) {
  std::uint8_t status = Sync;
  int skipped = 0;
  for (;;) {
    if (!port_.ReceiveByte(ExpectedPolls(AnswerPolls), status)) return false;
    if (status != Sync) break;
    if (++skipped > MaxSkippedSync) {
      DrainUntilSilent(port_, AnswerPolls);
      return false;
    }
  }
  const bool goodStatus = status == 0 || status == 1;
  const std::optional<DirectCommand> direct = DirectCommandOf(frame);

  if (goodStatus && direct) {
    // The report may begin inside the silence that would otherwise end the exchange, and
    // counting it as a stray byte would put the command on the power line a second time.
    // A timer event that went out meanwhile reports itself as well; that report is passed
    // over and the wait goes on. Either way the status stands: the CP290 took the command,
    // and sending it again would repeat it on the power line.
    for (int report = 0; report < MaxReportsAfterDirect; ++report) {
      std::uint8_t b = 0;
      if (!port_.ReceiveByte(reportsMissing_ ? AnswerPolls : ReportPolls, b)) {
        if (report == 0) reportsMissing_ = true;  // this command had no report at all
        return true;
      }
      std::optional<PowerLineReport> other;
      switch (ReadDirectReport(port_, *direct, b, other)) {
        case Report::OfThisCommand:
          reportsMissing_ = false;  // the device reports after all
          return true;
        case Report::OfAnotherCommand:
          if (otherReport_ && other) otherReport_(*other);
          continue;
        case Report::Malformed:
          DrainUntilSilent(port_, AnswerPolls);
          return false;
      }
    }
    return true;
  }

  // Nothing may follow the status byte.
  const int trailing = DrainUntilSilent(port_, AnswerPolls);
  return goodStatus && trailing == 0;
}

bool SerialLink::RequestReply(std::uint8_t command, std::size_t expectedLength,
                              std::vector<std::uint8_t>& reply) {
  reply.clear();
  Settle();
  std::vector<std::uint8_t> bytes(16, Sync);
  bytes.push_back(command);
  if (!Send(bytes)) return false;
  ReadReply(command, expectedLength, reply);
  const bool whole =
      command == UploadCommand ? UploadReplyComplete(reply) : reply.size() == expectedLength;
  if (!whole) answerMayFollow_ = true;
  return reply.size() == expectedLength;
}

void SerialLink::ReadReply(std::uint8_t command, std::size_t expectedLength,
                           std::vector<std::uint8_t>& reply) {
  const int answerPolls = ExpectedPolls(AnswerPolls);
  std::uint8_t b = 0;
  if (!port_.ReceiveByte(answerPolls, b)) return;
  // Up to 32 leading 0xFF are synchronisation; a 33rd is the reply's first byte.
  for (int skipped = 0; b == Sync && skipped < MaxSkippedSync; ++skipped) {
    if (!port_.ReceiveByte(answerPolls, b)) return;
  }
  reply.push_back(b);
  // The reply's own bytes are still to come until it has its length (an upload's follows
  // from its slots); after that the gap ends it, and any further byte makes it too long.
  const auto owed = [&] {
    return command == UploadCommand ? !UploadReplyComplete(reply) : reply.size() < expectedLength;
  };
  const int insidePolls = ExpectedPolls(ReplyGapPolls);
  while (reply.size() < ReplyCapacity &&
         port_.ReceiveByte(owed() ? insidePolls : ReplyGapPolls, b)) {
    reply.push_back(b);
  }
}

}  // namespace kestrel
