#pragma once
// Turning the cues of a subtitle file into one media item and its ideas, so that search finds
// the moment something was said and its citation opens the recording there.
//
// Cues are taken in time order (a stable sort, so cues out of order or overlapping are fine).
// Rolling (roll-up) captions show each line in two cues, first at the bottom, then moved up
// (with a new line below it, or left alone as the top one scrolls away), and a display that
// grows shows its lines again above a new one; the lines shown again are dropped from the
// second cue when the two are adjacent in time (at most half a second apart) and have the
// same speaker, and so is a cue that shows the one before it again whole without time of its
// own (the same start, or a transition frame under 0.1 s). A line said again in any other way is
// kept: another speaker's "Yes.", the same word later on, a chorus of cues that are all alike. Cues
// that hold only a sound description such as "[Music]" or "(applause)" are dropped.
//
// Ideas: one per sentence when the captions are punctuated (at least one cue in five ends a
// sentence), else one per cue. A sentence starts at the start of the cue its first word is in
// and ends at the end of the cue its last word is in; it is also cut at a cue boundary where
// the speaker changes, and when it grows past kMaxSentenceChars. Statement and quote are the
// sentence as spoken.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-core/media.h"
#include "tessary-import/captions.h"
#include "tessary-store/idea_write.h"

namespace tessary::import {

inline constexpr size_t kMaxSentenceChars = 400;

// The media key, platform and kind of a recording's address: the video service's watch,
// short and embed addresses give "youtube:" + the video id and kind video; any other address
// gives its host (or "file") as platform, platform + ":" + the content key of the address as
// key, and the kind its file extension says (audio, video) or av. `url` is the address to
// store: the plain watch address for the video service, else the address as given.
struct MediaAddress {
  std::string id;
  std::string url;
  std::string platform;
  core::MediaKind kind = core::MediaKind::Av;
};
// Nothing when `url` is not an absolute address (scheme "://" ...) or holds white space or
// control characters.
std::optional<MediaAddress> media_address(std::string_view url);

// The media item of a recording at `address`: its key, platform, address and kind, and the
// title given.
core::MediaRecord recording_media(const MediaAddress& address,
                                  const std::optional<std::string>& title);

struct SubtitleImport {
  core::MediaRecord media;
  std::vector<store::IdeaWrite> ideas;
};

struct SubtitleOptions {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> speaker;  // for cues that name no voice of their own
};

// `address` is media_address(options.url).
SubtitleImport subtitle_import(const Captions& captions, const MediaAddress& address,
                               const SubtitleOptions& options);

// Splits text into sentences at ".", "!", "?", "…" and their CJK forms followed by white
// space or the end (closing quotes and brackets stay with the sentence); a period after a
// single letter or a common abbreviation (Dr., e.g.) does not end one.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace tessary::import
