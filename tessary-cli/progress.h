#pragma once
// A one-line progress bar on standard error, drawn only when standard error is a terminal
// so that logs and pipes never receive carriage returns. Redraws are limited to about ten a
// second; finish() clears the line so that what is printed next starts clean.
//
// Not thread-safe; one bar at a time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tessary::cli {

class ProgressBar {
 public:
  // `enabled` false draws nothing; see stderr_is_terminal().
  ProgressBar(std::string label, bool enabled);
  ~ProgressBar();

  // `done` out of `total` units (bytes, records) with `count` items so far. Without a total
  // only the count is shown.
  void update(uint64_t done, std::optional<uint64_t> total, uint64_t count);
  void finish();

  static bool stderr_is_terminal();

 private:
  void draw(uint64_t done, std::optional<uint64_t> total, uint64_t count);

  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// The text of one bar, without the carriage return: "label [#####     ]  42%  1234".
std::string progress_line(const std::string& label, uint64_t done, std::optional<uint64_t> total,
                          uint64_t count, size_t width);

}  // namespace tessary::cli
