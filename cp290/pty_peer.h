// For tests and the benchmark: a scripted CP290 on the master side of a pseudo-terminal.
// It splits what the link sends into frames (a run of 0xFF, the command byte and the
// command's fixed number of bytes), logs each frame and answers it as a responder says.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kestrel::testing_support {

using Bytes = std::vector<std::uint8_t>;

// Bytes written `DelayMs` (real milliseconds) after the previous action.
struct PeerAction {
  double DelayMs = 0;
  testing_support::Bytes Bytes;
};

// Called with each whole frame (sync run included) and its index from 0.
using Responder = std::function<std::vector<PeerAction>(const Bytes& frame, int index)>;

inline Bytes SyncRun(std::size_t count = 16) {
  return Bytes(count, 0xFF);
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// A plain acknowledgement: six 0xFF and the status.
inline Bytes Ack(std::uint8_t status = 1) {
  return Concat({SyncRun(6), {status}});
}

class PtyPeer {
 public:
  PtyPeer() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    device_ = name;
    // Raw from the start, so nothing is echoed back before the port is set up.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;
  ~PtyPeer() {
    Stop();
    close(master_);
    close(slave_);
  }

  const std::string& Device() const { return device_; }

  void Start(Responder responder) {
    responder_ = std::move(responder);
    thread_ = std::thread([this] { Loop(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Writes bytes as if the device sent them of its own accord.
  void Send(const Bytes& bytes) const { WriteAll(bytes); }

  std::vector<Bytes> Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  // Bytes that follow the command byte: data and checksum.
  static std::size_t TailLength(std::uint8_t command) {
    switch (command) {
      case 0:
        return 1;
      case 1:
        return 5;
      case 2:
        return 4;
      case 3:
        return 11;
      default:
        return 0;
    }
  }

  void WriteAll(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  void Loop() {
    Bytes current;
    bool inTail = false;
    std::size_t tailLeft = 0;
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 5) <= 0) continue;
      std::uint8_t buffer[512];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t b = buffer[i];
        current.push_back(b);
        if (!inTail) {
          if (b == 0xFF) continue;
          tailLeft = TailLength(b);
          inTail = true;
        } else {
          --tailLeft;
        }
        if (tailLeft == 0) {
          Finish(current);
          current.clear();
          inTail = false;
        }
      }
    }
  }

  void Finish(const Bytes& frame) {
    int index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = static_cast<int>(frames_.size());
      frames_.push_back(frame);
    }
    if (!responder_) return;
    for (const PeerAction& action : responder_(frame, index)) {
      if (action.DelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(action.DelayMs));
      }
      WriteAll(action.Bytes);
    }
  }

  int master_ = -1;
  int slave_ = -1;  // kept open so that the pseudo-terminal never hangs up
  std::string device_;
  Responder responder_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Bytes> frames_;
};

}  // namespace kestrel::testing_support
