/*
 * Draws a single status line on standard error and redraws it in place. update() drops calls that
 * come too soon after the last drawing, draw() prints what progress_line builds, and finish()
 * erases it. The drawn_ flag ties them together: it lets the first update through at once and
 * makes finish() harmless to repeat.
 */
#include "tessary-cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tessary::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kBarWidth = 30;

}  // namespace

std::string progress_line(const std::string& label, uint64_t done, std::optional<uint64_t> total,
                          uint64_t count, size_t width) {
  std::string line = label;
  if (total && *total > 0) {
    const uint64_t capped = std::min(done, *total);
    // Capping `done` keeps `filled` within `width`, so the unsigned subtraction below cannot wrap.
    // The fraction is cut off: 42 of 100 at width 30 gives 12.6, drawn as 12.
    const size_t filled =
        static_cast<size_t>(static_cast<double>(capped) / static_cast<double>(*total) * width);
    const int percent =
        static_cast<int>(static_cast<double>(capped) * 100.0 / static_cast<double>(*total));
    line += " [" + std::string(filled, '#') + std::string(width - filled, ' ') + "] ";
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%%", percent);
    line += pct;
  }
  line += "  " + std::to_string(count);
  return line;
}

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled) {}

ProgressBar::~ProgressBar() {
  // Clears the line even when the caller leaves early without calling finish().
  finish();
}

bool ProgressBar::stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

void ProgressBar::update(uint64_t done, std::optional<uint64_t> total, uint64_t count) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < kRedrawInterval) return;
  last_ = now;
  draw(done, total, count);
}

void ProgressBar::draw(uint64_t done, std::optional<uint64_t> total, uint64_t count) {
  // "\033[K" erases what a longer earlier line left behind.
  std::fprintf(stderr, "\r%s\033[K", progress_line(label_, done, total, count, kBarWidth).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!enabled_ || !drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace tessary::cli
