/*
 * Runs a build function on its own thread, keeps its latest progress for a status line and gives
 * its result away once. Progress and result share one mutex, while an atomic flag tells a polling
 * thread that the result is stored. Both take() and the destructor join the worker, so whatever
 * the build function refers to must outlive the loader.
 */
#include "tessary-desktop/model_loader.h"

#include <cstdio>

namespace tessary::desktop {

ModelLoader::ModelLoader(std::string subject, Build build)
    : subject_(std::move(subject)), started_(std::chrono::steady_clock::now()) {
  step_.since = started_;
  worker_ = std::thread([this, build = std::move(build)] {
    // Runs without the lock, so step() and status() can answer during a long build.
    auto result = build(
        [this](std::string what, int step, int steps) { report(std::move(what), step, steps); });
    {
      std::lock_guard lock(mutex_);
      result_.emplace(std::move(result));
    }
    // Set after the result is stored, so whoever sees true finds it there.
    done_.store(true, std::memory_order_release);
  });
}

ModelLoader::~ModelLoader() {
  if (worker_.joinable()) worker_.join();
}

void ModelLoader::report(std::string what, int step, int steps) {
  std::lock_guard lock(mutex_);
  step_ = LoadStep{std::move(what), step, steps, std::chrono::steady_clock::now()};
}

LoadStep ModelLoader::step() const {
  std::lock_guard lock(mutex_);
  return step_;
}

std::string ModelLoader::status(std::chrono::steady_clock::time_point now) const {
  const LoadStep s = step();
  std::string line = "Loading " + subject_;
  if (!s.what.empty()) line += ": " + s.what;
  if (s.steps > 0) {
    line += " \u00b7 step " + std::to_string(s.step) + " of " + std::to_string(s.steps);
  }
  const double seconds = std::chrono::duration<double>(now - started_).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, " \u00b7 %.1f s", seconds < 0 ? 0.0 : seconds);
  return line + elapsed;
}

tessary::base::Result<std::unique_ptr<Workstation>> ModelLoader::take() {
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(mutex_);
  if (!result_) return tessary::base::fail("the model was already taken");
  tessary::base::Result<std::unique_ptr<Workstation>> out = std::move(*result_);
  // An optional that was moved from still holds a value; without the reset a second take() would
  // return an emptied result.
  result_.reset();
  return out;
}

}  // namespace tessary::desktop
