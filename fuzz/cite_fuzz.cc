// Builds a locator of any kind with arbitrary numbers (NaN, infinities and extremes
// included) and cites it within an arbitrary address.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tessary-core/locator.h"

namespace {

using tessary::core::Locator;

// A true flag draws a floating-point value directly; otherwise a 32-bit integer is converted to T
// before the division, so eighths survive: 100 gives 12.5 and 3 gives 0.375.
template <typename T>
T number(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeFloatingPoint<T>()
                          : static_cast<T>(in.ConsumeIntegral<int32_t>()) / 8;
}

Locator make_locator(FuzzedDataProvider& in) {
  // Once the input is used up the provider returns the lowest value, so an empty input still
  // builds a locator, through case 0.
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0:
      return Locator::Time{number<double>(in)};
    case 1:
      // Braced initialisers run left to right, so an input always gives the same pair; nothing
      // sorts them, so the end may precede the start.
      return Locator::TimeRange{number<double>(in), number<double>(in)};
    case 2:
      return Locator::Page{in.ConsumeIntegral<uint32_t>()};
    case 3:
      return Locator::PageRegion{number<float>(in), number<float>(in), number<float>(in),
                                 number<float>(in), in.ConsumeIntegral<uint32_t>()};
    case 4:
      return Locator::Region{number<float>(in), number<float>(in), number<float>(in),
                             number<float>(in)};
    case 5: {
      Locator::AudioSpan span;
      // Each bound has its own flag, so a span may carry none, one or both.
      if (in.ConsumeBool()) span.hz_lo = number<float>(in);
      if (in.ConsumeBool()) span.hz_hi = number<float>(in);
      span.start = number<double>(in);
      span.end = number<double>(in);
      return span;
    }
    default: {
      Locator::Pose pose;
      if (in.ConsumeBool()) pose.focus = in.ConsumeRandomLengthString(64);
      pose.azimuth = number<float>(in);
      pose.elevation = number<float>(in);
      pose.zoom = number<float>(in);
      return pose;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Locator locator = make_locator(in);
  const double t = number<double>(in);
  // Takes every byte left, so it has to come after the other draws.
  const std::string url = in.ConsumeRemainingBytesAsString();
  const std::string cited = locator.cite(url);
  // The citation must be empty exactly when the address is.
  if (url.empty() != cited.empty()) __builtin_trap();
  (void)locator.kind_name();
  (void)tessary::core::cite_time_point(url, t);
  return 0;
}
