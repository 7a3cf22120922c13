#include "ostrune/lsn_order.h"

#include <algorithm>

namespace ostrune {

void LsnOrder::see(uint64_t lsn) {
  if (!first_) {
    first_ = lsn;
  } else if (lsn != previous_ + 1) {
    if (breaks_ == 0) {
      first_break_from_ = previous_;
      first_break_to_ = lsn;
    }
    ++breaks_;
  }
  previous_ = lsn;
  highest_ = std::max(highest_, lsn);
}

std::optional<std::string> LsnOrder::problem(bool has_snapshot) const {
  std::string out;
  // A log that begins at or below the checkpoint carries records the snapshot holds too (a
  // checkpoint stopped before it emptied the log); one that begins above it must begin right
  // after it.
  if (first_ && *first_ > checkpoint_ + 1) {
    out = "starts at LSN " + std::to_string(*first_);
    out += has_snapshot ? ", but the snapshot holds records only up to LSN " +
                              std::to_string(checkpoint_) + ": records "
                        : " with no snapshot to hold the records before it: records ";
    out += std::to_string(checkpoint_ + 1) + " to " + std::to_string(*first_ - 1) +
           " are in neither file";
  }
  if (breaks_ > 0) {
    if (!out.empty()) out += "; ";
    out += "LSN " + std::to_string(first_break_from_) + " is followed by LSN " +
           std::to_string(first_break_to_) + " (" + std::to_string(breaks_) +
           (breaks_ == 1 ? " place" : " places") + " where the LSNs do not run one up)";
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace ostrune
