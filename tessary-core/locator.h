#pragma once
// Where inside a media item a claim is grounded, and the citation address that opens the
// item exactly there. Times are seconds from the start of the item; region coordinates are
// percentages of the item's width and height; pages count from 1. Pure; thread-safe.
//
// Citations use the W3C Media Fragments syntax for times and percent regions ("#t=",
// "#xywh=pct:"), the PDF open-parameter syntax for pages ("#page="), and the start-time query
// parameters that watch pages understand ("t=", "playerStartTime=", "in=").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessary::core {

struct Locator {
  struct Time {
    double t = 0.0;
  };
  struct TimeRange {
    double start = 0.0;
    double end = 0.0;
  };
  struct Page {
    uint32_t page = 1;
  };
  struct PageRegion {
    float x = 0, y = 0, w = 100, h = 100;
    uint32_t page = 1;
  };
  struct Region {
    float x = 0, y = 0, w = 100, h = 100;
  };
  struct AudioSpan {
    std::optional<float> hz_lo;
    std::optional<float> hz_hi;
    double start = 0.0;
    double end = 0.0;
  };
  struct Pose {
    std::optional<std::string> focus;
    float azimuth = 0, elevation = 0, zoom = 1;
  };
  using Variant = std::variant<Time, TimeRange, Page, PageRegion, Region, AudioSpan, Pose>;

  Variant value;

  Locator() = default;
  template <typename V>
  requires std::is_constructible_v<Variant, V&&> Locator(V&& v)
      : value(std::forward<V>(v)) {}  // NOLINT: implicit by design

  // The citation of this locator within the item at `url`; empty when `url` is empty.
  // Time and (for addresses that are not media files) TimeRange go through
  // cite_time_point; every other variant drops any fragment already on `url` and appends
  // its own.
  std::string cite(std::string_view url) const;

  // "time", "time_range", "page", "page_region", "region", "audio_span", "pose": the tag of
  // the variant in JSON locators.
  std::string_view kind_name() const;
};

// The citation of moment `t` (seconds) within the item at `url`: a "playerStartTime=" or
// "in=" clock time already in the address is shifted by t, a media file gets "#t=", a page
// gets a "t=" query parameter (with unit "s", except on the parliament video site); an
// address with another fragment, or a time below one second, is returned unchanged.
std::string cite_time_point(std::string_view url, double t);

}  // namespace tessary::core
