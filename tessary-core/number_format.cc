#include "tessary-core/number_format.h"

#include <charconv>
#include <cmath>

namespace tessary::core {

namespace {

// The longest fixed text of a double is the smallest subnormal in shortest form
// ("0.", 323 zeros, "5") or the largest double with its decimals; both fit this margin.
constexpr size_t kFixedMargin = 340;

bool non_finite_text(double value, std::string& out) {
  if (std::isnan(value)) {
    out = "NaN";
  } else if (std::isinf(value)) {
    out = value > 0 ? "inf" : "-inf";
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string format_fixed(double value, int decimals) {
  std::string out;
  if (non_finite_text(value, out)) return out;
  if (decimals < 0) decimals = 0;
  out.resize(kFixedMargin + static_cast<size_t>(decimals));
  const auto r =
      std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
  out.resize(static_cast<size_t>(r.ptr - out.data()));
  return out;
}

std::string format_shortest(double value) {
  std::string out;
  if (non_finite_text(value, out)) return out;
  out.resize(kFixedMargin);
  const auto r =
      std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed);
  out.resize(static_cast<size_t>(r.ptr - out.data()));
  return out;
}

double max_num(double a, double b) {
  return std::fmax(a, b);
}

}  // namespace tessary::core
