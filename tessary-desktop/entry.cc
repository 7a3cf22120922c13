#include "tessary-desktop/entry.h"

namespace tessary::desktop {

LaunchMode choose_mode(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--self-test") return {LaunchMode::Kind::SelfTest, {}};
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i].starts_with('-')) return {LaunchMode::Kind::Store, args[i]};
  }
  return {LaunchMode::Kind::Seed, {}};
}

std::string debug_list(std::span<const std::string_view> paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : paths[i]) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += "]";
  return out;
}

ostrune::Result<pellum::Font> find_font(std::span<const std::string_view> candidates) {
  for (std::string_view path : candidates) {
    auto font = pellum::Font::from_file(std::string(path));
    if (font) return std::move(*font);
  }
  return ostrune::fail("no usable system font found in " + debug_list(candidates));
}

}  // namespace tessary::desktop
