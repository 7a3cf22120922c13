/*
 * Translates media kinds and embedding spaces to fixed text names and back, and recognises audio
 * and video URLs by their extension. A kind is parsed by trimming and lowering the text, then
 * scanning a constant alias table for an exact match. A space is parsed by comparing against the
 * names the forward mapping returns, so both directions share one list of spellings. Nothing is
 * stored between calls.
 */
#include "tessary-core/media.h"

#include <algorithm>

#include "tessary-core/unicode.h"

namespace tessary::core {

namespace {

// Bytes of multi-byte UTF-8 characters lie outside 'A' to 'Z', so non-ASCII letters pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

struct Alias {
  std::string_view text;
  MediaKind kind;
};

// Entries must be lower case, because the lookup lowers its key but compares the table text as it
// stands. "av" has no entry: it reaches MediaKind::Av through the fallback for unmatched text.
constexpr Alias kAliases[] = {
    {"video", MediaKind::Video},
    {"mp4", MediaKind::Video},
    {"webm", MediaKind::Video},
    {"clip", MediaKind::Video},
    {"audio", MediaKind::Audio},
    {"music", MediaKind::Audio},
    {"acoustic", MediaKind::Audio},
    {"wav", MediaKind::Audio},
    {"flac", MediaKind::Audio},
    {"image", MediaKind::Image},
    {"img", MediaKind::Image},
    {"png", MediaKind::Image},
    {"jpg", MediaKind::Image},
    {"jpeg", MediaKind::Image},
    {"svg", MediaKind::Image},
    {"figure", MediaKind::Image},
    {"iiif", MediaKind::Image},
    {"document", MediaKind::Document},
    {"doc", MediaKind::Document},
    {"pdf", MediaKind::Document},
    {"structure3d", MediaKind::Structure3d},
    {"3d", MediaKind::Structure3d},
    {"mmcif", MediaKind::Structure3d},
    {"pdb", MediaKind::Structure3d},
    {"cif", MediaKind::Structure3d},
    {"stl", MediaKind::Structure3d},
    {"obj", MediaKind::Structure3d},
    {"glb", MediaKind::Structure3d},
    {"mesh", MediaKind::Structure3d},
    {"cad", MediaKind::Structure3d},
};

// Entries are lower case and keep their dot, so a bare "mp4" does not count as a file.
constexpr std::string_view kMediaFileExtensions[] = {
    ".mp4", ".webm", ".m4v", ".mov", ".mp3",  ".m4a",
    ".aac", ".ogg",  ".oga", ".wav", ".opus", ".flac",
};

}  // namespace

std::string_view media_kind_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::Av:
      return "av";
    case MediaKind::Video:
      return "video";
    case MediaKind::Audio:
      return "audio";
    case MediaKind::Image:
      return "image";
    case MediaKind::Document:
      return "document";
    case MediaKind::Structure3d:
      return "structure3d";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "av";
}

MediaKind media_kind_from_str_or_av(std::string_view text) {
  const std::string key = ascii_lower(trim_white_space(text));
  for (const Alias& alias : kAliases)
    if (alias.text == key) return alias.kind;
  return MediaKind::Av;
}

std::string_view index_space_name(IndexSpace space) {
  switch (space) {
    case IndexSpace::TextSemantic:
      return "text_semantic";
    case IndexSpace::VisionVl:
      return "vision_vl";
    case IndexSpace::AudioNative:
      return "audio_native";
    case IndexSpace::DocPatch:
      return "doc_patch";
    case IndexSpace::Struct3d:
      return "struct_3d";
    case IndexSpace::WorkSemantic:
      return "work_semantic";
  }
  return "text_semantic";
}

// The match is exact and case-sensitive, unlike the parsing of kinds.
std::optional<IndexSpace> index_space_from_name(std::string_view name) {
  for (IndexSpace space : kAllIndexSpaces)
    if (index_space_name(space) == name) return space;
  return std::nullopt;
}

bool is_media_file(std::string_view url) {
  // Without "?" or "#" the search gives npos, which min turns into the full length.
  // "talk.MP4?token=1" becomes "talk.mp4" and matches; "page?file=talk.mp4" becomes "page" and
  // does not.
  const std::string path =
      ascii_lower(url.substr(0, std::min(url.find_first_of("?#"), url.size())));
  return std::any_of(std::begin(kMediaFileExtensions), std::end(kMediaFileExtensions),
                     [&](std::string_view ext) { return path.ends_with(ext); });
}

}  // namespace tessary::core
