#include "tessary-core/content_key.h"

#include "tessary-core/digest.h"
#include "tessary-core/unicode.h"

namespace tessary::core {

namespace {

// Joins in one buffer reserved for the common case (no escapes); escapes may grow it.
template <typename Part>
std::string joined_key(std::span<const Part> parts) {
  size_t capacity = 0;
  for (const auto& part : parts) capacity += part.size() + 1;
  std::string joined;
  joined.reserve(capacity);
  bool first = true;
  for (const auto& part : parts) {
    if (!first) joined.push_back('|');
    first = false;
    for (char ch : part) {
      // Both bytes are ASCII, so they never occur inside a multi-byte UTF-8 sequence.
      if (ch == '|' || ch == '\\') joined.push_back('\\');
      joined.push_back(ch);
    }
  }
  return sha1_hex(joined).substr(0, 16);
}

}  // namespace

std::string id(std::span<const std::string_view> parts) {
  return joined_key(parts);
}

std::string id(std::span<const std::string> parts) {
  return joined_key(parts);
}

std::string id(std::initializer_list<std::string_view> parts) {
  return joined_key(std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::string norm(std::string_view text) {
  const std::string compatible = nfkc(text);
  std::string visible;
  visible.reserve(compatible.size());
  for (char32_t c : decode_utf8(compatible))
    if (!is_format(c)) append_utf8(visible, c);
  std::string out;
  out.reserve(visible.size());
  for (std::string_view piece : split_white_space(visible)) {
    if (!out.empty()) out.push_back(' ');
    out += to_lower(piece);
  }
  return out;
}

std::string entity_key(std::string_view name) {
  return "e:" + norm(name);
}

}  // namespace tessary::core
