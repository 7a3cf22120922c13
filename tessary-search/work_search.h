#pragma once
// Searching the works of a store's bibliography by their title, authors, cite key and venue,
// in the query language of the ideas (query_syntax.h), with the same terms and word forms.
// Works are few beside the ideas and their texts short: the index is built in memory from
// the store's work records and nothing is kept on disk.
//
// Works are shown as a block above the ideas, not interleaved with them: a work is the
// source the ideas come from, a query that names one (its key, an author, words of its
// title) is after that work first, and the scores of the two collections do not compare.
// Filters that only ideas have (speaker:, source:, tag:, lang:) leave the works out;
// kind:work asks for works alone; work: takes the work it names; from:/to: compare the
// year.
//
// Thread-safe for concurrent searches after construction.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessary-query/bm25.h"
#include "tessary-search/query_syntax.h"
#include "tessary-store/bib_records.h"
#include "tessary-store/tessary_store.h"

namespace tessary::search {

struct WorkHit {
  std::string id;   // the work's id in the store
  std::string key;  // its cite key, or its id when it has none
  std::string title;
  std::string authors;  // family names, ", " between (the editors' when it has no authors)
  std::optional<int32_t> year;
  std::string venue;
  std::string notice;      // "Retraction (2025-03-14)"; empty when the work has no notice
  bool retracted = false;  // its notice quarantines citations of it
  std::string link;        // the DOI's resolver address, else the work's URL; may be empty
  double score = 0.0;
};

// A work as a hit shows it (score 0).
WorkHit work_hit(const store::Work& work);
// The first line of a work's hit: "Work · Bennett1982 · Bennett · 1982", and
// " · retracted" when a notice retracts it.
std::string work_heading(const WorkHit& hit);

// "1 work", "12 works".
std::string works_count(size_t n);

// How many works are shown above the ideas, unless the query asks for works (kind:work or
// work:), which shows every work it finds.
inline constexpr size_t kWorksAboveIdeas = 3;

class WorkSearch {
 public:
  WorkSearch() = default;
  // Over the work records of `store`, in the order they were written.
  static WorkSearch for_store(const store::TessaryStore& store);
  // Over these works (for tests and callers that hold records already).
  static WorkSearch over(const std::vector<store::Work>& works);

  // The works the query finds, best first; at most `k`, and at most kWorksAboveIdeas when
  // the query does not ask for works. Nothing for a plain-words query, one of idea filters,
  // or one of filters alone that names no work.
  std::vector<WorkHit> search(const ParsedQuery& query, size_t k) const;

  // The query with its work: values replaced by the ids of the works they name (a cite key,
  // an id or a DOI; letter case ignored), so that ideas are taken by the work their media
  // item presents. A value that names no work takes no idea.
  ParsedQuery with_work_ids(ParsedQuery query) const;

  size_t size() const { return works_.size(); }
  bool empty() const { return works_.empty(); }

 private:
  // The works a work: value names, by position.
  std::vector<uint32_t> named(const std::string& value) const;

  std::vector<WorkHit> works_;
  std::vector<std::string> dois_;  // normalised, empty when none; by position
  query::Bm25Okapi bm25_;
};

}  // namespace tessary::search
