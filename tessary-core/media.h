#pragma once
// The vocabulary of media items: what kind an item is, the record in which an item is handed
// to the store, the embedding spaces of the vector stores, and whether an address points
// straight at an audio or video file. Plain values and pure functions; thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessary::core {

// The kind of a media item; its text name is what the store writes into a media node.
enum class MediaKind : uint8_t { Av, Video, Audio, Image, Document, Structure3d };

inline constexpr std::array<MediaKind, 6> kAllMediaKinds = {
    MediaKind::Av,    MediaKind::Video,    MediaKind::Audio,
    MediaKind::Image, MediaKind::Document, MediaKind::Structure3d};

// "av", "video", "audio", "image", "document", "structure3d".
std::string_view media_kind_name(MediaKind kind);

// Parses a kind name or alias ("pdf", "mp4", "3d", ...) after trimming White_Space and
// lowering ASCII letters; anything unknown, the empty text included, gives Av.
MediaKind media_kind_from_str_or_av(std::string_view text);

// The embedding spaces of the vector stores, in their fixed order. Enumerators compare and
// hash as their underlying integers, so the enum keys std::map and std::unordered_map alike.
enum class IndexSpace : uint8_t {
  TextSemantic,
  VisionVl,
  AudioNative,
  DocPatch,
  Struct3d,
  WorkSemantic
};

inline constexpr std::array<IndexSpace, 6> kAllIndexSpaces = {
    IndexSpace::TextSemantic, IndexSpace::VisionVl, IndexSpace::AudioNative,
    IndexSpace::DocPatch,     IndexSpace::Struct3d, IndexSpace::WorkSemantic};

// "text_semantic", "vision_vl", "audio_native", "doc_patch", "struct_3d", "work_semantic":
// the names of that space's files.
std::string_view index_space_name(IndexSpace space);
// The space with exactly that name, if any.
std::optional<IndexSpace> index_space_from_name(std::string_view name);

// One piece of an item's transcript or text. The store reads only `text`; the rest is
// carried along for other readers.
struct Segment {
  std::string text;
  double t_start = 0.0;  // seconds from the start of the item
  double t_end = 0.0;
  std::optional<std::string> speaker;
};

// The input record of adding a media item to the store.
struct MediaRecord {
  std::string id;  // media key, e.g. a platform prefix, ":" and the platform's own id
  std::string platform;
  std::string url;
  MediaKind kind = MediaKind::Av;
  std::optional<double> duration_s;
  std::optional<std::string> title;
  std::optional<std::string> uploader;
  std::optional<std::string> upload_date;
  std::optional<std::string> native_language;
  std::optional<std::string> license;
  std::vector<Segment> segments;  // enters the store only through its digest
  std::optional<std::string> provenance;
  std::optional<std::string> extra_text;
  nlohmann::json extra;  // null when there is nothing
  // The work of the bibliography the item presents: a work's id, cite key or DOI. Not a
  // property of its own: the store links the item to the work it names ("work_id").
  std::optional<std::string> work;
};

// Whether `url` points straight at an audio or video file: the part before the first "?" or
// "#", ASCII-lowered, ends in a known audio or video extension (".mp4", ".mp3", ...).
bool is_media_file(std::string_view url);

}  // namespace tessary::core
