#include "kestreld/line.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "cp290/upload.h"
#include "platform/result.h"
#include "platform/run_end.h"

namespace kestrel::hub {

namespace {

// The silence that ends a report cut short: some twelve byte times at 600 baud. It keeps
// this length at the small delay scales of tests too: there a busy machine could otherwise
// cut a report that is still coming into garbage.
constexpr int ReportGapMs = 200;

void Signal(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void Clear(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

}  // namespace

Line::Line(std::string device, int retryMs) : device_(std::move(device)), retryMs_(retryMs) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  resultFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Line::~Line() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (resultFd_ >= 0) ::close(resultFd_);
}

void Line::Start() {
  thread_ = std::thread([this] { Run(); });
}

void Line::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  Signal(wakeFd_);
  if (thread_.joinable()) thread_.join();
}

void Line::Submit(LineJob job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  Signal(wakeFd_);
}

std::vector<LineResult> Line::Results() {
  Clear(resultFd_);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LineResult> results;
  results.swap(results_);
  return results;
}

void Line::Post(LineResult result) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(result));
  }
  Signal(resultFd_);
}

bool Line::OpenPort() {
  if (const Result<> opened = Attempt([&] { port_.Open(device_); }); !opened) {
    const Error& failure = opened.Failure();
    // Said once per kind of failure, not at every retry.
    if (failure.Message != lastFailure_ || everOpen_) {
      LineResult down;
      down.What = LineResult::Kind::DeviceDown;
      down.ExitCode = failure.Code;
      down.Message = failure.Message;
      Post(down);
    }
    everOpen_ = false;
    lastFailure_ = failure.Message;
    return false;
  }
  open_ = true;
  everOpen_ = true;
  lastFailure_.clear();
  // Opened: the runs that come while the CP290's events are read wait for them.
  LineResult opening;
  opening.What = LineResult::Kind::Opening;
  Post(opening);
  link_.reset();
  ownLink_.reset();
  decoder_ = ReportDecoder{};
  // What the CP290 holds, so that reports of its own events can be told from its buttons.
  SerialLink probe(port_);
  LineResult up;
  up.What = LineResult::Kind::DeviceUp;
  up.Message = device_;
  up.Ok = probe.RequestReply(UploadCommand, 0, up.Reply);
  if (Gone()) {
    GoneAway("the device went away");
    return false;
  }
  Post(up);
  return true;
}

bool Line::Gone() {
  pollfd p{port_.Fd(), POLLIN, 0};
  if (p.fd < 0) return true;
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
  // A hang-up with bytes still to read is read first.
  if (p.revents & POLLIN) return false;
  return true;
}

void Line::GoneAway(const std::string& why) {
  port_.Close();
  open_ = false;
  link_.reset();
  ownLink_.reset();
  LineResult down;
  down.What = LineResult::Kind::DeviceDown;
  down.ExitCode = Exit::FileNotFound;
  down.Message =
      "The CP290's port " + device_ + " is gone (" + why + "); kestreld is waiting for it";
  lastFailure_ = down.Message;
  everOpen_ = false;
  Post(down);
}

void Line::PostGarbage() {
  if (const long garbage = decoder_.TakeGarbage(); garbage > 0) {
    LineResult r;
    r.What = LineResult::Kind::Garbage;
    r.GarbageBytes = garbage;
    Post(r);
  }
}

// Reads what arrived without waiting and hands the reports on.
void Line::Drain() {
  std::uint8_t buffer[256];
  for (;;) {
    bool gone = false;
    const std::size_t n = port_.ReadAvailable(buffer, sizeof buffer, gone);
    for (std::size_t i = 0; i < n; ++i) {
      if (auto report = decoder_.Feed(buffer[i])) {
        LineResult r;
        r.What = LineResult::Kind::Report;
        r.Report = *report;
        Post(r);
      }
    }
    PostGarbage();
    if (gone && n == 0) {
      GoneAway(std::strerror(EIO));
      return;
    }
    if (n < sizeof buffer) return;
  }
}

void Line::Execute(const LineJob& job) {
  LineResult done;
  done.What = LineResult::Kind::Done;
  if (!open_) {
    Post(done);
    return;
  }
  Drain();
  if (!open_) {
    Post(done);
    return;
  }
  // A report that has begun is read to its end first: the CP290 takes no frame while it
  // reports. One cut short by silence is garbage, not a report.
  while (open_ && decoder_.InReport()) {
    pollfd p{port_.Fd(), POLLIN, 0};
    if (::poll(&p, 1, ReportGapMs) <= 0) break;
    Drain();
  }
  if (!open_) {
    Post(done);
    return;
  }
  decoder_.Silence();
  PostGarbage();
  // Each session has a link of its own, as each run has; the hub's own direct commands
  // share one, so that it learns once whether the device reports.
  std::unique_ptr<SerialLink>& link = job.What == LineJob::Kind::Direct ? ownLink_ : link_;
  if (link == nullptr || (&link == &link_ && linkSession_ != job.Session)) {
    link = std::make_unique<SerialLink>(port_);
    if (&link == &link_) linkSession_ = job.Session;
    link->OnOtherReport([this](const PowerLineReport& report) {
      LineResult r;
      r.What = LineResult::Kind::Report;
      r.Report = report;
      Post(r);
    });
  }
  switch (job.What) {
    case LineJob::Kind::Frame:
      done.Ok = link->SendFrame(job.Content);
      break;
    case LineJob::Kind::Request:
      done.Ok = link->RequestReply(job.Command, job.Expected, done.Reply);
      break;
    case LineJob::Kind::Direct:
      // The hub's own direct command: repeated while unacknowledged, as a run repeats it.
      for (int attempt = 0; attempt < FrameAttempts && !done.Ok; ++attempt) {
        done.Ok = link->SendFrame(job.Content);
        if (Gone()) break;
      }
      break;
  }
  const bool gone = Gone();
  Post(done);
  if (gone) GoneAway(std::strerror(EIO));
}

void Line::Run() {
  for (;;) {
    std::optional<LineJob> job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    if (!open_ && !job) {
      if (OpenPort()) continue;
    }
    if (job) {
      Execute(*job);
      continue;
    }
    // Waiting: for the CP290's reports, for a job, or (without a port) for the next try.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {open_ ? port_.Fd() : -1, POLLIN, 0}};
    int timeout = -1;
    if (!open_) {
      timeout = retryMs_;
    } else if (decoder_.Pending()) {
      timeout = ReportGapMs;
    }
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (fds[0].revents & POLLIN) Clear(wakeFd_);
    if (!open_) continue;
    if (ready == 0 && decoder_.Pending()) {
      decoder_.Silence();
      PostGarbage();
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) Drain();
  }
  port_.Close();
}

}  // namespace kestrel::hub
