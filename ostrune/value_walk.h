#pragma once
// Walks one encoded Value with an explicit stack, so that Lists nested to any depth the buffer
// holds are read without deep recursion (a hostile or foreign record cannot exhaust the stack).
// `scalar(d, kind)` reads one value of any kind but List, false when it does not decode; a
// List's element count is read here. Returns false when the value does not decode.

#include <cstdint>
#include <variant>
#include <vector>

#include "ostrune/record_codec.h"
#include "ostrune/value.h"

namespace ostrune {

template <class Scalar>
bool walk_value(Decoder& d, Scalar&& scalar) {
  std::vector<uint64_t> open;  // elements still to read of each List entered
  for (;;) {
    uint32_t kind = 0;
    if (!d.get_variant_index(kind, std::variant_size_v<Value::Payload>)) return false;
    if (static_cast<Value::Kind>(kind) == Value::Kind::List) {
      uint64_t n = 0;
      // Every element takes at least a byte.
      if (!d.get_count(n) || n > d.remaining()) return false;
      if (n > 0) {
        open.push_back(n);
        continue;
      }
    } else if (!scalar(d, kind)) {
      return false;
    }
    // One value is complete, and with it every List whose last element it was.
    while (!open.empty() && --open.back() == 0) open.pop_back();
    if (open.empty()) return true;
  }
}

}  // namespace ostrune
