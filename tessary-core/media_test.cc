/*
 * Exercises the name mappings, the URL test and the record defaults of media.h. Most tests walk a
 * table or a list of all enumerators and compare each result with a literal, so a changed spelling
 * or alias shows up as a failure. The tests share no state and can run in any order.
 */
#include "tessary-core/media.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

namespace tessary::core {
namespace {

// Unmatched text is expected to give Av rather than an error. The inner space of "vid eo" and the
// full stop of "video." survive trimming, so neither equals an alias.
TEST(MediaTest, KindFromAliasAfterTrimAndAsciiLowering) {
  struct Case {
    const char* in;
    MediaKind kind;
  } cases[] = {
      {" PDF ", MediaKind::Document},
      {"Structure3D", MediaKind::Structure3d},
      {"3D", MediaKind::Structure3d},
      {"mesh", MediaKind::Structure3d},
      {"mp3", MediaKind::Av},  // only wav and flac are audio file aliases
      {"WAV", MediaKind::Audio},
      {"flac", MediaKind::Audio},
      {"clip", MediaKind::Video},
      {"\u3000Video\u00A0", MediaKind::Video},  // Unicode trim
      {"IIIF", MediaKind::Image},
      {"jpeg", MediaKind::Image},
      {"doc", MediaKind::Document},
      {"av", MediaKind::Av},
      {"", MediaKind::Av},
      {"   ", MediaKind::Av},
      {"VİDEO", MediaKind::Av},  // only ASCII letters are lowered
      {"vid eo", MediaKind::Av},
      {"video.", MediaKind::Av},
  };
  for (const auto& c : cases) {
    // Adds the input to any failure message, since the expectation line is the same for every row.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(media_kind_from_str_or_av(c.in), c.kind);
  }
}

TEST(MediaTest, KindNamesRoundTrip) {
  // Paired by index with kAllMediaKinds, so both lists need the same order and length. "av" makes
  // the round trip only through the parser's fallback.
  const char* names[] = {"av", "video", "audio", "image", "document", "structure3d"};
  for (size_t i = 0; i < kAllMediaKinds.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(media_kind_name(kAllMediaKinds[i]), names[i]);
    EXPECT_EQ(media_kind_from_str_or_av(names[i]), kAllMediaKinds[i]);
  }
}

TEST(MediaTest, IndexSpacesHaveFileNamesAndKeyMaps) {
  // Same order as kAllIndexSpaces, because the loop pairs the two by index.
  const char* names[] = {"text_semantic", "vision_vl", "audio_native",
                         "doc_patch",     "struct_3d", "work_semantic"};
  std::map<IndexSpace, int> ordered;
  std::unordered_map<IndexSpace, int> hashed;
  for (size_t i = 0; i < kAllIndexSpaces.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(index_space_name(kAllIndexSpaces[i]), names[i]);
    EXPECT_EQ(index_space_from_name(names[i]), kAllIndexSpaces[i]);
    ordered[kAllIndexSpaces[i]] = static_cast<int>(i);
    hashed[kAllIndexSpaces[i]] = static_cast<int>(i);
  }
  // The ordered map sorts by enumerator value, so its two ends show that TextSemantic is the
  // lowest and WorkSemantic the highest.
  EXPECT_EQ(ordered.begin()->first, IndexSpace::TextSemantic);
  EXPECT_EQ(ordered.rbegin()->first, IndexSpace::WorkSemantic);
  // Six entries mean that no two spaces share a value and overwrite each other.
  EXPECT_EQ(hashed.size(), 6u);
  // A missing underscore or a capital letter is enough to miss, as names are neither trimmed nor
  // lowered.
  EXPECT_EQ(index_space_from_name("struct3d"), std::nullopt);
  EXPECT_EQ(index_space_from_name("Text_Semantic"), std::nullopt);
}

// The extension must end the part before the query or fragment: "talk.mp4.html" fails although it
// contains ".mp4". A text that is nothing but ".mp4" still passes, since no file name is required
// before the dot.
TEST(MediaTest, MediaFileByExtensionBeforeQueryOrFragment) {
  struct Case {
    const char* url;
    bool media;
  } cases[] = {
      {"https://cdn.example.org/talk.MP4?token=1", true},  // case and query ignored
      {"https://cdn.example.org/talk.mp4.html", false},
      {"https://cdn.example.org/talk.mp4#t=3", true},
      {"https://cdn.example.org/page?file=talk.mp4", false},  // the query is not the path
      {"https://cdn.example.org/page#talk.mp4", false},
      {"https://cdn.example.org/a.webm", true},
      {"a.m4v", true},
      {"a.MOV", true},
      {"a.mp3", true},
      {"a.m4a", true},
      {"a.aac", true},
      {"a.ogg", true},
      {"a.oga", true},
      {"a.wav", true},
      {"a.Opus", true},
      {"a.flac", true},
      {".mp4", true},
      {"mp4", false},
      {"a.m4", false},
      {"", false},
      {"a.mkv", false},
      {"a.pdf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_media_file(c.url), c.media);
  }
}

TEST(MediaTest, RecordDefaults) {
  const MediaRecord record;
  EXPECT_EQ(record.kind, MediaKind::Av);
  // A default-constructed nlohmann::json is null, not an empty object, which is how the record
  // says that there is nothing extra.
  EXPECT_TRUE(record.extra.is_null());
  EXPECT_TRUE(record.segments.empty());
  EXPECT_FALSE(record.duration_s.has_value());
}

}  // namespace
}  // namespace tessary::core
