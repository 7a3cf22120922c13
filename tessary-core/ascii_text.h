#pragma once
// Case folding for the parts of outside formats that are ASCII by definition (CSV header
// names, BibTeX entry types and keys, URL schemes and hosts, DOI prefixes): A-Z become a-z,
// every other byte, UTF-8 sequences included, passes through unchanged. Pure; thread-safe.

#include <string>
#include <string_view>

namespace tessary::core {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tessary::core
