// A serial device set up for the CP290: raw 600 baud 8N1, no flow control, exclusive.
#pragma once

#include <cstdint>
#include <string>

#include <ctime>

#include <termios.h>

namespace kestrel::platform {

// Why `device` cannot be used as a port before anything opens it: "" when it exists, else
// the system's reason ("No such file or directory").
std::string DeviceProblem(const std::string& device);

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();  // closes (restoring the saved settings) when still open

  // Opens, locks (an exclusive flock, besides TIOCEXCL) and sets up the device; failures
  // throw RunEnd (one line naming the device and the reason, the exit code of a failed file
  // operation). A device another program holds ends the run at once: "busy", the holder
  // named when it can be found, exit code Exit::SerialPortBusy.
  void Open(const std::string& device);
  bool IsOpen() const { return fd_ >= 0; }
  // The 10 ms pause, a wait while the output queue is not empty (at most 256 pauses), then
  // the write. DTR and RTS on. Returns false when, at the moment of the write, bytes had come
  // in that nobody read: they began to arrive before this byte went out, so they cannot
  // answer it.
  bool SendByte(std::uint8_t byte);
  // Waits at most (polls + 1) x 4 ms for one byte (DTR on, RTS off); false and byte = 6
  // when none came.
  bool ReceiveByte(int polls, std::uint8_t& byte);
  // Throws away bytes that arrived and were not read; returns how many there were.
  int DiscardInput();
  // Restores the saved settings, clears the exclusive mode and closes.
  void Close();
  // For a program that waits on the line with poll() (the hub): the descriptor, -1 when
  // closed.
  int Fd() const { return fd_; }
  // Reads what has arrived, without waiting; `gone` is set when the device has gone away
  // (EIO, ENODEV, a hang-up: a USB adapter unplugged, a simulator that ended).
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t size, bool& gone);

 private:
  // DTR and RTS: `on` set, `off` cleared, when the device has them and they differ.
  void SetLines(int on, int off);

  int fd_ = -1;
  termios saved_{};
  std::string device_;
  bool modemLines_ = false;
  int lines_ = -1;  // the lines last set on
  // While a frame goes out: when the last byte was due, for the next byte's deadline.
  bool sending_ = false;
  timespec nextDue_{};
};

}  // namespace kestrel::platform
