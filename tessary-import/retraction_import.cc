/*
 * Reduces the parsed CSV rows to one notice per paper, then writes those notices to the store.
 * Planning touches no store: it groups rows by paper DOI, picks a winner among them and copies
 * what is needed out of it. Applying walks the plan in order, looks each DOI up in the store's
 * index and either updates the work found or inserts a new one.
 */
#include "tessary-import/retraction_import.h"

#include <unordered_map>

#include "tessary-core/ascii_text.h"
#include "tessary-core/bib_normalize.h"
#include "tessary-core/content_key.h"

namespace tessary::import {
namespace {

// Case is ignored. An empty or unlisted nature weighs 0, so a row of a listed kind displaces it
// whatever the dates.
int weight(std::string_view nature) {
  const std::string n = core::ascii_lower(nature);
  if (n == "retraction") return 3;
  if (n == "expression of concern") return 2;
  if (n == "correction") return 1;
  return 0;
}

// Dates are YYYY-MM-DD, so text order is time order; a missing date is the earliest.
bool later(const NoticeRow& a, const NoticeRow& b) {
  // Strict, so with equal dates, or none on either side, neither row is later and the row read
  // first stays.
  return a.notice_date.value_or("") > b.notice_date.value_or("");
}

store::Retraction retraction_of(const NoticeRow& row, std::string_view source) {
  store::Retraction r;
  r.kind = row.nature.empty() ? "Retraction" : row.nature;
  r.date = row.notice_date;
  r.source = std::string(source);
  if (!row.record_id.empty()) r.source += "#" + row.record_id;
  r.reasons = row.reasons;
  r.notice_doi = row.notice_doi;
  return r;
}

}  // namespace

RetractionImportPlan plan_retraction_import(const RetractionCsv& csv, std::string_view source) {
  RetractionImportPlan plan;
  struct Chosen {
    const NoticeRow* weighty = nullptr;
    const NoticeRow* reinstated = nullptr;  // the latest reinstatement
  };
  std::unordered_map<std::string, size_t> slot;
  std::vector<std::pair<std::string, Chosen>> papers;
  for (const NoticeRow& row : csv.rows) {
    ++plan.rows;
    if (!row.paper_doi) {
      ++plan.rows_without_doi;
      continue;
    }
    // Indexes are kept rather than references because growing `papers` moves its elements. For a
    // DOI seen before, emplace leaves the old index in place.
    auto [it, fresh] = slot.emplace(*row.paper_doi, papers.size());
    if (fresh) papers.emplace_back(*row.paper_doi, Chosen{});
    Chosen& c = papers[it->second].second;
    if (core::ascii_lower(row.nature) == "reinstatement") {
      if (!c.reinstated || later(row, *c.reinstated)) c.reinstated = &row;
    } else if (!c.weighty || weight(row.nature) > weight(c.weighty->nature) ||
               (weight(row.nature) == weight(c.weighty->nature) && later(row, *c.weighty))) {
      c.weighty = &row;
    }
  }
  for (auto& [doi, c] : papers) {
    const NoticeRow* row = c.weighty;
    // One of the two pointers is set for each paper, so `row` is not null after this. A tie in
    // dates goes to the reinstatement.
    if (c.reinstated && (!row || !later(*row, *c.reinstated))) row = c.reinstated;
    std::optional<int32_t> year;
    // Relies on the YYYY-MM-DD form: "2017-06-01" gives 2017. Text without leading digits would
    // make stoi throw.
    if (row->paper_date) year = std::stoi(row->paper_date->substr(0, 4));
    plan.notices.push_back(
        PlannedNotice{doi, retraction_of(*row, source), row->line, row->title, row->authors, year});
  }
  return plan;
}

tessary::base::Result<RetractionImportCounts> apply_retraction_import(
    store::TessaryStore& store, const RetractionImportPlan& plan, std::string_view source,
    const ImportProgress& progress) {
  RetractionImportCounts counts;
  for (size_t i = 0; i < plan.notices.size(); ++i) {
    const PlannedNotice& n = plan.notices[i];
    ++counts.notices;
    const std::optional<store::NodeId> node =
        store.with_bib([&](const store::BibIndex& bib) -> std::optional<store::NodeId> {
          auto by_doi = bib.work_by_doi.find(n.doi);
          if (by_doi == bib.work_by_doi.end()) return std::nullopt;
          auto it = bib.work_nodes.find(by_doi->second);
          if (it == bib.work_nodes.end()) return std::nullopt;
          return it->second;
        });
    std::optional<store::Work> stored = node ? store.work_record(*node) : std::nullopt;
    if (stored) {
      // Comparing first is what lets a rerun with the same file write nothing.
      if (stored->retraction == n.retraction) {
        ++counts.unchanged;
      } else {
        stored->retraction = n.retraction;
        TRY(store.replace_work(*node, *stored));
        ++counts.works_updated;
      }
    } else {
      store::Work w;
      w.id = core::id({std::string_view(core::cite_key(n.doi))});
      w.doi = n.doi;
      w.title = n.title;
      w.year = n.year;
      w.author_names = n.authors;
      w.source = std::string(source);
      w.retraction = n.retraction;
      TRY(store.insert_work(w));
      ++counts.works_added;
    }
    // Runs at i = 0, 256, 512 and so on, to keep the callback cheap.
    if (progress && (i & 255) == 0) progress(i, plan.notices.size());
  }
  return counts;
}

}  // namespace tessary::import
