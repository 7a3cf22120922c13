/*
 * Turns the command line into a launch mode and finds a font that loads. choose_mode reports no
 * errors, so command_line_error walks the same arguments on its own to reject a --bib without a
 * file; both must step over the option's value alike.
 */
#include "tessary-desktop/entry.h"

namespace tessary::desktop {

LaunchMode choose_mode(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--self-test") return {LaunchMode::Kind::SelfTest, {}, {}};
  }
  LaunchMode mode{LaunchMode::Kind::Seed, {}, {}};
  // A separate flag, since an empty argument counts as a path and mode.path alone could not show
  // it.
  bool have_path = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--bib") {
      // Taken even when it begins with a dash; a later --bib replaces an earlier one.
      if (i + 1 < args.size()) mode.bib = args[++i];
    } else if (args[i].starts_with("--bib=")) {
      mode.bib = args[i].substr(6);
    } else if (!have_path && !args[i].starts_with('-')) {
      mode.kind = LaunchMode::Kind::Store;
      mode.path = args[i];
      have_path = true;
    }
  }
  return mode;
}

std::optional<std::string> command_line_error(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--self-test") return std::nullopt;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view file;
    if (args[i] == "--bib") {
      if (i + 1 == args.size()) return "--bib needs a BibTeX file after it (--bib FILE.bib)";
      // Skipping the value makes the second word of "--bib --bib" a file name, not another option.
      file = args[++i];
    } else if (args[i].starts_with("--bib=")) {
      file = std::string_view(args[i]).substr(6);
    } else {
      continue;
    }
    if (file.empty()) return "--bib needs a BibTeX file after it (--bib FILE.bib)";
  }
  return std::nullopt;
}

std::string debug_list(std::span<const std::string_view> paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : paths[i]) {
      // A path C:\Windows is listed as "C:\\Windows".
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += "]";
  return out;
}

tessary::base::Result<pellum::Font> find_font(std::span<const std::string_view> candidates) {
  for (std::string_view path : candidates) {
    auto font = pellum::Font::from_file(std::string(path));
    if (font) return std::move(*font);
  }
  // Also reached with no candidates, the list then reading [].
  return tessary::base::fail("no usable system font found in " + debug_list(candidates));
}

}  // namespace tessary::desktop
