// The hub's serial line: a thread of its own that owns the port, performs each exchange it
// is handed exactly as a program's own SerialLink would, and reads the CP290's reports in
// between. The hub's main loop stays free for its clients meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cp290/frames.h"
#include "cp290/report.h"
#include "cp290/serial_link.h"
#include "platform/serial.h"

namespace kestrel::hub {

struct LineJob {
  enum class Kind { Frame, Request, Direct };
  Kind What = Kind::Frame;
  std::uint64_t Session = 0;  // a fresh SerialLink for each session, as each run has its own
  Frame Content;              // Frame, Direct
  std::uint8_t Command = 0;   // Request
  std::size_t Expected = 0;   // Request
};

struct LineResult {
  enum class Kind { Done, Report, Garbage, Opening, DeviceUp, DeviceDown };
  Kind What = Kind::Done;
  bool Ok = false;                  // Done
  std::vector<std::uint8_t> Reply;  // Done of a Request; the upload of DeviceUp
  PowerLineReport Report;           // Report
  long GarbageBytes = 0;            // Garbage
  int ExitCode = 0;                 // DeviceDown: the exit code of a port that cannot be opened
  std::string Message;              // DeviceDown, DeviceUp
};

class Line {
 public:
  // `retryMs`: how long the line waits between attempts to open a port that is gone.
  Line(std::string device, int retryMs);
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line();

  void Start();
  // Ends the thread once the exchange it is doing (if any) is done.
  void Stop();
  // Hands over one exchange; its Done comes back through Results().
  void Submit(LineJob job);
  // Readable when results wait.
  int ResultFd() const { return resultFd_; }
  std::vector<LineResult> Results();

 private:
  void Run();
  void Post(LineResult result);
  bool OpenPort();
  void Execute(const LineJob& job);
  void Drain();
  void PostGarbage();
  void GoneAway(const std::string& why);
  bool Gone();

  std::string device_;
  int retryMs_;
  platform::SerialPort port_;
  ReportDecoder decoder_;
  std::unique_ptr<SerialLink> link_;     // the session's
  std::unique_ptr<SerialLink> ownLink_;  // the hub's own direct commands
  std::uint64_t linkSession_ = 0;
  bool open_ = false;
  bool everOpen_ = false;
  std::string lastFailure_;

  std::mutex mutex_;
  std::deque<LineJob> jobs_;
  std::vector<LineResult> results_;
  bool stop_ = false;
  int wakeFd_ = -1;    // jobs and the stop for the line thread
  int resultFd_ = -1;  // results for the main loop
  std::thread thread_;
};

}  // namespace kestrel::hub
