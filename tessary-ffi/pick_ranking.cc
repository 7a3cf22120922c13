/*
 * Groups forum comments by the videos they link and turns each group into a ranked pick.
 * rank_pick_list makes one pass over the comments, filling an Accumulator per video id, then a
 * second pass over the map to derive the counts and the retraction status, and sorts last.
 * picks_document only renders picks that are already ranked and adds up their collapsed
 * duplicates; rank_picks joins the two. The order of the input matters, because the first comment
 * to mention a video sets its title and topic.
 */
#include "tessary-ffi/pick_ranking.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "tessary-core/hosts.h"
#include "tessary-core/unicode.h"
#include "tessary-ffi/identifiers.h"
#include "tessary-ffi/version.h"

namespace tessary::ffi {

namespace {

namespace hosts = core::hosts;

constexpr std::string_view kFallbackDate = "2026-10-01";
constexpr std::string_view kFallbackTopic = "Science & Engineering";
// Counted in Unicode scalar values, not bytes, so the cut cannot split a UTF-8 sequence.
constexpr size_t kExcerptScalars = 200;

std::string https(std::string_view host, std::string_view rest) {
  std::string out = "https://";
  out.append(host);
  out.append(rest);
  return out;
}

bool is_blank_after_trim(std::string_view text) {
  return core::trim_white_space(text).empty();
}

// Looks for substrings, not whole words, so "flawed" and "Retracted" count as critique. Only ASCII
// letters are lowered; the bytes of other UTF-8 characters pass through unchanged.
std::string stance_of(std::string_view unescaped) {
  std::string lower(unescaped);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : {"caveat", "ignore", "flaw", "retract", "mismatch"}) {
    if (lower.find(word) != std::string::npos) return "critique_or_caveat";
  }
  return "endorsement";
}

// Per-video state while the comments are read; becomes a RankedPick at the end.
struct Accumulator {
  RankedPick pick;
  // Holds the trimmed names. A failed insert marks a repeated author, and the final size becomes
  // distinct_authors.
  std::set<std::string> authors;
};

nlohmann::json evidence_json(const WhyEvidence& e) {
  return {
      {"author", e.author}, {"date", e.date},       {"hn_item_id", e.hn_item_id},
      {"hn_url", e.hn_url}, {"excerpt", e.excerpt}, {"stance", e.stance},
  };
}

nlohmann::json pick_json(const RankedPick& p) {
  nlohmann::json evidence = nlohmann::json::array();
  for (const WhyEvidence& e : p.why_evidence) evidence.push_back(evidence_json(e));
  nlohmann::json out = nlohmann::json::object();
  out["target_id"] = p.target_id;
  out["platform"] = p.platform;
  out["canonical_url"] = p.canonical_url;
  out["embed_url"] = p.embed_url;
  out["title"] = p.title;
  out["topic"] = p.topic;
  out["neutral_thumb_url"] = p.neutral_thumb_url;
  out["publisher_thumb_url"] = p.publisher_thumb_url;
  out["distinct_authors"] = p.distinct_authors;
  out["raw_mentions"] = p.raw_mentions;
  out["sybil_duplicates_collapsed"] = p.sybil_duplicates_collapsed;
  out["earliest_seen"] = p.earliest_seen;
  out["linked_doi"] = p.linked_doi ? nlohmann::json(*p.linked_doi) : nlohmann::json(nullptr);
  out["retraction_status"] = p.retraction_status;
  out["non_arbiter"] = p.non_arbiter;
  out["why_evidence"] = std::move(evidence);
  return out;
}

}  // namespace

std::vector<RankedPick> rank_pick_list(std::vector<DiscourseCommentInput> comments) {
  std::map<std::string, Accumulator> by_video;  // ordered by video id, byte-wise
  for (DiscourseCommentInput& comment : comments) {
    const std::string_view trimmed_author = core::trim_white_space(comment.author);
    const std::string author = trimmed_author.empty() ? "anonymous" : std::string(trimmed_author);

    // One comment may link several videos and then counts for each of them. The values computed
    // below do not depend on the video, so they are prepared once per comment.
    const std::vector<std::string> videos = extract_youtube_ids(comment.text);
    if (videos.empty()) continue;

    const std::string unescaped = html_unescape(comment.text);
    const std::string excerpt(core::first_scalars(unescaped, kExcerptScalars));
    const std::string stance = stance_of(unescaped);

    // A DOI field that is present wins even when it is empty; the text is searched only when the
    // field is absent, and then its first DOI is taken.
    std::optional<std::string> doi = comment.doi;
    if (!doi) {
      std::vector<std::string> found = extract_dois(comment.text);
      if (!found.empty()) doi = std::move(found.front());
    }
    const bool has_date = !is_blank_after_trim(comment.date);

    for (const std::string& video : videos) {
      // Inserts an empty accumulator only for a new id. `created` therefore limits the block below
      // to the first comment on a video, and later titles and topics are ignored.
      auto [it, created] = by_video.try_emplace(video);
      RankedPick& pick = it->second.pick;
      if (created) {
        pick.target_id = video;
        pick.platform = "youtube";
        pick.canonical_url = https(hosts::kVideoWatchHost, "/watch?v=" + video);
        pick.embed_url = https(hosts::kVideoEmbedHost, "/embed/" + video);
        pick.neutral_thumb_url = https(hosts::kVideoThumbnailHost, "/vi/" + video + "/hq2.jpg");
        pick.publisher_thumb_url =
            https(hosts::kVideoThumbnailHost, "/vi/" + video + "/hqdefault.jpg");
        pick.title =
            is_blank_after_trim(comment.story_title) ? "Talk " + video : comment.story_title;
        pick.topic = comment.topic ? *comment.topic : std::string(kFallbackTopic);
        pick.earliest_seen = has_date ? comment.date : std::string(kFallbackDate);
        pick.linked_doi = doi;
      }
      ++pick.raw_mentions;
      if (!pick.linked_doi && doi) pick.linked_doi = doi;
      // Plain text comparison against the stored date, which may be the fallback: after a blank
      // first date, "2026-10-05" does not replace "2026-10-01", but "2026-09-30" does.
      if (has_date && comment.date < pick.earliest_seen) pick.earliest_seen = comment.date;

      // Has to follow the updates above: a repeated author still raises raw_mentions and can
      // supply a DOI or an earlier date, but adds no second evidence entry.
      if (!it->second.authors.insert(author).second) continue;
      WhyEvidence evidence;
      evidence.author = author;
      evidence.date = has_date ? comment.date : std::string(kFallbackDate);
      evidence.hn_item_id = is_blank_after_trim(comment.item_id) ? "0" : comment.item_id;
      evidence.hn_url = https(hosts::kForumHost, "/item?id=" + evidence.hn_item_id);
      evidence.excerpt = excerpt;
      evidence.stance = stance;
      pick.why_evidence.push_back(std::move(evidence));
    }
  }

  std::vector<RankedPick> picks;
  picks.reserve(by_video.size());
  for (auto& [video, acc] : by_video) {
    RankedPick pick = std::move(acc.pick);
    pick.distinct_authors = acc.authors.size();
    // Three mentions by one author give 2. The comparison keeps the unsigned subtraction from
    // wrapping.
    pick.sybil_duplicates_collapsed =
        pick.raw_mentions > pick.distinct_authors ? pick.raw_mentions - pick.distinct_authors : 0;
    // Three outcomes: no DOI at all, a DOI matched by known_retracted_doi, and every other DOI. An
    // empty but present DOI counts as linked.
    if (!pick.linked_doi) {
      pick.retraction_status = "unlinked_talk_only";
    } else if (known_retracted_doi(*pick.linked_doi)) {
      pick.retraction_status = "retracted_flagged";
    } else {
      pick.retraction_status = "clean_verified";
    }
    pick.non_arbiter = true;
    picks.push_back(std::move(pick));
  }
  // The map already yields ascending target ids, so a stable sort by author count alone
  // leaves ties in target_id order.
  std::stable_sort(picks.begin(), picks.end(), [](const RankedPick& a, const RankedPick& b) {
    // The strict comparison is required: with >= two equal picks would each come before the other,
    // which std::stable_sort does not allow.
    return a.distinct_authors > b.distinct_authors;
  });
  return picks;
}

nlohmann::json picks_document(const std::vector<RankedPick>& picks) {
  nlohmann::json list = nlohmann::json::array();
  // Sums the picks' own counts, so a comment that links two videos can contribute to both.
  uint64_t collapsed = 0;
  for (const RankedPick& pick : picks) {
    list.push_back(pick_json(pick));
    collapsed += pick.sybil_duplicates_collapsed;
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["default_thumbnail_policy"] = "neutral_50pct_hq2_midframe";
  doc["ffi_version"] = kFfiVersion;
  doc["non_arbiter"] = true;
  doc["picks"] = std::move(list);
  doc["picks_count"] = static_cast<uint64_t>(picks.size());
  doc["schema"] = "tessary-vintral.picks.v1";
  doc["sybil_duplicates_collapsed"] = collapsed;
  return doc;
}

nlohmann::json rank_picks(std::vector<DiscourseCommentInput> comments) {
  return picks_document(rank_pick_list(std::move(comments)));
}

}  // namespace tessary::ffi
