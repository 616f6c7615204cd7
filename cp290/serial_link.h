// The CP290 link over a serial port: frames, acknowledgements and replies.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cp290/frames.h"
#include "cp290/report.h"
#include "platform/pacer.h"
#include "platform/serial.h"

namespace kestrel {

// What the CP290 sends, read one unit at a time: an acknowledgement is a run of 0xFF, the
// status byte and then silence (or the next unit's 0xFF); a report is a run of 0xFF, its
// status and at once the rest of its bytes with their checksum. Reports of other commands
// (timer events, the front buttons) may come at any time and are handed on wherever they
// are met. While the CP290 reports it takes no frame: a frame that met a report is sent
// again once the report has ended, and one that is known to be carried out (its
// acknowledgement, or a direct command's own report) never is.
class SerialLink : public Cp290Link {
 public:
  explicit SerialLink(platform::SerialPort& port) : port_(port) {}
  // Where the reports of other commands go (by default they are passed over).
  void OnOtherReport(std::function<void(const PowerLineReport&)> sink) {
    otherReport_ = std::move(sink);
  }
  bool SendFrame(const Frame& frame) override;
  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& reply) override;

 private:
  struct Unit {
    enum class Kind { Silence, Acknowledgement, Report, Garbage };
    Kind What = Kind::Silence;
    std::uint8_t Status = 0;
    // A report's decoding; none for a report whose checksum holds over a function that
    // the CP290 does not send (read whole, handed on to nobody).
    std::optional<PowerLineReport> Report;
  };
  enum class Outcome { CarriedOut, NotCarriedOut, MetReport };

  // The next byte: one read ahead first, else one from the port within `polls`.
  bool Next(int polls, std::uint8_t& b);
  // Reads one unit whose first byte comes within `firstPolls`.
  Unit ReadUnit(int firstPolls);
  Outcome ReadAcknowledgement(const std::optional<DirectCommand>& direct, bool metReport);
  // After a direct command's good status: its own report, reports of others handed on.
  void AwaitOwnReport(const DirectCommand& command);
  // Reads what follows an acknowledgement until the silence that ends the exchange;
  // false when it was anything but reports.
  bool HearOut();
  void HandOn(const Unit& unit);
  // Reads whatever the device still sends until a wait of `polls` passes in silence,
  // handing on the reports among it; returns how many bytes came.
  int DrainUntilSilent(int polls);
  // Feeds bytes that came between exchanges to the report reader.
  void Between(std::uint8_t byte);
  // Before each frame: reads off what came in meanwhile (handing on its reports) and waits
  // out a report in progress, so the frame does not go out into it.
  void Settle();
  // Sends a frame's bytes; false when bytes had begun to arrive before the last one went
  // out (the CP290 was reporting).
  bool Send(const std::vector<std::uint8_t>& bytes);
  enum class ReplyRead { Reply, Report };
  ReplyRead ReadReply(std::uint8_t command, std::size_t expectedLength, int firstPolls,
                      bool duringSend, std::vector<std::uint8_t>& reply);

  platform::SerialPort& port_;
  std::optional<std::uint8_t> ahead_;
  ReportDecoder between_;
  // Set when an attempt went unanswered or was answered wrongly: an answer to it may still
  // be on its way, so the next frame waits for a longer quiet before it goes out.
  bool answerMayFollow_ = false;
  // Set once a direct command's report failed to come within its wait: the device or the
  // line does not report, and later direct commands of the run wait only for the silence
  // that ends any exchange.
  bool reportsMissing_ = false;
  std::function<void(const PowerLineReport&)> otherReport_;
};

}  // namespace kestrel
