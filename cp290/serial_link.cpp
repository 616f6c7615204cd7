#include "cp290/serial_link.h"

#include <algorithm>
#include <chrono>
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
// CP290 sends the report once the X10 signal has gone out on the power line, about 0.9 s
// after the acknowledgement; the wait leaves room for a slower line. Once a command of
// the run had no report at all, the wait is the ordinary silence instead.
constexpr int ReportPolls = 374;  // (374 + 1) x 4 ms = 1.5 s
// Reports of other commands handed on while waiting for a direct command's own.
constexpr int MaxReportsAfterDirect = 16;
// After a report the answer to a frame that the CP290 took comes at once; this long a
// silence says that it did not take the frame. It stays scaled: were it longer than the
// quiet between reports that keep coming, the next attempt would lock onto their period.
constexpr int AfterReportPolls = ReplyGapPolls;
// Times a frame is sent again because it met a report, before the attempt counts as
// unanswered: a CP290 that reports without end must not hold a run for ever.
constexpr int MaxReportsMet = 32;
// Units read in answer to one frame (reports of others among them).
constexpr int MaxUnits = 64;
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

}  // namespace

bool SerialLink::Next(int polls, std::uint8_t& b) {
  if (ahead_) {
    b = *ahead_;
    ahead_.reset();
    return true;
  }
  return port_.ReceiveByte(polls, b);
}

SerialLink::Unit SerialLink::ReadUnit(int firstPolls) {
  Unit unit;
  std::uint8_t b = 0;
  if (!Next(firstPolls, b)) return unit;
  unit.What = Unit::Kind::Garbage;
  for (int skipped = 0; b == Sync; ++skipped) {
    if (skipped == MaxSkippedSync) {
      DrainUntilSilent(AnswerPolls);
      return unit;
    }
    if (!Next(ExpectedPolls(AnswerPolls), b)) return unit;  // a sync run and nothing
  }
  unit.Status = b;
  // An acknowledgement's status is followed by silence, or by the 0xFF that begins the
  // next unit; a report's bytes follow its status at once (a report never has 0xFF there:
  // no function is 0xF).
  if (!Next(AnswerPolls, b) || b == Sync) {
    if (b == Sync) ahead_ = b;
    unit.What = Unit::Kind::Acknowledgement;
    return unit;
  }
  std::uint8_t body[6] = {unit.Status, b};
  for (int i = 2; i < 6; ++i) {
    if (!Next(ExpectedPolls(ReplyGapPolls), body[i])) return unit;  // cut short
  }
  unit.Report = DecodeReport(body, body[5]);
  const auto sum = static_cast<std::uint8_t>(body[1] + body[2] + body[3] + body[4]);
  if (!unit.Report && sum != body[5]) {
    DrainUntilSilent(AnswerPolls);
    return unit;
  }
  unit.What = Unit::Kind::Report;
  return unit;
}

void SerialLink::HandOn(const Unit& unit) {
  if (otherReport_ && unit.Report) otherReport_(*unit.Report);
}

void SerialLink::Between(std::uint8_t byte) {
  if (const std::optional<PowerLineReport> report = between_.Feed(byte)) {
    if (otherReport_) otherReport_(*report);
  }
}

int SerialLink::DrainUntilSilent(int polls) {
  // Reports that keep coming (buttons pressed one after another) do not hold the line:
  // once the wait has passed, the end of a report will do as well as silence.
  const auto end =
      std::chrono::steady_clock::now() +
      std::chrono::duration<double, std::milli>((polls + 1) * 4.0 * platform::DelayScale());
  int count = 0;
  std::uint8_t b = 0;
  while (count < MaxTrailingBytes && Next(polls, b)) {
    Between(b);
    ++count;
    if (!between_.Pending() && std::chrono::steady_clock::now() >= end) break;
  }
  between_.Silence();
  between_.TakeGarbage();
  return count;
}

void SerialLink::Settle() {
  // The kernel keeps bytes the device sent earlier (a report of an event that fired, the
  // tail of an earlier answer, an answer that came after its wait ran out); they must not
  // be taken for this frame's acknowledgement, and the reports among them are handed on.
  // A report still coming is read to its end: a frame sent into it would be lost. After
  // an attempt that went unanswered the quiet must last a whole answer wait at full speed,
  // so that a device answering late is heard out before the next frame goes out.
  if (ahead_) Between(*ahead_);
  ahead_.reset();
  std::uint8_t buffer[256];
  bool gone = false;
  for (std::size_t n; (n = port_.ReadAvailable(buffer, sizeof buffer, gone)) > 0;) {
    for (std::size_t i = 0; i < n; ++i) Between(buffer[i]);
  }
  std::uint8_t b = 0;
  while (between_.InReport() && port_.ReceiveByte(ExpectedPolls(ReplyGapPolls), b)) Between(b);
  between_.Silence();
  const bool garbage = between_.TakeGarbage() > 0;
  if (garbage || answerMayFollow_) {
    DrainUntilSilent(answerMayFollow_ ? ExpectedPolls(AnswerPolls) : AnswerPolls);
  }
  answerMayFollow_ = false;
}

bool SerialLink::Send(const std::vector<std::uint8_t>& bytes) {
  bool quiet = true;
  for (std::uint8_t b : bytes) quiet = port_.SendByte(b) && quiet;
  return quiet;
}

bool SerialLink::SendFrame(const Frame& frame) {
  const std::optional<DirectCommand> direct = DirectCommandOf(frame);
  const std::vector<std::uint8_t> bytes = FrameBytes(frame);
  for (int met = 1;; ++met) {
    Settle();
    const bool quiet = Send(bytes);
    switch (ReadAcknowledgement(direct, !quiet)) {
      case Outcome::CarriedOut:
        return true;
      case Outcome::NotCarriedOut:
        answerMayFollow_ = true;
        return false;
      case Outcome::MetReport:
        if (met == MaxReportsMet) {
          answerMayFollow_ = true;
          return false;
        }
        break;
    }
  }
}

SerialLink::Outcome SerialLink::ReadAcknowledgement(const std::optional<DirectCommand>& direct,
                                                    bool metReport) {
  int firstPolls = ExpectedPolls(AnswerPolls);
  for (int units = 0; units < MaxUnits; ++units) {
    const Unit unit = ReadUnit(firstPolls);
    switch (unit.What) {
      case Unit::Kind::Silence:
        return metReport ? Outcome::MetReport : Outcome::NotCarriedOut;
      case Unit::Kind::Garbage:
        return Outcome::NotCarriedOut;
      case Unit::Kind::Report:
        if (direct && unit.Report && Reports(*unit.Report, *direct)) {
          // Its own report, its acknowledgement lost: the command went out.
          reportsMissing_ = false;
          return Outcome::CarriedOut;
        }
        // The CP290 was reporting; the answer to this frame, if it took it, comes next.
        HandOn(unit);
        metReport = true;
        firstPolls = AfterReportPolls;
        continue;
      case Unit::Kind::Acknowledgement:
        if (unit.Status > 1) return Outcome::NotCarriedOut;
        if (direct) {
          // The CP290 took the command: whatever follows, sending it again would put it on
          // the power line twice.
          AwaitOwnReport(*direct);
          return Outcome::CarriedOut;
        }
        return HearOut() ? Outcome::CarriedOut : Outcome::NotCarriedOut;
    }
  }
  return Outcome::NotCarriedOut;
}

void SerialLink::AwaitOwnReport(const DirectCommand& command) {
  // The silence after the status has passed; the report may still be on its way, for the
  // rest of its wait unless a command of the run went without one.
  if (!ahead_ && reportsMissing_) return;
  for (int n = 0; n < MaxReportsAfterDirect; ++n) {
    const Unit unit = ReadUnit(ExpectedPolls(n == 0 ? ReportPolls - AnswerPolls - 1 : ReportPolls));
    if (unit.What == Unit::Kind::Silence && n == 0) reportsMissing_ = true;
    if (unit.What != Unit::Kind::Report) return;
    if (unit.Report && Reports(*unit.Report, command)) {
      reportsMissing_ = false;
      return;
    }
    HandOn(unit);
  }
}

bool SerialLink::HearOut() {
  while (ahead_) {
    const Unit unit = ReadUnit(0);
    if (unit.What != Unit::Kind::Report) return false;
    HandOn(unit);
  }
  return true;
}

bool SerialLink::RequestReply(std::uint8_t command, std::size_t expectedLength,
                              std::vector<std::uint8_t>& reply) {
  std::vector<std::uint8_t> bytes(16, Sync);
  bytes.push_back(command);
  for (int met = 1;; ++met) {
    reply.clear();
    Settle();
    // Bytes that came while the request went out cannot be its reply.
    bool duringSend = !Send(bytes);
    bool metReport = duringSend;
    int firstPolls = ExpectedPolls(AnswerPolls);
    for (int units = 0; units < MaxUnits; ++units) {
      reply.clear();
      if (ReadReply(command, expectedLength, firstPolls, duringSend, reply) == ReplyRead::Reply) {
        break;
      }
      duringSend = false;
      // A report in place of the reply; the reply, if the CP290 took the request, follows.
      metReport = true;
      firstPolls = AfterReportPolls;
    }
    if (reply.empty() && metReport && met < MaxReportsMet) continue;
    const bool whole =
        command == UploadCommand ? UploadReplyComplete(reply) : reply.size() == expectedLength;
    if (!whole) answerMayFollow_ = true;
    return reply.size() == expectedLength;
  }
}

namespace {

constexpr std::uint8_t ClockRequestCommand = 4;

// Whether the 6 bytes of a clock reply could be one: minute, hour and day bits in range.
bool PlausibleClockReply(const std::vector<std::uint8_t>& reply) {
  return reply.size() == 6 && reply[1] < 60 && reply[2] < 24 && reply[3] < 0x80;
}

}  // namespace

SerialLink::ReplyRead SerialLink::ReadReply(std::uint8_t command, std::size_t expectedLength,
                                            int firstPolls, bool duringSend,
                                            std::vector<std::uint8_t>& reply) {
  const int answerPolls = ExpectedPolls(AnswerPolls);
  std::uint8_t b = 0;
  if (!Next(firstPolls, b)) return ReplyRead::Reply;
  // Up to 32 leading 0xFF are synchronisation; a 33rd is the reply's first byte.
  for (int skipped = 0; b == Sync && skipped < MaxSkippedSync; ++skipped) {
    if (!Next(answerPolls, b)) return ReplyRead::Reply;
  }
  reply.push_back(b);
  // The reply's own bytes are still to come until it has its length (an upload's follows
  // from its slots); after that the gap ends it, and any further byte makes it too long.
  const auto owed = [&] {
    return command == UploadCommand ? !UploadReplyComplete(reply) : reply.size() < expectedLength;
  };
  const int insidePolls = ExpectedPolls(ReplyGapPolls);
  while (reply.size() < ReplyCapacity && Next(owed() ? insidePolls : ReplyGapPolls, b)) {
    if (reply.size() == 6 && b == Sync && DecodeReport(reply.data(), reply[5])) {
      // Six bytes that make a report and a new sync run: the next unit begins.
      ahead_ = b;
      break;
    }
    reply.push_back(b);
  }
  if (reply.size() != 6) return ReplyRead::Reply;
  // Six bytes that make a report: a report, unless a clock reply was asked for, they read
  // as a clock, began after the request had gone out and no sync run follows at once.
  const std::optional<PowerLineReport> report = DecodeReport(reply.data(), reply[5]);
  if (!report) return ReplyRead::Reply;
  if (command == ClockRequestCommand && expectedLength == 6 && !ahead_ && !duringSend &&
      PlausibleClockReply(reply)) {
    return ReplyRead::Reply;
  }
  if (otherReport_) otherReport_(*report);
  return ReplyRead::Report;
}

}  // namespace kestrel
