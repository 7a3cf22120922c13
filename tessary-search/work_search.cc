/*
 * Serves a bibliography search from a BM25 index held in memory. over() turns each record into a
 * display hit, a normalised DOI and an index document, all at the same position, so a document
 * number from the index is also a subscript into works_ and dois_. search() first narrows a mask
 * of allowed works by filters, phrases and exclusions, then ranks by the query's terms and drops
 * what the mask forbids. Queries are cut by the tokenizer and stemmer that built the index, or
 * their terms would not meet.
 */
#include "tessary-search/work_search.h"

#include <algorithm>
#include <cctype>

#include "tessary-core/bib_normalize.h"
#include "tessary-query/tokenizer.h"
#include "tessary-search/phrase.h"
#include "tessary-search/stemmer.h"
#include "tessary-store/store_counts.h"
#include "tessary-store/stored_items.h"

namespace tessary::search {

namespace {

// The stemmer of works' word forms: bibliographies are written in English far more than in
// any other language, and a title's language is seldom recorded.
constexpr const char* kWorkStemmer = "english";
// Marks a word form among a work's terms, so that it never equals a word as written.
constexpr char kFormMark = '\x1f';

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes of non-ASCII letters can be.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Editors stand in only when there are no structured authors. If neither list yields a name, the
// plain author_names are used, joined with "; " instead of ", ".
std::string family_names(const store::Work& w) {
  std::string out;
  const std::vector<store::PersonName>& names = w.authors.empty() ? w.editors : w.authors;
  for (const store::PersonName& n : names) {
    out += (out.empty() ? "" : ", ") + (n.literal.empty() ? n.family : n.literal);
  }
  if (out.empty()) {
    for (const std::string& n : w.author_names) out += (out.empty() ? "" : "; ") + n;
  }
  return out;
}

// What a work is found by: its title, its authors' and editors' whole names, its cite key
// and its venue, as terms in that order, then the word form of each.
std::vector<std::string> work_terms(const store::Work& w, const Stemmer& stemmer) {
  std::string text = w.title;
  for (const std::vector<store::PersonName>* names : {&w.authors, &w.editors}) {
    for (const store::PersonName& n : *names) text += ' ' + store::person_display(n);
  }
  // The plain names are left out when structured authors exist, so that a work with both lists
  // does not count its authors twice in the ranking.
  if (w.authors.empty()) {
    for (const std::string& n : w.author_names) text += ' ' + n;
  }
  text += ' ' + store::work_key(w);
  text += ' ' + store::work_venue(w);
  std::vector<std::string> terms = query::tokenize_multilingual(text);
  // The count is taken before the loop, which appends to the same vector. The forms follow all the
  // words, so the written words keep their neighbouring positions for phrase matching.
  const size_t words = terms.size();
  for (size_t i = 0; i < words; ++i) terms.push_back(kFormMark + stemmer.stem(terms[i]));
  return terms;
}

// Both lists must be ascending, as phrase_works() returns them.
std::vector<uint32_t> intersect(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// The works holding the phrase, ascending.
std::vector<uint32_t> phrase_works(const query::Bm25Okapi& bm25, const std::string& phrase) {
  std::vector<uint32_t> out;
  const query::Bm25Columns c = bm25.columns();
  for (const PhrasePattern& pattern : phrase_patterns(phrase)) {
    std::vector<uint32_t> ids;
    for (const std::string& t : pattern.terms) ids.push_back(bm25.term_id(t));
    // A pattern with a term the index has never seen cannot occur in any work, so it is skipped;
    // the phrase's other patterns may still match.
    if (std::find(ids.begin(), ids.end(), query::TermTable::kNotFound) != ids.end()) continue;
    std::vector<uint32_t> docs = pattern_docs(c, ids, pattern.offsets), merged;
    // The union keeps the result ascending and free of repeats, which intersect() and the binary
    // search in search() depend on.
    std::set_union(out.begin(), out.end(), docs.begin(), docs.end(), std::back_inserter(merged));
    out = std::move(merged);
  }
  return out;
}

// Whether a date of a from:/to: filter ("2024", "2024-05", ...) lets a work of `year` in.
bool year_after(const std::optional<int32_t>& year, const std::string& from) {
  // Compares as text, which agrees with number order for years of four digits. Only the year of
  // the filter counts: a work of 2024 passes from:2024-05. A work without a year fails both
  // filters.
  return year && std::to_string(*year) >= from.substr(0, 4);
}
bool year_before(const std::optional<int32_t>& year, const std::string& to) {
  return year && std::to_string(*year) <= to.substr(0, 4);
}

}  // namespace

WorkHit work_hit(const store::Work& w) {
  WorkHit h;
  h.id = w.id;
  h.key = store::work_key(w);
  h.title = w.title;
  h.authors = family_names(w);
  h.year = w.year;
  h.venue = store::work_venue(w);
  // A notice of another kind is still shown, but does not mark the work as retracted.
  if (w.retraction) {
    h.notice = w.retraction->kind + (w.retraction->date ? " (" + *w.retraction->date + ")" : "");
    h.retracted = store::notice_retracts(*w.retraction);
  }
  h.link = w.doi ? "https://doi.org/" + *w.doi : store::work_text(w, "url");
  return h;
}

std::string work_heading(const WorkHit& hit) {
  std::string line = "Work \u00b7 " + hit.key;
  if (!hit.authors.empty()) line += " \u00b7 " + hit.authors;
  if (hit.year) line += " \u00b7 " + std::to_string(*hit.year);
  if (hit.retracted) line += " \u00b7 retracted";
  return line;
}

std::string works_count(size_t n) {
  return std::to_string(n) + (n == 1 ? " work" : " works");
}

WorkSearch WorkSearch::for_store(const store::TessaryStore& store) {
  std::vector<store::Work> works;
  for (const store::NodeId id : store::nodes_in_order(store, store::kWorkLabel)) {
    // Nodes without a record are passed over, so positions count the records found, not the nodes.
    if (std::optional<store::Work> w = store.work_record(id)) works.push_back(std::move(*w));
  }
  return over(works);
}

WorkSearch WorkSearch::over(const std::vector<store::Work>& works) {
  WorkSearch s;
  const Stemmer stemmer(kWorkStemmer);
  query::Bm25Okapi::Builder builder(query::Bm25Okapi::Builder::Positions::kKeep);
  for (const store::Work& w : works) {
    // These three appends must stay together, one of each per work, to keep the positions aligned.
    s.works_.push_back(work_hit(w));
    s.dois_.push_back(w.doi ? core::normalize_doi(*w.doi).value_or("") : std::string());
    builder.add_document(work_terms(w, stemmer));
  }
  s.bm25_ = std::move(builder).finish(1.5, 0.75, 0.25);
  return s;
}

// Scans every work and returns all that match, ascending; two works sharing a cite key are both
// named.
std::vector<uint32_t> WorkSearch::named(const std::string& value) const {
  const std::string want = lower(value);
  const std::optional<std::string> doi = core::normalize_doi(value);
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < works_.size(); ++i) {
    if (lower(works_[i].key) == want || lower(works_[i].id) == want ||
        (doi && !dois_[i].empty() && dois_[i] == *doi)) {
      out.push_back(i);
    }
  }
  return out;
}

ParsedQuery WorkSearch::with_work_ids(ParsedQuery query) const {
  // An absent filter must stay an empty list, since the single empty id made below means a filter
  // that matches nothing.
  if (query.works.empty()) return query;
  std::vector<std::string> ids;
  for (const std::string& value : query.works) {
    for (const uint32_t i : named(value)) ids.push_back(works_[i].id);
  }
  // No work of the store has an empty id, so this takes no idea.
  if (ids.empty()) ids.emplace_back();
  query.works = std::move(ids);
  return query;
}

std::vector<WorkHit> WorkSearch::search(const ParsedQuery& q, size_t k) const {
  if (q.plain_words || works_.empty() || k == 0) return {};
  if (!q.speakers.empty() || !q.sources.empty() || !q.tags.empty() || !q.languages.empty()) {
    return {};
  }
  if (!q.kinds.empty() && !q.kind_work) return {};
  const bool asked = q.kind_work || !q.works.empty();
  // With k = 10, a bare word shows at most 3 works, but the same word with kind:work shows up to
  // 10.
  const size_t limit = asked ? k : std::min(k, kWorksAboveIdeas);

  std::vector<uint8_t> ok(works_.size(), 1);
  // Several work: values widen the choice: a work is allowed if one of them names it. The later
  // steps only take works away.
  if (!q.works.empty()) {
    std::fill(ok.begin(), ok.end(), 0);
    for (const std::string& v : q.works) {
      for (const uint32_t i : named(v)) ok[i] = 1;
    }
  }
  for (uint32_t i = 0; i < works_.size(); ++i) {
    if (q.from && !year_after(works_[i].year, *q.from)) ok[i] = 0;
    if (q.to && !year_before(works_[i].year, *q.to)) ok[i] = 0;
  }
  std::vector<std::string> terms;
  // Unset means no phrase has set a condition yet; an empty list means the phrases match no work,
  // which rules out all of them.
  std::optional<std::vector<uint32_t>> required;
  for (const std::string& phrase : q.phrases) {
    const std::vector<std::string> t = query::tokenize_multilingual(phrase);
    // A phrase that yields no terms sets no condition, instead of excluding everything.
    if (t.empty()) continue;
    terms.insert(terms.end(), t.begin(), t.end());
    const std::vector<uint32_t> docs = phrase_works(bm25_, phrase);
    // Each further phrase narrows the list, so a work must hold all of them. Their words also go
    // into the ranking.
    required = required ? intersect(*required, docs) : docs;
  }
  if (required) {
    for (uint32_t i = 0; i < works_.size(); ++i) {
      if (!std::binary_search(required->begin(), required->end(), i)) ok[i] = 0;
    }
  }
  // An excluded piece is matched as a phrase, and its words are not added to the ranking terms.
  for (const std::string& piece : q.excluded) {
    for (const uint32_t i : phrase_works(bm25_, piece)) ok[i] = 0;
  }
  for (const std::string& word : q.words) {
    const std::vector<std::string> t = query::tokenize_multilingual(word);
    terms.insert(terms.end(), t.begin(), t.end());
  }

  std::vector<WorkHit> out;
  if (terms.empty()) {
    // Filters alone: the works they name, in the order they were written.
    if (!asked) return {};
    for (uint32_t i = 0; i < works_.size() && out.size() < limit; ++i) {
      if (ok[i]) out.push_back(works_[i]);
    }
    return out;
  }
  // A word as written counts, and so does its form: a work holding the word itself ranks
  // above one holding another form of it.
  const Stemmer stemmer(kWorkStemmer);
  std::vector<uint32_t> ids;
  for (const std::string& t : terms) {
    // Each term is looked up as written and as a marked form. Another form of the word can only
    // match the second.
    ids.push_back(bm25_.term_id(t));
    ids.push_back(bm25_.term_id(kFormMark + stemmer.stem(t)));
  }
  // Ranks the whole collection because the mask is applied afterwards. With a top 3 here, three
  // forbidden works in front would hide every allowed one behind them.
  for (const query::ScoredDoc& d : bm25_.top_k_positive_ids(ids, works_.size())) {
    if (!ok[d.doc]) continue;
    out.push_back(works_[d.doc]);
    out.back().score = d.score;
    if (out.size() == limit) break;
  }
  return out;
}

}  // namespace tessary::search
