/*
 * Keeps an error as a chain of messages, outermost first, and renders it on one line or as a list
 * of causes. The constructor stores the first message, which debug_string() relies on when it
 * reads the front.
 */
#include "tessary-base/error.h"

#include <cstring>

namespace tessary::base {

Error::Error(std::string message, ErrorKind kind) : kind_(kind) {
  chain_.push_back(std::move(message));
}

Error Error::from_errno(int err) {
  // Rust-like rendering of an OS error: the text, then the raw code.
  return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")",
               ErrorKind::Io);
}

Error Error::context(std::string outer) && {
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

std::string Error::debug_string() const {
  std::string out = chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  // A single cause stands without a number; three messages give causes 0 and 1.
  const bool numbered = chain_.size() > 2;
  for (size_t i = 1; i < chain_.size(); ++i) {
    out += "\n    ";
    if (numbered) out += std::to_string(i - 1) + ": ";
    out += chain_[i];
  }
  return out;
}

std::string Error::to_string() const {
  std::string out;
  for (const auto& m : chain_) {
    // Tests the text so far, so empty leading messages add no separator.
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace tessary::base
