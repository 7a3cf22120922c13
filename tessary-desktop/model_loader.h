#pragma once
// Builds the workstation's model on a worker thread, so that the window can show its first
// frame at once and say what is being loaded while a large store is read. The worker reports
// each step as it starts; the window thread reads the latest report and, once the worker is
// done, takes the model over. Nothing of the model is touched by the window thread before
// take() has joined the worker, so the handover needs no further locking.
//
// Thread-safe: status() and done() may be called from any thread while the worker runs;
// take() from one thread, once.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tessary-base/error.h"
#include "tessary-desktop/workstation.h"

namespace tessary::desktop {

// What the worker says about its progress: the current step's description and its number.
struct LoadStep {
  std::string what;  // such as "reading the store's log (412 MB)"
  int step = 0;      // 1-based; 0 before the first report
  int steps = 0;
  std::chrono::steady_clock::time_point since;  // when the step began
};

class ModelLoader {
 public:
  // Called by the build function at the start of each step.
  using Report = std::function<void(std::string what, int step, int steps)>;
  using Build = std::function<tessary::base::Result<std::unique_ptr<Workstation>>(const Report&)>;

  // `subject` names what is loaded ("the seed corpus", a store path) for the status line.
  // Starts the worker at once.
  ModelLoader(std::string subject, Build build);
  // Waits for the worker.
  ~ModelLoader();
  ModelLoader(const ModelLoader&) = delete;
  ModelLoader& operator=(const ModelLoader&) = delete;

  bool done() const { return done_.load(std::memory_order_acquire); }
  LoadStep step() const;
  // "Loading <subject>: <what> · step <n> of <steps> · <seconds> s", the line the window
  // shows while the worker runs.
  std::string status(std::chrono::steady_clock::time_point now) const;
  // Blocks until the worker is done, then hands over its result. Only the first call has one;
  // later calls get an error.
  tessary::base::Result<std::unique_ptr<Workstation>> take();

 private:
  void report(std::string what, int step, int steps);

  const std::string subject_;
  const std::chrono::steady_clock::time_point started_;
  mutable std::mutex mutex_;
  LoadStep step_;                                                              // guarded by mutex_
  std::optional<tessary::base::Result<std::unique_ptr<Workstation>>> result_;  // set by the worker
  std::atomic<bool> done_{false};
  std::thread worker_;  // last: started once everything above exists
};

}  // namespace tessary::desktop
