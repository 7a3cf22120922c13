/*
 * Sends each warning to one replaceable function object kept in a function-local static. Calling
 * the sink and swapping it take the same mutex, so a sink is not replaced while it runs.
 */
#include "tessary-base/warning.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace tessary::base {
namespace {

void to_standard_error(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fputs(text.c_str(), stderr);
}

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

WarningSink& current_sink() {
  static WarningSink sink = to_standard_error;
  return sink;
}

}  // namespace

void warn(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  current_sink()(line);
}

ScopedWarningSink::ScopedWarningSink(WarningSink sink) {
  std::lock_guard lock(sink_mutex());
  // The old sink moves into the guard, from where the destructor puts it back.
  previous_ = std::exchange(current_sink(), std::move(sink));
}

ScopedWarningSink::~ScopedWarningSink() {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(previous_);
}

// lines_ is declared before guard_, so it exists before the sink can be called and outlives the
// sink's installation. Swapping the two members would break both.
CollectedWarnings::CollectedWarnings()
    : guard_([this](std::string_view line) { lines_.emplace_back(line); }) {}

std::string CollectedWarnings::text() const {
  std::string out;
  for (const std::string& line : lines_) out += line + "\n";
  return out;
}

}  // namespace tessary::base
