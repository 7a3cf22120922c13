#pragma once
// Finding a quoted phrase by the positions the index keeps. A phrase's words must stand side
// by side; a run of space-free units (CJK, kana, Thai ...) is found by its overlapping bigrams
// alone, since an indexed run longer than four units lists no single units and a shorter one
// lists them after its bigrams. The word after such a run therefore stands just after the
// run's last bigram, or after the units the indexed run lists: a phrase can be one of a few
// patterns of terms and offsets.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-query/bm25_columns.h"

namespace tessary::search {

// Terms that must all stand in one document, each at its offset from the first (offsets[0]
// is 0).
struct PhrasePattern {
  std::vector<std::string> terms;
  std::vector<uint32_t> offsets;
  bool operator==(const PhrasePattern&) const = default;
};

// The patterns any of which finds the phrase; none for a text without terms.
std::vector<PhrasePattern> phrase_patterns(std::string_view phrase);

// The documents holding the terms `ids` at `offsets` from one another (one term: its
// postings), ascending. The postings and positions of the terms must have been checked.
std::vector<uint32_t> pattern_docs(const query::Bm25Columns& c, const std::vector<uint32_t>& ids,
                                   const std::vector<uint32_t>& offsets);

}  // namespace tessary::search
