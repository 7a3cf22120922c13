#pragma once
// Searching a store: the one place that opens the kept search file beside a store (or builds
// the index when there is none worth trusting), catches it up from newer log records, and
// turns hits into rows with their citations. The desktop model, `tessary search`/`stats` and
// the C interface all search through it.
//
// The index covers the ideas in node-id order (the order they were written in), so a kept
// file caught up from the log ranks exactly as an index built afresh: same ideas, same
// scores to the bit, same order. Log records the kept file cannot follow (removals, property
// updates, a media item that would regroup ideas already counted) make it start afresh.
//
// Thread-safe for concurrent searches after construction.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-query/bm25.h"
#include "tessary-search/query_syntax.h"
#include "tessary-search/search_file.h"
#include "tessary-store/tessary_store.h"

namespace tessary::search {

struct SearchHit {
  store::IdeaRow row;    // native_language from the idea's media item
  std::string citation;  // of the idea's moment; empty when the item is not in the store
  double score = 0.0;
  std::string media_title;     // empty when the item has none or is not in the store
  std::string moment;          // readable: "0:12", "1:02:03", "p. 4"; empty without a time
  bool only_in_quote = false;  // the query's words are in the quote, none in the statement
};

// A moment as a reader says it: a time of a talk, a document's page; nothing for an image
// or a 3-D view, which have no moment.
std::string readable_moment(core::MediaKind kind, double t);
// The line under a hit's statement: "your note" for the researcher's own note, its source's
// title and moment, and "matched only in the quote" when so; empty when there is none of them.
std::string source_line(const SearchHit& hit);
// The line under the hits: "No grounded ideas found." or "N cited results (...)", in the
// singular for one.
std::string results_line(size_t hits, std::string_view how = "BM25 + CJK bigrams");

// Whether the query's words occur in the idea's quote and none in its statement, in any of
// their forms under these stemmers.
bool matched_only_in_quote(const store::IdeaRow& row, const ParsedQuery& query,
                           const std::vector<std::string>& stemmers = {});

// Fills in query.tagged from the store: the items carrying any of the query's tags.
void resolve_tags(const store::TessaryStore& store, ParsedQuery& query);

// How an IdeaSearch came to be; for tools and tests.
enum class SearchOrigin { Kept, CaughtUp, Built };

class IdeaSearch {
 public:
  static constexpr double kK1 = 1.5;
  static constexpr double kB = 0.75;
  static constexpr double kEpsilon = 0.25;

  // Over an opened store. A durable store's kept file is used when it is current, caught up
  // when it is behind, and replaced by a fresh build when it is missing, foreign or damaged;
  // a writable store then writes the file it would have wanted (a failure to write is
  // ignored: the file is only derived data). An in-memory store is indexed afresh.
  static IdeaSearch for_store(const store::TessaryStore& store);
  // The same, telling `kept_status` whether writing the kept file failed. A store whose
  // opening found damage gets no kept file (a reader answering from it would not see it).
  static IdeaSearch for_store(const store::TessaryStore& store, tessary::base::Status* kept_status);

  // An index built afresh from the store's graph, whatever is kept beside it; nothing is
  // written. What a kept file must answer like. `position` is where the log stood when the
  // graph was read, for a caller that will catch the index up later (caught_up()).
  static IdeaSearch rebuilt(const store::TessaryStore& store, const LogPosition& position = {}) {
    return build(store, position);
  }

  // From the kept file of `dir` and the log alone, without opening the store: an error when
  // the file is missing, damaged or cannot be caught up, and the caller should open the
  // store and use for_store().
  static tessary::base::Result<IdeaSearch> from_kept(const std::filesystem::path& dir);

  // For a reader beside a live writer: from_kept(), except that a log ending in a partly
  // written frame is caught up to the frame before it (the rest is not yet written), never
  // taken for damage. Nothing is written.
  static tessary::base::Result<IdeaSearch> follow_kept(const std::filesystem::path& dir);
  // This search brought up to the log of `dir` as follow_kept() would; itself when nothing
  // new was written. An error when the log or the snapshot is no longer the one it follows
  // (a compaction, a rewrite) or holds what it cannot follow.
  tessary::base::Result<IdeaSearch> caught_up(const std::filesystem::path& dir) const;

  // Another search over the same index and rows, shared rather than copied (for handing a
  // search to another thread while keeping it).
  IdeaSearch share() const { return over(file_, origin_); }

  // The best k ideas for the query (its syntax: query_syntax.h), best first; empty for a
  // blank query, one that does not parse, or when nothing matches. A query of free words
  // alone ranks by their BM25 first, then by their other forms and by the speakers and
  // sources they name; `plain_words` ranks by the BM25 of the words and nothing else.
  std::vector<SearchHit> search(std::string_view query, size_t k) const;
  std::vector<SearchHit> search(const ParsedQuery& query, size_t k) const;

  // The same ranking without rows: ideas by position (hit() turns one into its row), best
  // first. For callers that show many hits and read rows as they show them.
  std::vector<query::ScoredDoc> rank(std::string_view query, size_t k) const;
  std::vector<query::ScoredDoc> rank(const ParsedQuery& query, size_t k) const;
  // The ideas of the same media item just before and after the idea at `doc` (written
  // before and after it), for context; nothing where there is none.
  std::pair<std::optional<SearchHit>, std::optional<SearchHit>> neighbours(uint32_t doc) const;
  // The stemmers the index's word forms come from (for matched_only_in_quote()).
  std::vector<std::string> stemmers() const;
  // The row (and, when asked, the citation) of the idea at a position rank() gave; nothing
  // when its bytes are damaged (healthy() then turns false).
  enum class WithCitation { No, Yes };
  std::optional<SearchHit> hit(const query::ScoredDoc& ranked, WithCitation citation) const;
  // The kind of the media item `key` as the index keeps it; nothing when it has no such item.
  std::optional<core::MediaKind> media_kind(std::string_view key) const;
  // rank() over the store this was made for, rebuilt first when a damaged kept file is met.
  std::vector<query::ScoredDoc> rank_store(const store::TessaryStore& store, std::string_view query,
                                           size_t k);
  std::vector<query::ScoredDoc> rank_store(const store::TessaryStore& store,
                                           const ParsedQuery& query, size_t k);

  // search() over the store this was made for; a kept file found damaged on the way is
  // replaced by a fresh build (written back for a writable store) and asked again.
  std::vector<SearchHit> search_store(const store::TessaryStore& store, std::string_view query,
                                      size_t k);
  std::vector<SearchHit> search_store(const store::TessaryStore& store, const ParsedQuery& query,
                                      size_t k);

  // The store's counts, as TessaryStore::stats() gives them.
  const store::Stats& stats() const { return file_->header().stats; }
  size_t idea_count() const { return file_->idea_count(); }
  SearchOrigin origin() const { return origin_; }
  const LogPosition& position() const { return file_->header().position; }
  // False once a query met a damaged part of the kept file (its hits were left out). Every
  // byte a query reads is checked the first time it is read.
  bool healthy() const { return !damaged_->load(); }

  // Brings the kept file of `dir` up to the store's log without opening the store: caught up
  // when it is behind, or made from the whole log when there is none worth keeping (a store
  // without a snapshot). An error when the log holds what a kept file cannot follow; the
  // caller then opens the store and uses for_store(). For writers, after their writes.
  static tessary::base::Status keep_current(const std::filesystem::path& dir);
  // The same, taking at most `ideas_per_piece` new ideas into the file at a time (each piece
  // written before the next is read); the default bounds the memory of a first ingest.
  static tessary::base::Status keep_current(const std::filesystem::path& dir,
                                            uint64_t ideas_per_piece);

  // Writes the kept file of `dir` (writers only: `tessary ingest`, compaction).
  tessary::base::Status keep(const std::filesystem::path& dir) const;

  // Where the store's log ends now, and which snapshot it follows.
  static tessary::base::Result<LogPosition> current_position(const std::filesystem::path& dir);

 private:
  IdeaSearch() = default;
  static IdeaSearch over(std::shared_ptr<const SearchFile> file, SearchOrigin origin);
  static IdeaSearch build(const store::TessaryStore& store, const LogPosition& position);

  std::shared_ptr<const SearchFile> file_;
  query::Bm25Okapi bm25_;
  SearchOrigin origin_ = SearchOrigin::Built;
  std::shared_ptr<std::atomic<bool>> damaged_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tessary::search
