#pragma once
// How a log's LSNs run against the snapshot they follow. Our writer numbers every record one
// up from the one before, starting right after the snapshot's checkpoint (or at 1), so a log
// whose numbers jump, go back, or start past the checkpoint + 1 was changed by something else:
// damage to a frame's LSN, a snapshot replaced by an older one, or a log another writer made.
// The format itself neither requires the numbers to increase nor compares them, so this is
// reported, never refused: the records are replayed as the format says.
// Plain value; fed one LSN at a time in file order.

#include <cstdint>
#include <optional>
#include <string>

namespace ostrune {

class LsnOrder {
 public:
  explicit LsnOrder(uint64_t checkpoint) : checkpoint_(checkpoint) {}

  void see(uint64_t lsn);

  // Nothing when the numbers run as our writer writes them. Otherwise what is wrong, as a
  // clause to follow "the log ..." or a file name: "starts at LSN 5, but ... records 1 to 4
  // are in neither file" and/or "LSN 7 is followed by LSN 9 (2 places where the LSNs do not
  // run one up)". `has_snapshot` tells the two ways of missing the first records apart.
  std::optional<std::string> problem(bool has_snapshot) const;

  uint64_t checkpoint() const { return checkpoint_; }
  // The greatest LSN seen; 0 when none.
  uint64_t highest() const { return highest_; }

 private:
  uint64_t checkpoint_;
  std::optional<uint64_t> first_;
  uint64_t previous_ = 0;
  uint64_t highest_ = 0;
  uint64_t breaks_ = 0;
  uint64_t first_break_from_ = 0;
  uint64_t first_break_to_ = 0;
};

}  // namespace ostrune
