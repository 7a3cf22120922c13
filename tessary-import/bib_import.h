#pragma once
// Brings a BibTeX library into a store's bibliographic index, in two steps so that a bad
// file writes nothing: plan_bib_import turns the parsed entries into works without touching
// the store, apply_bib_import writes them.
//
// Each regular entry becomes a `Work`: "id" is the content key of the cite key, "doi" the
// first DOI of the "doi" field (or of a resolver address in "url") normalised, "title"
// and the author names in plain Unicode, "year" the first four-digit number of "year" (or
// of "date"), "source" the file's name. Fields missing from an entry are taken from the
// entry its "crossref" names. The entry is kept whole beside these: its type, its cite key,
// every field raw and as plain text, and the names by parts. Authors become "author" nodes
// keyed by the content key of their name.
//
// Writing is idempotent: a work already stored under the same id with the same content is
// left alone (the source file is provenance, not content: a copy of the file under another
// name changes nothing), a changed one is replaced (and the replacement recorded as a "bib_merge"
// with rule "same_id" holding the record before); a work whose DOI (any of them, when the
// field lists several) belongs to a stored work is merged into that one (rule "doi"), the
// stored work only gaining what it lacked. A retraction notice already on a stored work is
// kept.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-import/bibtex_reader.h"
#include "tessary-store/bib_records.h"
#include "tessary-store/tessary_store.h"

namespace tessary::import {

struct PlannedWork {
  store::Work work;
  std::string key;                // the cite key as written
  uint64_t line = 0;              // of the entry
  std::vector<std::string> dois;  // every DOI of the entry, normalised; the first is work.doi
};

struct BibImportPlan {
  std::vector<PlannedWork> works;  // in file order
  std::vector<BibProblem> errors;  // entries skipped
  std::vector<BibProblem> warnings;
};

// `source` is what the works' "source" holds (the file's name).
BibImportPlan plan_bib_import(const BibFile& file, std::string_view source);

struct BibImportCounts {
  uint64_t works = 0;      // planned works written or checked
  uint64_t added = 0;      // new work nodes
  uint64_t merged = 0;     // merged into a stored work by DOI
  uint64_t updated = 0;    // stored under the same id with other content, replaced
  uint64_t unchanged = 0;  // already stored as they are
  uint64_t authors_added = 0;

  bool operator==(const BibImportCounts&) const = default;
};

// Called every so often with (works done, works planned).
using ImportProgress = std::function<void(uint64_t, uint64_t)>;

// A failed write returns its error; what was written before it stays.
[[nodiscard]] tessary::base::Result<BibImportCounts> apply_bib_import(
    store::TessaryStore& store, const BibImportPlan& plan, const ImportProgress& progress = {});

// One work record as it stands (an export read back): added with the author nodes it
// names when its id is new; a stored work is left as it is unless `known` is Replace, which
// gives it this record. Returns what was done, or a failed write's error.
[[nodiscard]] tessary::base::Result<store::WriteOutcome> write_work(
    store::TessaryStore& store, const store::Work& work,
    store::OnKnownKey known = store::OnKnownKey::Keep);
// One merge record as it stands: added when its id is new.
[[nodiscard]] tessary::base::Result<store::WriteOutcome> write_bib_merge(
    store::TessaryStore& store, const store::BibMerge& merge);

// The DOIs of a field that may list several (separated by white space, commas or
// semicolons) or give them as resolver addresses, normalised and without repeats.
std::vector<std::string> dois_in_field(std::string_view value);

// The author id of a name: the content key of its normalised form.
std::string author_id(std::string_view name);

}  // namespace tessary::import
