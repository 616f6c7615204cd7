// Times one acknowledged download exchange at the protocol's real timing against a peer on
// a pseudo-terminal that acknowledges at once, and compares it with the waits the protocol
// itself prescribes: a 10 ms pause before each byte of the frame and the 201 polls of 4 ms
// of silence that must follow the status byte. Exits 1 when the two differ by more than 5%.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cp290/frames.h"
#include "cp290/pty_peer.h"
#include "cp290/serial_link.h"
#include "platform/serial.h"

int main() {
  using namespace kestrel;
  setenv("KESTREL_DELAY_SCALE", "1", 1);

  testing_support::PtyPeer peer;
  peer.Start([](const testing_support::Bytes&, int) {
    return std::vector<testing_support::PeerAction>{{0, testing_support::Ack(0)}};
  });
  platform::SerialPort port;
  port.Open(peer.Device());
  SerialLink link(port);

  const TimerEvent event = TimerEvent::FromBytes({0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02});
  const Frame frame = DownloadFrame(0, event);
  const std::size_t frameBytes = FrameBytes(frame).size();

  const auto start = std::chrono::steady_clock::now();
  const bool acknowledged = link.SendFrame(frame);
  const double measured =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  port.Close();
  peer.Stop();

  const double protocol = static_cast<double>(frameBytes) * 10.0 + 201 * 4.0;
  const double ratio = measured / protocol;
  std::printf(
      "download exchange: %s, measured %.1f ms, protocol waits %.1f ms (%zu x 10 ms + 201 x 4 ms), "
      "ratio %.3f\n",
      acknowledged ? "acknowledged" : "NOT acknowledged", measured, protocol, frameBytes, ratio);
  return acknowledged && ratio >= 0.95 && ratio <= 1.05 ? 0 : 1;
}
