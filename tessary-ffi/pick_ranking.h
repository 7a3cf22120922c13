#pragma once
// Ranks discussion-forum comments into video picks: one pick per linked video with how many
// distinct people pointed at it, how often it was mentioned, the earliest date it was seen,
// the DOI its discussion is tied to and that DOI's retraction status, and the comments of
// each distinct author as "Why?" evidence. Nothing here declares a video or paper true or
// false: every pick and the document carry non_arbiter = true. Pure; never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessary-ffi/discourse_comment.h"

namespace tessary::ffi {

// One author's comment on a pick, kept as evidence.
struct WhyEvidence {
  std::string author;      // trimmed handle, "anonymous" when blank
  std::string date;        // comment date, "2026-10-01" when blank
  std::string hn_item_id;  // forum item number, "0" when blank
  std::string hn_url;      // the forum item's address
  std::string excerpt;     // first 200 scalar values of the unescaped comment body
  std::string stance;      // "endorsement" or "critique_or_caveat"

  bool operator==(const WhyEvidence&) const = default;
};

struct RankedPick {
  std::string target_id;  // the 11-character video id
  std::string platform;   // "youtube"
  std::string canonical_url;
  std::string embed_url;
  std::string title;
  std::string topic;
  std::string neutral_thumb_url;
  std::string publisher_thumb_url;
  uint64_t distinct_authors = 0;
  uint64_t raw_mentions = 0;
  uint64_t sybil_duplicates_collapsed = 0;  // raw_mentions - distinct_authors
  std::string earliest_seen;                // smallest date, compared as text
  std::optional<std::string> linked_doi;    // first DOI met among the video's comments
  std::string retraction_status;  // "unlinked_talk_only", "retracted_flagged", "clean_verified"
  bool non_arbiter = true;
  std::vector<WhyEvidence> why_evidence;  // one per distinct author, in order of first mention

  bool operator==(const RankedPick&) const = default;
};

// The picks in ranking order: more distinct authors first, then smaller target_id (byte-wise).
// Comments without a video link are ignored entirely.
std::vector<RankedPick> rank_pick_list(std::vector<DiscourseCommentInput> comments);

// The picks document ("tessary-vintral.picks.v1") over already ranked picks. Object keys,
// nested ones included, are kept in byte-wise ascending order; an absent linked_doi is null.
nlohmann::json picks_document(const std::vector<RankedPick>& picks);

// rank_pick_list followed by picks_document.
nlohmann::json rank_picks(std::vector<DiscourseCommentInput> comments);

}  // namespace tessary::ffi
