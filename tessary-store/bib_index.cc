/*
 * Enters bibliographic records into the lookup maps of BibIndex. Single-value maps mostly keep the
 * first entry for a key, while list maps append, so the order of calls decides who owns a shared
 * key, and indexing a record twice repeats it in the lists. Lookups have to fold their keys as is
 * done here.
 */
#include "tessary-store/bib_index.h"

#include <unordered_set>

#include "tessary-core/ascii_text.h"
#include "tessary-core/bib_normalize.h"
#include "tessary-core/unicode.h"

namespace tessary::store {
namespace {

// ASCII is decided by range, the rest by Unicode class. Punctuation ends a run, so "co-author"
// gives "co" and "author".
bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return core::is_alphabetic(c) || core::is_number(c);
}

// Maximal runs of letters and digits.
std::vector<std::string> letter_digit_runs(std::string_view text) {
  std::vector<std::string> runs;
  std::string current;
  for (char32_t c : core::decode_utf8(text)) {
    if (is_word_char(c)) {
      core::append_utf8(current, c);
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

}  // namespace

void BibIndex::index_work(BibNodeId node, const Work& work) {
  // A repeated id takes the newer node, unlike the maps below, where the first work keeps the key.
  work_nodes[work.id] = node;
  if (work.doi) work_by_doi.try_emplace(*work.doi, work.id);
  if (work.openalex_id) work_by_openalex.try_emplace(*work.openalex_id, work.id);
  if (work.cite_key) work_by_cite_key.try_emplace(core::ascii_lower(*work.cite_key), work.id);

  std::optional<std::string_view> first_author;
  if (!work.author_names.empty()) first_author = work.author_names.front();
  if (std::optional<std::string> key = core::tyf_key(work.title, work.year, first_author)) {
    work_by_tyf.try_emplace(std::move(*key), work.id);
  }

  for (const std::string& author : work.author_ids) works_by_author[author].push_back(work.id);

  for (const std::string& c : work.concept_ids) {
    works_by_concept[c].push_back(work.id);
    // A Wikidata concept is found with or without its prefix: "wikidata:Q42" is listed as written,
    // as "Q42" and as "wd:Q42". One written "wd:Q42" is therefore listed twice under that key.
    std::string_view bare = c;
    if (bare.starts_with("wd:")) {
      bare.remove_prefix(3);
    } else if (bare.starts_with("wikidata:")) {
      bare.remove_prefix(9);
    } else {
      continue;
    }
    works_by_concept[std::string(bare)].push_back(work.id);
    works_by_concept["wd:" + std::string(bare)].push_back(work.id);
  }

  std::vector<std::string> words;
  const std::string title = core::normalize_title(work.title);
  for (std::string_view w : core::split_white_space(title)) {
    words.emplace_back(w);
  }
  if (work.abstract) {
    for (std::string& run : letter_digit_runs(*work.abstract)) {
      words.emplace_back(core::trim_white_space(run));
    }
  }
  std::unordered_set<std::string> seen;
  for (const std::string& w : words) {
    // The size is in bytes: "of" is dropped, but a single three-byte character is kept.
    if (w.size() <= 2) continue;
    std::string lowered = core::to_lower(w);
    // A word in both title and abstract lists the work once. The set takes a copy, which leaves
    // the string free to be moved below.
    if (!seen.insert(lowered).second) continue;
    works_by_term[std::move(lowered)].push_back(work.id);
  }
}

void BibIndex::index_authority(BibNodeId node, AuthorityRecord record) {
  // An id replaces an earlier entry under that name, while labels and aliases only fill free
  // names.
  authority_by_name[core::ascii_lower(record.id)] = record.id;
  auto add_name = [&](std::string_view name) {
    if (core::is_blank(name)) return;
    authority_by_name.try_emplace(core::to_lower(core::trim_white_space(name)), record.id);
  };
  add_name(record.preferred_label);
  for (const std::string& alias : record.aliases) add_name(alias);
  // The id is copied first because the record, which holds it, is moved within the same call.
  std::string id = record.id;
  authorities.insert_or_assign(std::move(id), std::make_pair(node, std::move(record)));
}

void BibIndex::index_citation(BibNodeId node, const std::string& citing, const std::string& cited) {
  // Only the map keys are normalised; the lists keep both sides as written. The text and node
  // lists of a key grow in step.
  std::string a = core::cite_key(citing);
  std::string b = core::cite_key(cited);
  cited_by_citing[a].push_back(cited);
  citing_by_cited[b].push_back(citing);
  citations_by_citing[a].push_back(node);
  citations_by_cited[b].push_back(node);
}

void BibIndex::index_merge(const BibMerge& merge) {
  merged_into.insert_or_assign(merge.incoming.id, merge.canonical);
  merges_of[merge.canonical].push_back(merge.incoming.id);
}

}  // namespace tessary::store
