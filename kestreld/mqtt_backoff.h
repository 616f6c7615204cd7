// The wait before each new attempt to reach the broker: 1 s after the first failure, twice
// as long after each further one, never more than 60 s; back to 1 s once a connection holds.
#pragma once

namespace kestrel::hub {

class Backoff {
 public:
  explicit Backoff(int firstMs = 1000, int maxMs = 60000)
      : firstMs_(firstMs), maxMs_(maxMs), nextMs_(firstMs) {}
  // The wait before the next attempt; each call doubles the one after.
  int Next() {
    const int wait = nextMs_;
    nextMs_ = nextMs_ >= maxMs_ / 2 ? maxMs_ : nextMs_ * 2;
    return wait;
  }
  void Reset() { nextMs_ = firstMs_; }

 private:
  int firstMs_;
  int maxMs_;
  int nextMs_;
};

}  // namespace kestrel::hub
