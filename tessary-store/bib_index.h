#pragma once
// The in-memory index over a store's bibliographic nodes: works by id, DOI, OpenAlex id,
// title-year-author key, author, concept and title word; authors, venues, citations and
// merges by id; media items by the work they present; name authorities by every name.
// A plain value: the store keeps it behind its own mutex and rebuilds it from the graph.
// List values keep insertion order and may hold repeats.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrune/ids.h"
#include "tessary-store/bib_records.h"

namespace tessary::store {

using BibNodeId = ostrune::NodeId;

struct BibIndex {
  template <typename V>
  using TextMap = std::unordered_map<std::string, V>;

  TextMap<BibNodeId> work_nodes;
  TextMap<std::string> work_by_doi;       // first work wins
  TextMap<std::string> work_by_openalex;  // first work wins
  TextMap<std::string> work_by_tyf;       // first work wins
  // BibTeX cite key, lowercased (keys compare without letter case) -> work id; first wins.
  TextMap<std::string> work_by_cite_key;
  TextMap<std::string> merged_into;  // a later merge replaces
  TextMap<std::vector<std::string>> merges_of;
  TextMap<BibNodeId> author_nodes;
  TextMap<BibNodeId> venue_nodes;
  TextMap<BibNodeId> citation_nodes;
  TextMap<std::vector<std::string>> media_by_work;
  TextMap<std::vector<std::string>> works_by_term;
  TextMap<std::vector<std::string>> cited_by_citing;
  TextMap<std::vector<std::string>> citing_by_cited;
  TextMap<std::vector<BibNodeId>> citations_by_citing;
  TextMap<std::vector<BibNodeId>> citations_by_cited;
  TextMap<std::vector<std::string>> works_by_author;
  TextMap<std::vector<std::string>> works_by_concept;
  TextMap<std::pair<BibNodeId, AuthorityRecord>> authorities;
  TextMap<std::string> authority_by_name;
  std::map<std::string, BibNodeId> merge_nodes;  // ordered by key bytes

  // Adds one work under all its keys.
  void index_work(BibNodeId node, const Work& work);
  // Adds one authority under its id, label and aliases, and keeps the record.
  void index_authority(BibNodeId node, AuthorityRecord record);
  // One citation node between the two sides as written.
  void index_citation(BibNodeId node, const std::string& citing, const std::string& cited);
  // One merge that is in force (not undone).
  void index_merge(const BibMerge& merge);
};

}  // namespace tessary::store
