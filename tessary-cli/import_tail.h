#pragma once
// The steps the import commands share once their input is read and checked: writing it into
// the store behind a progress bar, keeping the search file beside the store current, and the
// parts of their reports (the problems found in the input, the time taken, the source name).

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessary-base/error.h"
#include "tessary-base/printable.h"
#include "tessary-cli/meaning.h"
#include "tessary-cli/progress.h"
#include "tessary-cli/store_access.h"
#include "tessary-import/import_write.h"
#include "tessary-import/subtitle_import.h"
#include "tessary-search/idea_search.h"
#include "tessary-store/store_appender.h"
#include "tessary-store/tessary_store.h"

namespace tessary::cli {

// Opens `store_dir` for writing (a missing store is created), calls `write(store, progress)`
// with a bar labelled `label` on a terminal's standard error, then forces the log and brings
// the kept search file up to date with what was written (finish_writes). Returns what `write`
// returns (a Result); a failed graph write stops the tool (unless_write_failed).
template <typename Write>
auto write_into_store(const std::string& store_dir, std::string label, Write&& write)
    -> std::invoke_result_t<Write&, store::TessaryStore&, const import::ImportProgress&> {
  auto store = TRY(open_store_for_writing(store_dir, MustExist::No));
  ProgressBar bar(std::move(label), ProgressBar::stderr_is_terminal());
  const import::ImportProgress progress = [&](uint64_t done, uint64_t total) {
    bar.update(done, total, done);
  };
  auto written = unless_write_failed(*store, write(*store, progress));
  bar.finish();
  TRY(finish_writes(*store, store_dir));
  // So that the next import of a plain item can append without opening the store.
  if (!store->db().damaged()) (void)store::keep_key_index(*store);
  keep_vectors_current(store_dir);
  return written;
}

// The arguments of the commands that import one talk or document from a file: the store, the
// file, the address it is published at, and what the item's own file may not say.
struct MediaImportArgs {
  std::string store_dir;
  std::string file;
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> speaker;
  std::optional<std::string> work;
  bool json = false;
};

// The parts of `url` that a media item keeps, or the error naming what an address must be.
tessary::base::Result<import::MediaAddress> media_address_arg(const std::string& url);

// What importing one media item did, and the id of the work it was linked to (if any).
struct MediaImport {
  import::ImportCounts counts;
  std::optional<std::string> work;
};

// Writes one media item with its ideas into `store_dir` as write_import does, linked to a work
// of the store's bibliography: the one `work` names (its cite key, id or DOI), else the first
// of `found_dois` (DOIs the item's own text prints) that a stored work has. A `work` that no
// stored work has is an error, and then nothing is written.
tessary::base::Result<MediaImport> write_media_import(
    const std::string& store_dir, core::MediaRecord media,
    const std::vector<store::IdeaWrite>& ideas, const std::optional<std::string>& work,
    const std::vector<std::string>& found_dois = {});

// Writes what importing one media item did: with `json`, one JSON line of "ideas",
// "media_id", "new_ideas", "new_media", "work" (when linked) and the keys of `extra`; else
// "imported NAME: media ID (new|known), DETAILN ideas (M new)[, work W]", `detail` being
// such as "2 pages, ". The text line is left out when no idea was read, where the caller
// says why instead.
void print_media_import(std::ostream& out, bool json, const std::string& name,
                        const std::string& media_id, const MediaImport& done,
                        const nlohmann::json& extra = nlohmann::json::object(),
                        const std::string& detail = "");

// How many problems of one kind are listed before the rest are only counted.
inline constexpr size_t kShownProblems = 20;

// "name:line: kind: message" on `err` for the first kShownProblems problems, then
// "... and N more kinds". A problem has a `line` and a `message`; messages quote the input,
// so they are written printable.
template <typename Problem>
void print_problems(std::ostream& err, const std::string& name,
                    const std::vector<Problem>& problems, const char* kind) {
  for (size_t i = 0; i < problems.size() && i < kShownProblems; ++i) {
    err << base::printable(name) << ':' << problems[i].line << ": " << kind << ": "
        << base::printable(problems[i].message) << '\n';
  }
  if (problems.size() > kShownProblems) {
    err << "... and " << (problems.size() - kShownProblems) << " more " << kind << "s\n";
  }
}

// The time since `started` as the reports give it: seconds with one decimal, "2.4".
std::string seconds_since(std::chrono::steady_clock::time_point started);

// What an import that finds nothing to write says on `out` (and it exits 0 without creating
// a store): "NAME holds WHAT; nothing was written".
void report_nothing_to_import(std::ostream& out, const std::string& name, std::string_view what);

// What imported records name as their source: the file's own name without its directories,
// "stdin" for "-".
std::string source_name(const std::string& file);

}  // namespace tessary::cli
