#pragma once
// Compact codes for float vectors: one bit per component (set when the component is strictly
// above its threshold) and, independently, one signed byte per component scaled so that the
// largest magnitude maps to +-127. Codes are derived data: rebuilt from the floats, never
// stored. Thread-safe: pure functions and an immutable quantizer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrune {

struct BinaryQuantizer {
  std::vector<float> thresholds;  // one per component; missing ones count as 0.0
  std::size_t dim = 0;            // the number of components encode() turns into bits

  // dim thresholds of 0.0.
  static BinaryQuantizer sign(std::size_t dim);

  // ceil(dim / 64) words; component i is bit (i mod 64) of word i / 64, counted from the least
  // significant bit. Components past dim are ignored, missing ones and NaN leave their bit 0,
  // and so do the unused bits of the last word.
  std::vector<std::uint64_t> encode(std::span<const float> vector) const;

  // One byte per component: round(x * 127 / m), halves away from zero, clamped to -127..127,
  // where m is the largest magnitude (NaN components skipped). All zeros when m is below 1e-9
  // (empty, all-zero or all-NaN vectors); NaN components give 0. When m is infinite the
  // infinite components give +-127 and the finite ones 0, the limit of the same scaling.
  static std::vector<std::int8_t> encode_int8_unit(std::span<const float> vector);
};

}  // namespace ostrune
