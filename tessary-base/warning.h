#pragma once
// Warnings: what a library found and dealt with without failing (a damaged log cut at the
// damage, its bytes kept in a side file), told to whoever runs it. Every warning goes to one
// process-wide sink; the default one writes each as a line on standard error. A front-end
// that has somewhere better to show them (the window's banner) or a test that reads them
// installs its own with ScopedWarningSink.
//
// Thread-safe: warnings may come from any thread; the sink is called under one mutex, so it
// sees them one at a time, and must not warn itself.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::base {

// Receives one warning: a single line of text, without its line feed.
using WarningSink = std::function<void(std::string_view line)>;

// Hands `line` (one line, no line feed) to the current sink.
void warn(std::string_view line);

// Makes `sink` the current sink for as long as this lives, then brings back the one before.
// Guards nest like a stack and must be dropped in reverse order of their making.
class ScopedWarningSink {
 public:
  explicit ScopedWarningSink(WarningSink sink);
  ~ScopedWarningSink();
  ScopedWarningSink(const ScopedWarningSink&) = delete;
  ScopedWarningSink& operator=(const ScopedWarningSink&) = delete;

 private:
  WarningSink previous_;
};

// A sink that keeps every warning it is given, in order, for a test to read.
class CollectedWarnings {
 public:
  CollectedWarnings();
  const std::vector<std::string>& lines() const { return lines_; }
  // The lines joined, each with its line feed: what the default sink would have printed.
  std::string text() const;

 private:
  std::vector<std::string> lines_;
  ScopedWarningSink guard_;
};

}  // namespace tessary::base
