#pragma once
// The log payload of a node or an edge insert, built back to front: the fields after the id
// first (so that the graph can take the property bytes over before the id is known), then the
// variant index and the leading numbers. The database handle and the log appender both write
// their inserts through it, so the two put the same bytes in the log.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/record_codec.h"
#include "ostrune/value.h"

namespace ostrune {

class PrefixedRecord {
 public:
  static constexpr size_t kRoom = 1 + 3 * 9;  // variant index and up to three 64-bit varints

  PrefixedRecord() : tail(room()) {}

  // This thread's record, emptied: the buffers keep their capacity from one write to the
  // next, so encoding a record allocates nothing.
  static PrefixedRecord& scratch() {
    thread_local PrefixedRecord record;
    record.prefix.bytes().clear();
    record.tail.bytes().resize(kRoom);
    return record;
  }

  // The whole payload, the prefix moved in front of the tail.
  std::span<const uint8_t> finish() {
    std::vector<uint8_t>& bytes = tail.bytes();
    const std::vector<uint8_t>& head = prefix.bytes();
    size_t start = kRoom - head.size();
    std::copy(head.begin(), head.end(), bytes.begin() + static_cast<long>(start));
    return std::span<const uint8_t>(bytes).subspan(start);
  }

  Encoder prefix;
  Encoder tail;

 private:
  static std::vector<uint8_t> room() {
    std::vector<uint8_t> bytes;
    bytes.reserve(512);  // most records fit without growing
    bytes.resize(kRoom);
    return bytes;
  }
};

// Refuses a write whose record the log's decoder would not read back (check_storable): such
// a record would end the readable log at the next opening. Checked before anything changes.
inline Status check_insert(const char* what, std::string_view label, const Props& props) {
  auto context = [&] {
    return std::string("refusing to write ") + what + " the store could not read back";
  };
  TRY(with_context(check_storable_text("label", label), context));
  TRY(with_context(check_storable(props), context));
  return {};
}

}  // namespace ostrune
