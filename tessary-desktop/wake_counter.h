#pragma once
// Counts the wake-ups a store follower sends, as the window's wake-up descriptor does, for
// tests and benchmarks that wait for what the follower made without a window.
//
// Thread-safe: notify() from any thread, the waits from one.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessary::desktop {

class WakeCounter {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    cv_.notify_all();
  }
  // Waits for a wake-up after the last one seen; false at the deadline.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [&] { return count_ > seen_; })) return false;
    seen_ = count_;
    return true;
  }
  bool wait(std::chrono::steady_clock::duration limit) {
    return wait_until(std::chrono::steady_clock::now() + limit);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned count_ = 0, seen_ = 0;
};

}  // namespace tessary::desktop
