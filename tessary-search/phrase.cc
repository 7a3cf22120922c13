#include "tessary-search/phrase.h"

#include <algorithm>
#include <span>

#include "tessary-query/tokenizer.h"

namespace tessary::search {

namespace {

// A pattern being built, with the offset its next term takes.
struct Partial {
  PhrasePattern pattern;
  uint32_t next = 0;
  void add(std::string_view term, uint32_t at) {
    pattern.terms.emplace_back(term);
    pattern.offsets.push_back(at);
  }
};

}  // namespace

std::vector<PhrasePattern> phrase_patterns(std::string_view phrase) {
  query::TermList terms;
  std::vector<query::SpaceFreeRun> runs;
  query::tokenize_with_runs(phrase, terms, runs);
  std::vector<Partial> partials(terms.empty() ? 0 : 1);
  auto run = runs.begin();
  for (size_t i = 0; i < terms.size();) {
    if (run == runs.end() || run->first_term != i || run->units < 2) {
      // A word, or a run of one unit, which is its own term.
      if (run != runs.end() && run->first_term == i) ++run;
      for (Partial& p : partials) p.add(terms[i], p.next++);
      ++i;
      continue;
    }
    const uint32_t n = run->units;
    const bool first = i == 0;
    ++run;
    for (Partial& p : partials) {
      for (uint32_t b = 0; b + 1 < n; ++b) p.add(terms[i + b], p.next + b);
    }
    const size_t end = i + (n - 1) + (n <= 4 ? n : 0);
    if (end < terms.size()) {
      std::vector<Partial> next;
      for (const Partial& p : partials) {
        const uint32_t base = p.pattern.offsets.back();
        if (!first) {
          // Words stand before the run, so the indexed run is this one.
          Partial q = p;
          q.next = base + 1 + (n <= 4 ? n : 0);
          next.push_back(std::move(q));
          continue;
        }
        // The indexed run may begin earlier: longer than four units (no units listed), or
        // of m units up to four, its last unit (this run's last) m places after its last
        // bigram.
        Partial longer = p;
        longer.next = base + 1;
        next.push_back(std::move(longer));
        for (uint32_t m = n; m <= 4; ++m) {
          Partial q = p;
          q.add(terms[i + (n - 1) + (n - 1)], base + m);
          q.next = base + m + 1;
          next.push_back(std::move(q));
        }
      }
      partials = std::move(next);
    }
    i = end;
  }
  std::vector<PhrasePattern> out;
  for (Partial& p : partials) out.push_back(std::move(p.pattern));
  return out;
}

std::vector<uint32_t> pattern_docs(const query::Bm25Columns& c, const std::vector<uint32_t>& ids,
                                   const std::vector<uint32_t>& offsets) {
  std::vector<uint32_t> out;
  const size_t m = ids.size();
  if (m == 0) return out;
  if (m == 1) {
    out.assign(c.post_docs.begin() + static_cast<ptrdiff_t>(c.offsets[ids[0]]),
               c.post_docs.begin() + static_cast<ptrdiff_t>(c.offsets[ids[0] + 1]));
    return out;
  }
  std::vector<uint64_t> p(m), end(m), pos(m);
  for (size_t i = 0; i < m; ++i) {
    p[i] = c.offsets[ids[i]];
    end[i] = c.offsets[ids[i] + 1];
    pos[i] = c.position_offsets[ids[i]];
  }
  while (true) {
    uint32_t d = 0;
    for (size_t i = 0; i < m; ++i) {
      if (p[i] == end[i]) return out;
      d = std::max(d, c.post_docs[p[i]]);
    }
    bool all = true;
    for (size_t i = 0; i < m; ++i) {
      while (p[i] < end[i] && c.post_docs[p[i]] < d) pos[i] += c.post_tfs[p[i]++];
      if (p[i] == end[i]) return out;
      all &= c.post_docs[p[i]] == d;
    }
    if (!all) continue;
    auto at = [&](size_t i) {
      return std::span<const uint32_t>(c.positions.data() + pos[i], c.post_tfs[p[i]]);
    };
    for (const uint32_t first : at(0)) {
      bool in_place = true;
      for (size_t i = 1; i < m && in_place; ++i) {
        const std::span<const uint32_t> list = at(i);
        in_place = std::binary_search(list.begin(), list.end(), first + offsets[i]);
      }
      if (in_place) {
        out.push_back(d);
        break;
      }
    }
    for (size_t i = 0; i < m; ++i) pos[i] += c.post_tfs[p[i]++];
  }
}

}  // namespace tessary::search
