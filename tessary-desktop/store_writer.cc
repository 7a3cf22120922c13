/*
 * Carries one write at a time from the window to a worker: submit() fills next_, run() marks it
 * writing_ and then stores done_, and take() empties that. These changes happen under mutex_, so
 * submit() refuses a second write until the first outcome is taken.
 */
#include "tessary-desktop/store_writer.h"

#include <utility>

namespace tessary::desktop {

StoreWriter::StoreWriter(Write write, std::function<void()> wake)
    : write_(std::move(write)), wake_(std::move(wake)) {
  worker_ = std::thread([this] { run(); });
}

StoreWriter::~StoreWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  queued_.notify_all();
  worker_.join();
}

bool StoreWriter::submit(WriteRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (next_ || writing_ || done_) return false;
    next_ = std::move(request);
  }
  queued_.notify_all();
  return true;
}

bool StoreWriter::busy() {
  std::lock_guard lock(mutex_);
  return next_ || writing_ || done_;
}

std::optional<WriteOutcome> StoreWriter::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, std::nullopt);
}

void StoreWriter::run() {
  for (;;) {
    WriteRequest request;
    {
      std::unique_lock lock(mutex_);
      // A queued write is made even when the window closes meanwhile: the user saw it saved.
      queued_.wait(lock, [this] { return stop_ || next_; });
      if (!next_) return;
      request = std::move(*next_);
      // A moved-from optional still holds a value, so without the reset the loop would run the
      // same request again.
      next_.reset();
      writing_ = true;
    }
    // Runs unlocked, so busy() and submit() answer at once during a slow write.
    tessary::base::Result<std::string> written = write_(request);
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
      done_ = WriteOutcome{std::move(request), std::move(written)};
    }
    // Called after the lock is released, since a wake that called take() would otherwise deadlock.
    if (wake_) wake_();
  }
}

}  // namespace tessary::desktop
