/*
 * Turns float vectors into compact codes, either one bit or one signed byte per component. The two
 * encoders share no state: encode() reads the quantizer's thresholds, while encode_int8_unit()
 * takes its scale from the input alone.
 */
#include "ostrune/quantization.h"

#include <algorithm>
#include <cmath>

namespace ostrune {

BinaryQuantizer BinaryQuantizer::sign(std::size_t dim) {
  return BinaryQuantizer{std::vector<float>(dim, 0.0f), dim};
}

std::vector<std::uint64_t> BinaryQuantizer::encode(std::span<const float> vector) const {
  // Rounds up to whole words: dim 70 gives 133 / 64 = 2.
  std::vector<std::uint64_t> words((dim + 63) / 64, 0);
  const std::size_t n = std::min(vector.size(), dim);
  const std::size_t with_threshold = std::min(n, thresholds.size());
  // Sixty-four components per word; a NaN component compares false and leaves its bit 0.
  for (std::size_t i = 0; i < with_threshold; ++i) {
    // The comparison is widened before the shift, since a plain int could not be shifted by up to
    // 63.
    words[i >> 6] |= static_cast<std::uint64_t>(thresholds[i] < vector[i]) << (i & 63);
  }
  for (std::size_t i = with_threshold; i < n; ++i) {
    words[i >> 6] |= static_cast<std::uint64_t>(0.0f < vector[i]) << (i & 63);
  }
  return words;
}

std::vector<std::int8_t> BinaryQuantizer::encode_int8_unit(std::span<const float> vector) {
  std::vector<std::int8_t> out(vector.size(), 0);
  float m = 0.0f;
  for (float x : vector) {
    const float a = std::fabs(x);
    if (a > m) m = a;  // false for NaN
  }
  if (m < 1e-9f) return out;
  // Scaling would fail here: 127 / inf is 0, and inf * 0 is NaN.
  if (std::isinf(m)) {
    for (std::size_t i = 0; i < vector.size(); ++i) {
      if (std::isinf(vector[i])) out[i] = vector[i] > 0 ? 127 : -127;
    }
    return out;
  }
  const float scale = 127.0f / m;
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const float q = std::round(vector[i] * scale);  // halves away from zero
    // Casting NaN to an integer is undefined; out[i] is already 0.
    if (std::isnan(q)) continue;
    out[i] = static_cast<std::int8_t>(std::clamp(q, -127.0f, 127.0f));
  }
  return out;
}

}  // namespace ostrune
