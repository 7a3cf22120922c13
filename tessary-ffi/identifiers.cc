#include "tessary-ffi/identifiers.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "tessary-base/utf8.h"
#include "tessary-core/hosts.h"
#include "tessary-core/unicode.h"

namespace tessary::ffi {

namespace {

using core::hosts::kDoiResolverHost;
using core::hosts::kVideoDomain;
using core::hosts::kVideoShortHost;

constexpr std::array<std::string_view, 4> kRetractedDois = {
    "10.1038/nature12968",
    "10.1126/science.aac4716",
    "10.1000/retracted-canary",  // test entry cited by the probe bibliography
    "10.1016/s0140-6736(97)11096-0",
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

bool is_ascii_separator(unsigned char c) {
  switch (c) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case ';':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Byte length of the UTF-8 sequence starting at text[i] when it is a well-formed scalar,
// else 1 (a stray byte is never a separator and stays inside its token).
size_t sequence_length(std::string_view text, size_t i) {
  size_t end = i;
  return tessary::base::utf8::next(text, end) == tessary::base::utf8::kIllFormed ? 1 : end - i;
}

// Separator test for the scalar text[i, i + n), a well-formed sequence when n > 1.
bool is_separator(std::string_view text, size_t i, size_t n) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (n == 1) return lead < 0x80 && (is_ascii_separator(lead) || core::is_white_space(lead));
  return core::is_white_space(tessary::base::utf8::next(text, i));
}

void strip_repeated_prefix(std::string_view& token, std::string_view prefix) {
  while (token.starts_with(prefix)) token.remove_prefix(prefix.size());
}

// True when `s` begins with "10.", a registrant of at least four digits and dots, and "/".
bool has_doi_prefix(std::string_view s) {
  if (!s.starts_with("10.")) return false;
  const size_t slash = s.find('/', 3);
  if (slash == std::string_view::npos) return false;
  const std::string_view registrant = s.substr(3, slash - 3);
  return registrant.size() >= 4 && std::all_of(registrant.begin(), registrant.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '.';
         });
}

bool is_doi(std::string_view s) {
  return has_doi_prefix(s) && s.find('/', 3) + 1 < s.size();
}

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

constexpr size_t kVideoIdLength = 11;

}  // namespace

std::string html_unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"&#x2F;", "/"}, {"&#x27;", "'"}, {"&amp;", "&"},  {"&quot;", "\""},
      {"&lt;", "<"},   {"&gt;", ">"},   {"&#x3A;", ":"}, {"&#x3D;", "="},
  };
  std::string out(text);
  for (const auto& [from, to] : kSteps) replace_all(out, from, to);
  return out;
}

std::vector<std::string> extract_dois(std::string_view text) {
  const std::string unescaped = html_unescape(text);
  const std::string_view all = unescaped;
  const std::string secure_prefix = "https://" + std::string(kDoiResolverHost) + "/";
  const std::string plain_prefix = "http://" + std::string(kDoiResolverHost) + "/";

  std::vector<std::string> dois;
  std::unordered_set<std::string_view> seen;  // views into `unescaped`
  auto strip_prefixes = [&](std::string_view token) {
    strip_repeated_prefix(token, secure_prefix);
    strip_repeated_prefix(token, plain_prefix);
    strip_repeated_prefix(token, "doi:");
    return token;
  };
  auto take = [&](std::string_view token) {
    token = strip_prefixes(token);
    while (token.ends_with('.')) token.remove_suffix(1);
    if (!is_doi(token)) return;
    if (seen.insert(token).second) dois.emplace_back(token);
  };
  // Parentheses are separators, yet some registered suffixes hold a parenthesised group
  // ("10.1016/s0140-6736(97)11096-0", on the retraction list). A group is kept inside the
  // token when it opens within a DOI's suffix, closes before any other separator and is
  // followed by more suffix; anywhere else "(" and ")" still split. Returns the index just
  // past the closing ")", or 0 when the "(" at `open` is a separator.
  auto suffix_group_end = [&](size_t token_start, size_t open) -> size_t {
    if (!has_doi_prefix(strip_prefixes(all.substr(token_start, open - token_start)))) return 0;
    for (size_t j = open + 1; j < all.size();) {
      const size_t n = sequence_length(all, j);
      if (all[j] == ')') {
        const size_t after = j + 1;
        if (after >= all.size() || is_separator(all, after, sequence_length(all, after))) return 0;
        return after;
      }
      if (is_separator(all, j, n)) return 0;
      j += n;
    }
    return 0;
  };

  size_t token_start = 0;
  for (size_t i = 0; i < all.size();) {
    const size_t n = sequence_length(all, i);
    if (all[i] == '(') {
      if (const size_t end = suffix_group_end(token_start, i)) {
        i = end;
        continue;
      }
    }
    if (is_separator(all, i, n)) {
      take(all.substr(token_start, i - token_start));
      token_start = i + n;
    }
    i += n;
  }
  take(all.substr(token_start));
  return dois;
}

std::vector<std::string> extract_youtube_ids(std::string_view text) {
  const std::string unescaped = html_unescape(text);
  const std::string markers[] = {
      std::string(kVideoDomain) + "/watch?v=",
      std::string(kVideoDomain) + "/live/",
      std::string(kVideoDomain) + "/shorts/",
      std::string(kVideoShortHost) + "/",
  };
  std::vector<std::string> ids;
  std::unordered_set<std::string_view> seen;  // views into `unescaped`
  for (const std::string& marker : markers) {
    for (size_t at = unescaped.find(marker); at != std::string::npos;
         at = unescaped.find(marker, at)) {
      at += marker.size();
      size_t n = 0;
      while (n < kVideoIdLength && at + n < unescaped.size() && is_id_byte(unescaped[at + n])) ++n;
      if (n != kVideoIdLength) continue;
      const std::string_view id = std::string_view(unescaped).substr(at, n);
      if (seen.insert(id).second) ids.emplace_back(id);
    }
  }
  return ids;
}

bool known_retracted_doi(std::string_view doi) {
  std::string lower(doi);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(kRetractedDois.begin(), kRetractedDois.end(), lower) != kRetractedDois.end();
}

}  // namespace tessary::ffi
