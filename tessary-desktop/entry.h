#pragma once
// The decisions of the program entry that depend on its inputs alone: which mode the command
// line asks for, and which of the fixed font files to use. Pure apart from reading font files.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pellum/font.h"
#include "tessary-base/error.h"

namespace tessary::desktop {

struct LaunchMode {
  enum class Kind {
    SelfTest,  // any argument is exactly "--self-test"
    Seed,      // a window over the in-memory seed store
    Store,     // a window over the durable store in `path`
  };
  Kind kind = Kind::Seed;
  std::string path;  // the store directory, exactly as typed (Store only)
  // The BibTeX file of "--bib FILE" (or "--bib=FILE") that Verify audits in place of the
  // built-in probe; empty when none is given.
  std::string bib;

  bool operator==(const LaunchMode&) const = default;
};

// `args` holds the program name first. "--self-test" anywhere wins; otherwise the first
// argument after the program name that does not begin with "-" (the empty one included) is
// the store path; every other dash argument is ignored. The argument after "--bib" is the
// bibliography, never the store path.
LaunchMode choose_mode(std::span<const std::string> args);

// The error of a command line that choose_mode cannot read whole: "--bib" with no file after
// it, or an empty one. Nothing when the line is fine (or asks for the self-test).
std::optional<std::string> command_line_error(std::span<const std::string> args);

// The font files tried in order; the first that reads and parses is used.
inline constexpr std::array<std::string_view, 10> kFontCandidates = {
    "/System/Library/Fonts/Supplemental/Arial.ttf",
    "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
    "/System/Library/Fonts/Supplemental/Verdana.ttf",
    "/Library/Fonts/Arial.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/liberation/LiberationSans-Regular.ttf",
    "C:\\Windows\\Fonts\\segoeui.ttf",
    "C:\\Windows\\Fonts\\arial.ttf",
};

// The paths as a bracketed list: each in double quotes with backslashes and quotes escaped,
// separated by ", ".
std::string debug_list(std::span<const std::string_view> paths);

// The first candidate that can be read and parsed. Errors of single candidates are dropped;
// when none works, "no usable system font found in " + debug_list(candidates).
tessary::base::Result<pellum::Font> find_font(std::span<const std::string_view> candidates);

}  // namespace tessary::desktop
