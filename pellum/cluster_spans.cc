#include "pellum/cluster_spans.h"

#include <algorithm>
#include <cmath>

namespace pellum {
namespace {

// Boxes closer than this are one run: shaped pens are in 1/64 pixels, so neighbours meet
// exactly or within rounding.
constexpr float kJoin = 0.05f;

}  // namespace

std::vector<XSpan> cluster_spans(const std::vector<PlacedGlyph>& line, std::size_t text_size,
                                 std::size_t begin, std::size_t end) {
  std::vector<XSpan> runs;
  if (begin >= end || line.empty()) return runs;
  // Each cluster reaches up to the next larger cluster offset of the line.
  std::vector<std::uint32_t> offsets;
  offsets.reserve(line.size());
  for (const PlacedGlyph& g : line) offsets.push_back(g.cluster);
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  const auto cluster_end = [&](std::uint32_t cluster) -> std::size_t {
    auto next = std::upper_bound(offsets.begin(), offsets.end(), cluster);
    return next == offsets.end() ? std::max<std::size_t>(text_size, cluster + 1) : *next;
  };

  bool open = false;  // whether runs.back() may still grow
  for (const PlacedGlyph& g : line) {
    const float advance = g.advance;
    const float x0 = std::min(g.x, g.x + advance), x1 = std::max(g.x, g.x + advance);
    const bool inside = g.cluster < end && cluster_end(g.cluster) > begin;
    if (!inside) {
      // Marks of a glyph outside the range have no width and break nothing.
      if (x1 - x0 > kJoin) open = false;
      continue;
    }
    if (open && x0 <= runs.back().x + runs.back().w + kJoin && x1 >= runs.back().x - kJoin) {
      XSpan& run = runs.back();
      const float left = std::min(run.x, x0), right = std::max(run.x + run.w, x1);
      run = {left, right - left};
    } else if (x1 - x0 > 0 || !open) {
      runs.push_back({x0, x1 - x0});
      open = true;
    }
  }
  // A range of marks alone gives zero-width runs, which mark nothing.
  std::erase_if(runs, [](const XSpan& r) { return r.w <= 0; });
  return runs;
}

}  // namespace pellum
