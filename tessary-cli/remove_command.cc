// `tessary remove`: takes ideas, media items, works, notes and tags out of a store by key.
// Every key is checked before anything is removed: a key the store does not hold (a typo,
// say) fails the command and nothing is removed. With --missing-ok such a key is reported and
// skipped instead, so a removal that was stopped midway can be run again as it stands and finishes
// the rest.

#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tessary-base/printable.h"
#include "tessary-cli/meaning.h"
#include "tessary-cli/more_commands.h"
#include "tessary-cli/store_access.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-search/idea_search.h"
#include "tessary-store/removal.h"

namespace tessary::cli {
namespace {

// Turns the parsed command line into one removal run. The parser fills a RemoveArgs that
// add_remove_command shares with the returned runner, and run_remove reads it once parsing is
// done. The run opens the store for writing, plans against all the keys, stops on those it may not
// pass over, and only then applies the plan. The result goes to `out` after the log is forced, so
// a failed removal never prints counts.
struct RemoveArgs {
  std::string store_dir;
  std::vector<std::string> keys;
  bool with_ideas = false;
  bool missing_ok = false;
  bool json = false;
};

tessary::base::Status run_remove(const RemoveArgs& args, std::ostream& out) {
  auto store = TRY(open_store_for_writing(args.store_dir, MustExist::Yes));
  const store::RemovalPlan plan = store::plan_removal(
      *store, args.keys, args.with_ideas ? store::WithIdeas::Yes : store::WithIdeas::No);
  // Refused keys stop the command even with --missing-ok, which covers only keys the store does
  // not hold. Each one is listed with its reason before the command fails, so a single run shows
  // them all.
  for (const auto& [key, reason] : plan.refused) {
    std::cerr << base::printable(key) << ": cannot be removed: " << reason << '\n';
  }
  if (!plan.refused.empty()) {
    return tessary::base::fail(std::to_string(plan.refused.size()) +
                               (plan.refused.size() == 1 ? " key" : " keys") +
                               " cannot be removed; nothing was removed");
  }
  if (!args.missing_ok && !plan.not_found.empty()) {
    for (const std::string& key : plan.not_found) {
      std::cerr << base::printable(key) << ": not in the store\n";
    }
    return tessary::base::fail(
        std::to_string(plan.not_found.size()) +
        (plan.not_found.size() == 1 ? " key is" : " keys are") +
        " not in the store; nothing was removed (--missing-ok skips such keys)");
  }
  // Keys can be left here only under --missing-ok; otherwise the check above has already returned.
  for (const std::string& key : plan.not_found) {
    std::cerr << base::printable(key) << ": not in the store, nothing to remove\n";
  }
  // apply_removal runs first, as the argument. If a graph write failed, unless_write_failed then
  // ends the process, so nothing below runs; other errors return through TRY.
  const store::RemovalCounts counts =
      TRY(unless_write_failed(*store, store::apply_removal(*store, plan)));
  // This has to come before keep_vectors_current, which brings the vectors up to the kept search
  // file that finish_writes updates.
  TRY(finish_writes(*store, args.store_dir));
  keep_vectors_current(args.store_dir);
  if (args.json) {
    const nlohmann::json doc = {{"entities", counts.entities}, {"ideas", counts.ideas},
                                {"media", counts.media},       {"not_found", plan.not_found},
                                {"notes", counts.notes},       {"tags", counts.tags},
                                {"works", counts.works}};
    out << ffi::dump_json(doc) << '\n';
    return {};
  }
  // Ideas and media are printed even at zero, the other counts only above it: 1 idea, 2 tags and 1
  // entity give "removed 1 idea, 0 media, 2 tags and 1 entity no idea mentions any more".
  out << "removed " << counts.ideas << (counts.ideas == 1 ? " idea, " : " ideas, ") << counts.media
      << " media";
  auto also = [&](uint64_t n, const char* one, const char* many) {
    if (n > 0) out << ", " << n << ' ' << (n == 1 ? one : many);
  };
  also(counts.works, "work", "works");
  also(counts.notes, "note", "notes");
  also(counts.tags, "tag", "tags");
  if (counts.entities > 0) {
    out << " and " << counts.entities << (counts.entities == 1 ? " entity" : " entities")
        << " no idea mentions any more";
  }
  out << '\n';
  return {};
}

}  // namespace

// The options bind to the fields of `args` and are written at parse time, after this function has
// returned. The runner's copy of the shared pointer keeps them alive, so the returned Registered
// must be held until parsing is over.
Registered add_remove_command(CLI::App& app) {
  auto args = std::make_shared<RemoveArgs>();
  CLI::App* cmd = app.add_subcommand(
      "remove",
      "Remove ideas, media items, works, notes or tags by key (kept removed across reopening "
      "and compaction)");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory")->required();
  cmd->add_option("KEY", args->keys,
                  "Keys of ideas, media items or notes; ids, cite keys or DOIs of works; tag names")
      ->required();
  cmd->add_flag("--with-ideas", args->with_ideas,
                "Remove a media item together with the ideas grounded in it");
  cmd->add_flag("--missing-ok", args->missing_ok,
                "Skip keys the store does not hold (as after a removal that was stopped midway)");
  cmd->add_flag("--json", args->json, "Print the counts as JSON");
  return {cmd, [args](std::ostream& out) { return run_remove(*args, out); }};
}

}  // namespace tessary::cli
