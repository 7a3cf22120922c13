#include "tessary-core/locator.h"

#include <cmath>
#include <cstdlib>

#include "tessary-core/hosts.h"
#include "tessary-core/media.h"
#include "tessary-core/number_format.h"

namespace tessary::core {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// A clock-time field: an optional single "+" or "-", then one or more ASCII digits, within
// the signed 64-bit range.
std::optional<int64_t> parse_field(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate toward the negative side, which holds one more value than the positive one.
  int64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_sub_overflow(value, ch - '0', &value))
      return std::nullopt;
  }
  if (!negative) {
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

// Hours, minutes and seconds of "h:m:s"; the seconds run to the next ":" or the end.
struct Clock {
  int64_t hours, minutes, seconds;
};

std::optional<Clock> parse_clock(std::string_view text) {
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(second + 1);
  const auto h = parse_field(text.substr(0, first));
  const auto m = parse_field(text.substr(first + 1, second - first - 1));
  const auto s = parse_field(rest.substr(0, rest.find(':')));
  if (!h || !m || !s) return std::nullopt;
  return Clock{*h, *m, *s};
}

// Integer text zero-padded to at least two digits after any sign ("05", "-5", "123").
std::string two_digits(__int128 value) {
  const bool negative = value < 0;
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                         : static_cast<unsigned __int128>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (digits.size() < 2 && !negative) digits.insert(digits.begin(), '0');
  return negative ? "-" + digits : digits;
}

// The clock shifted by the whole seconds of t, or nothing when t is below one second or
// the shifted time reaches a day. The sum is exact: fields near the 64-bit limits neither
// overflow nor wrap around into a small time.
std::optional<std::string> shifted_clock(const Clock& clock, double t) {
  if (t < 1) return std::nullopt;  // a NaN time is not below 1 and shifts by 0 seconds
  const __int128 n = static_cast<__int128>(whole_seconds(t)) +
                     static_cast<__int128>(clock.hours) * 3600 +
                     static_cast<__int128>(clock.minutes) * 60 + clock.seconds;
  if (n >= kSecondsPerDay) return std::nullopt;
  return two_digits(n / 3600) + ":" + two_digits(n % 3600 / 60) + ":" + two_digits(n % 60);
}

std::string spliced(std::string_view url, size_t at, size_t length, std::string_view with) {
  std::string out;
  out.reserve(url.size() - length + with.size());
  out.append(url.substr(0, at));
  out.append(with);
  out.append(url.substr(at + length));
  return out;
}

// "playerStartTime=" followed by 17 bytes of date part, "-" and clock time.
std::optional<std::string> cite_player_start_time(std::string_view url, double t) {
  constexpr std::string_view kKey = "playerStartTime=";
  constexpr size_t kLength = 17;
  const size_t key = url.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  const size_t at = key + kKey.size();
  if (url.size() - at < kLength) return std::nullopt;
  const std::string_view stamp = url.substr(at, kLength);
  const size_t dash = stamp.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto clock = parse_clock(stamp.substr(dash + 1));
  if (!clock) return std::nullopt;
  const auto shifted = shifted_clock(*clock, t);
  if (!shifted) return std::string(url);
  return spliced(url, at, kLength, std::string(stamp.substr(0, dash + 1)) + *shifted);
}

// "?in=" (or, when there is none, "&in=") followed by an 8-byte clock time.
std::optional<std::string> cite_in_parameter(std::string_view url, double t) {
  constexpr size_t kLength = 8;
  size_t key = url.find("?in=");
  if (key == std::string_view::npos) key = url.find("&in=");
  if (key == std::string_view::npos) return std::nullopt;
  const size_t at = key + 4;
  if (url.size() - at < kLength) return std::nullopt;
  const auto clock = parse_clock(url.substr(at, kLength));
  if (!clock) return std::nullopt;
  const auto shifted = shifted_clock(*clock, t);
  if (!shifted) return std::string(url);
  return spliced(url, at, kLength, *shifted);
}

std::string_view without_fragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

// Within half a percent of the whole item; a NaN coordinate is never full.
bool is_full_frame(float x, float y, float w, float h) {
  return std::fabs(double{x}) < 0.5 && std::fabs(double{y}) < 0.5 &&
         std::fabs(double{w} - 100.0) < 0.5 && std::fabs(double{h} - 100.0) < 0.5;
}

std::string pct_region(float x, float y, float w, float h) {
  return "xywh=pct:" + format_fixed(x, 1) + "," + format_fixed(y, 1) + "," + format_fixed(w, 1) +
         "," + format_fixed(h, 1);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A directory-style address ("…/") opens at its first page by itself, unless it names a PDF.
bool page_one_is_implicit(std::string_view base) {
  if (!base.ends_with('/')) return false;
  const std::string_view before = base.substr(0, base.size() - 1);
  return !(before.size() >= 4 && ascii_iequals(before.substr(before.size() - 4), ".pdf"));
}

struct Citer {
  std::string_view url;
  std::string_view base;

  std::string operator()(const Locator::Time& l) const { return cite_time_point(url, l.t); }

  std::string operator()(const Locator::TimeRange& l) const {
    if (!is_media_file(url)) return cite_time_point(url, l.start);
    const int64_t s = whole_seconds(max_num(l.start, 0.0));
    const int64_t e = whole_seconds(max_num(l.end, l.start));
    std::string out = std::string(url) + "#t=" + std::to_string(s);
    if (e > s) out += "," + std::to_string(e);
    return out;
  }

  std::string operator()(const Locator::Page& l) const {
    if (l.page == 1 && page_one_is_implicit(base)) return std::string(base);
    return std::string(base) + "#page=" + std::to_string(l.page);
  }

  std::string operator()(const Locator::PageRegion& l) const {
    std::string out = std::string(base) + "#page=" + std::to_string(l.page);
    if (!is_full_frame(l.x, l.y, l.w, l.h)) out += "&" + pct_region(l.x, l.y, l.w, l.h);
    return out;
  }

  std::string operator()(const Locator::Region& l) const {
    if (is_full_frame(l.x, l.y, l.w, l.h)) return std::string(base);
    return std::string(base) + "#" + pct_region(l.x, l.y, l.w, l.h);
  }

  std::string operator()(const Locator::AudioSpan& l) const {
    const int64_t s = whole_seconds(max_num(l.start, 0.0));
    const int64_t e = whole_seconds(max_num(l.end, l.start));
    std::string out = std::string(base) + "#t=" + std::to_string(s) + "," + std::to_string(e);
    if (l.hz_lo && l.hz_hi)
      out += "&hz=" + format_fixed(*l.hz_lo, 0) + "," + format_fixed(*l.hz_hi, 0);
    return out;
  }

  std::string operator()(const Locator::Pose& l) const {
    std::string out = std::string(base) + "#pose=" + format_fixed(l.azimuth, 1) + "," +
                      format_fixed(l.elevation, 1) + "," + format_fixed(l.zoom, 2);
    // The focus stays inside the fragment, so it cannot change the address itself.
    if (l.focus && !l.focus->empty()) out += "&focus=" + *l.focus;
    return out;
  }
};

}  // namespace

std::string Locator::cite(std::string_view url) const {
  if (url.empty()) return {};
  return std::visit(Citer{url, without_fragment(url)}, value);
}

std::string_view Locator::kind_name() const {
  static constexpr std::string_view kNames[] = {"time",   "time_range", "page", "page_region",
                                                "region", "audio_span", "pose"};
  return kNames[value.index()];
}

std::string cite_time_point(std::string_view url, double t) {
  if (auto cited = cite_player_start_time(url, t)) return *std::move(cited);
  if (auto cited = cite_in_parameter(url, t)) return *std::move(cited);
  if (t < 1) return std::string(url);
  const std::string seconds = std::to_string(whole_seconds(t));
  if (is_media_file(url)) return std::string(url) + "#t=" + seconds;
  if (url.find('#') != std::string_view::npos) return std::string(url);
  std::string out = std::string(url);
  out += url.find('?') != std::string_view::npos ? "&t=" : "?t=";
  out += seconds;
  const std::string parliament = std::string(hosts::kParliamentHost) + "/";
  if (url.find(parliament) == std::string_view::npos) out += "s";
  return out;
}

}  // namespace tessary::core
