#pragma once
// The commands of the `tessary` tool, one function each, called by main() once the command
// line is parsed. Each writes its result to `out` and returns the error that main() prints
// as "Error: " + the chain (exit status 1). Progress and notices go to standard error.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tessary-base/error.h"

namespace tessary::cli {

struct IngestArgs {
  std::string store_dir;
  std::string file;                  // "-" for standard input
  bool update = false;               // replace the fields of known media items and ideas
  bool allow_missing_media = false;  // accept ideas whose media item is nowhere to be found
};

struct SearchArgs {
  std::string store_dir;
  std::vector<std::string> query;  // the words, joined by single spaces
  size_t k = 6;
  bool words_only = false;    // --words: the plain BM25 of the words alone, no syntax
  bool meaning_only = false;  // --meaning: the nearest vectors alone
  std::optional<std::string> model;
  bool json = false;
  bool allow_damage = false;  // answer from a damaged store and still exit 0
};

struct StatsArgs {
  std::string store_dir;
  bool json = false;
  bool allow_damage = false;
};

tessary::base::Status run_ingest(const IngestArgs& args, std::ostream& out);
tessary::base::Status run_search(const SearchArgs& args, std::ostream& out);
tessary::base::Status run_stats(const StatsArgs& args, std::ostream& out);
// Writes the snapshot, then reads it back from the storage device and, once it is whole,
// removes the generation it replaced (unless `keep_previous`).
tessary::base::Status run_compact(const std::string& store_dir, bool keep_previous,
                                  std::ostream& out);
// One line per file of the store; an error (exit status 1) when any of them is damaged.
tessary::base::Status run_check(const std::string& store_dir, std::ostream& out);
// Writes what still decodes into a new store in `out_dir`; lists what could not be kept.
tessary::base::Status run_salvage(const std::string& store_dir, const std::string& out_dir,
                                  std::ostream& out);
// `tessary salvage DIR --in-place`: the salvaged store in DIR's place, the damaged one kept
// beside it.
tessary::base::Status run_salvage_in_place(const std::string& store_dir, std::ostream& out);
// The audit document of a BibTeX file, one line of JSON.
tessary::base::Status run_audit(const std::string& file, std::ostream& out);

struct ImportBibArgs {
  std::string store_dir;
  std::string file;  // "-" for standard input
  bool json = false;
  bool strict = false;  // refuse the whole file when an entry does not parse
};
// Works and authors from a BibTeX file; entries that do not parse are listed as FILE:LINE
// on standard error and skipped.
tessary::base::Status run_import_bib(const ImportBibArgs& args, std::ostream& out);

struct ImportRetractionsArgs {
  std::string store_dir;
  std::string file;  // "-" for standard input
  bool json = false;
};
// Retraction notices from the retraction database's CSV export onto the store's works.
tessary::base::Status run_import_retractions(const ImportRetractionsArgs& args, std::ostream& out);

// The exit status of an audit against a store that finds a quarantined DOI.
constexpr int kExitQuarantined = 3;
// The audit document of a BibTeX file against the built-in notices and the store's, each
// entry naming the cite key it sits in; returns 0, or kExitQuarantined when a DOI is flagged.
// A store whose log is damaged is an error after the audit unless `allow_damage`.
tessary::base::Result<int> run_audit_with_store(const std::string& file,
                                                const std::string& store_dir, bool allow_damage,
                                                std::ostream& out);

// The picks document of a JSON array of comments, one line of JSON.
tessary::base::Status run_picks(const std::string& file, std::ostream& out);

}  // namespace tessary::cli
