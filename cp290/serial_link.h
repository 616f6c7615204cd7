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
#include "platform/serial.h"
#include "platform/sound.h"

namespace kestrel {

class SerialLink : public Cp290Link {
 public:
  explicit SerialLink(platform::SerialPort& port) : port_(port) {}
  // Where the reports of other commands go that arrive while a direct command waits for
  // its own (by default they are passed over).
  void OnOtherReport(std::function<void(const PowerLineReport&)> sink) {
    otherReport_ = std::move(sink);
  }
  bool SendFrame(const Frame& frame) override;
  bool RequestReply(std::uint8_t command, std::size_t expectedLength,
                    std::vector<std::uint8_t>& reply) override;

 private:
  bool ReadAcknowledgement(const Frame& frame);
  void ReadReply(std::uint8_t command, std::size_t expectedLength,
                 std::vector<std::uint8_t>& reply);
  // Before each frame: reads off what is still coming in, until the line is quiet.
  void Settle();
  // Sends a frame's bytes; false (and the line settled) when an answer had begun to arrive
  // before the last byte went out, which cannot be this frame's.
  bool Send(const std::vector<std::uint8_t>& bytes);

  platform::SerialPort& port_;
  // Set when an attempt went unanswered or was answered wrongly: an answer to it may still
  // be on its way, so the next frame waits for a longer quiet before it goes out.
  bool answerMayFollow_ = false;
  // Set once a direct command's report failed to come within the long wait: the device
  // or the line does not report, and later direct commands of the run wait only for the
  // silence that ends any exchange.
  bool reportsMissing_ = false;
  std::function<void(const PowerLineReport&)> otherReport_;
};

}  // namespace kestrel
