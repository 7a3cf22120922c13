// The `tessary` command-line tool: fills a durable store from JSON Lines, searches it, shows
// its statistics and compacts it, and runs the citation audit and pick ranking over files.
// Exit status: 0 on success, 1 when a command fails (printed as "Error: " + the chain),
// 2 when the command line is wrong, 3 when `audit --store` quarantines a DOI.

#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "tessary-base/error.h"
#include "tessary-base/printable.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/more_commands.h"
#include "tessary-cli/store_access.h"
#include "tessary-cli/usage.h"
#include "tessary-core/unicode.h"
#include "tessary-ffi/version.h"

namespace tessary::cli {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A whole number of 0 or more, in decimal digits. The unsigned conversion alone would take
// "-1" as the largest count.
const CLI::Validator kCount(
    [](std::string& text) -> std::string {
      // Signs, spaces and decimal points are refused along with empty text: "12" and "007" pass,
      // "+3" and "2.5" do not. Only the form is checked; whether the number fits its type is left
      // to the conversion. For CLI11 an empty result means valid, and other text is the error
      // message.
      const bool digits =
          !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
      return digits ? std::string() : "must be a whole number of 0 or more, not " + text;
    },
    "COUNT");

// Turns the outcome of a command into the exit status, and is the place where the error of a
// failed command is printed. Output still buffered could fail after the command has returned
// success, for example on a full disk, so the stream is flushed before its state is tested.
int report(const tessary::base::Status& status) {
  // Whatever reached standard output must really have been written, or the run failed.
  std::cout.flush();
  // Tested only for a successful command, so that a command's own error is printed in preference
  // to the stream's.
  if (status && !std::cout) {
    std::cerr << "Error: writing standard output" << std::endl;
    return kExitFailure;
  }
  if (!status) {
    std::cerr << "Error: " << base::printable_chain(status.error()) << std::endl;
    return kExitFailure;
  }
  return 0;
}

// Declares every subcommand, parses the command line, then runs the one subcommand that was given.
// CLI11 keeps references to the variables bound to the options and fills them during parse(), so
// these must be locals of this function, declared before the parse and alive until the command has
// run.
int run(int argc, char** argv) {
  CLI::App app{"Fill, search and inspect Tessary knowledge stores from the command line."};
  app.name("tessary");
  app.set_version_flag("-V,--version", "tessary " + std::string(ffi::kFfiVersion),
                       "Print the version and exit");
  // Exactly one subcommand is accepted, so at most one parsed() test below holds and their order
  // does not matter.
  app.require_subcommand(1);

  IngestArgs ingest;
  CLI::App* ingest_cmd = app.add_subcommand(
      "ingest", "Add media and ideas from a JSON Lines file (gzip is read transparently)");
  ingest_cmd->add_option("STORE_DIR", ingest.store_dir, "Store directory (created when missing)")
      ->required();
  // Positionals are filled in the order they are added, so STORE_DIR has to be added before FILE
  // here and in the other commands that take both.
  ingest_cmd->add_option("FILE", ingest.file, "JSON Lines file, or - for standard input")
      ->required();
  ingest_cmd->add_flag("--update", ingest.update,
                       "Replace the fields of media items and ideas already stored");
  ingest_cmd->add_flag("--allow-missing-media", ingest.allow_missing_media,
                       "Accept ideas whose media item is neither in the file nor in the store");
  ingest_cmd->footer(
      "Line types (\"type\"): media, idea, work, bib_merge (as `export` writes them), and\n"
      "  note        {\"target\": KEY, \"text\": TEXT}: your note on an idea, media item or work\n"
      "  tag         {\"key\": KEY, \"tags\": [NAME, ...]}: tags on an idea, media item or work\n"
      "  supersedes  {\"idea\": KEY, \"supersedes\": KEY}: a corrected idea and the version it\n"
      "              replaces (both ideas stored by earlier lines or before)");

  SearchArgs search;
  CLI::App* search_cmd = app.add_subcommand("search",
                                            "Search the ideas of a store (BM25 over statement and "
                                            "quote, and by meaning when the store has vectors) "
                                            "and the works of its bibliography");
  search_cmd->add_option("STORE_DIR", search.store_dir, "Store directory")->required();
  // The query is a list, so words need no quotes around them: `tessary search DIR heat pump` gives
  // "heat" and "pump", the first argument having gone to STORE_DIR.
  search_cmd->add_option("QUERY", search.query, "Query words and syntax (below)")->required();
  // 0 passes the check, as it only asks for decimal digits.
  search_cmd->add_option("-k", search.k, "Number of hits")->default_val(6)->check(kCount);
  search_cmd->add_flag("--json", search.json, "Print the hits as JSON");
  search_cmd->footer(
      "Query syntax:\n"
      "  words            ranked by BM25; then their other forms (measured: measurements)\n"
      "                   and the speakers and source titles they name; the works of the\n"
      "                   bibliography by title, authors, cite key and venue (the best\n"
      "                   three above the ideas, marked \"Work\")\n"
      "  \"a phrase\"       the words side by side\n"
      "  -word, -\"a b\"    leave out the ideas holding it\n"
      "  speaker:NAME     words of the speaker's name (speaker:\"Ada Smith\")\n"
      "  kind:KIND        the media kind: av, video, audio, image, document, structure3d;\n"
      "                   kind:work the works alone\n"
      "  source:WORDS     words of the media item's title\n"
      "  work:KEY         the work (a cite key, id or DOI) and the ideas of its media\n"
      "  tag:TAG          a tag of the idea\n"
      "  lang:CODE        the media item's language (lang:en takes en-GB too)\n"
      "  from:DATE to:DATE  the media item's date (a work's year), YYYY, YYYY-MM or YYYY-MM-DD\n"
      "Filters of one name take any of their values, different names must all hold.\n"
      "Quote a query holding -word, or put -- before it: tessary search STORE -- heat -noise");
  add_allow_damage_flag(*search_cmd, search.allow_damage, "the answer leaves");
  // The option is kept so that --meaning can name it below. An exclusion holds both ways, and
  // giving both flags is a parse error, so run_search() is not called with words_only and
  // meaning_only both set.
  CLI::Option* words_flag = search_cmd->add_flag(
      "--words", search.words_only,
      "Rank by the plain BM25 of the words alone: no syntax, word forms, speakers, sources or "
      "meaning");
  search_cmd
      ->add_flag("--meaning", search.meaning_only,
                 "Rank by meaning alone (the nearest sentence vectors), not by words")
      ->excludes(words_flag);
  search_cmd->add_option("--model", search.model, "Model directory for meaning search");

  StatsArgs stats;
  CLI::App* stats_cmd =
      app.add_subcommand("stats", "Count the media, ideas and entities of a store");
  stats_cmd->add_option("STORE_DIR", stats.store_dir, "Store directory")->required();
  stats_cmd->add_flag("--json", stats.json, "Print the counts as JSON");
  add_allow_damage_flag(*stats_cmd, stats.allow_damage, "the counts leave");

  std::string compact_dir;
  CLI::App* compact_cmd = app.add_subcommand(
      "compact", "Write a snapshot of a store and empty its log, printing sizes before and after");
  compact_cmd->add_option("STORE_DIR", compact_dir, "Store directory")->required();
  bool compact_keep_previous = false;
  compact_cmd->add_flag("--keep-previous", compact_keep_previous,
                        "Keep the replaced generation (ostrune.*.prev) until the next compaction, "
                        "also once the new snapshot has been read back whole");

  std::string check_dir;
  CLI::App* check_cmd = app.add_subcommand(
      "check",
      "Verify every file of a store (read-only, beside a writer too); exit 1 when damaged");
  check_cmd->add_option("STORE_DIR", check_dir, "Store directory")->required();

  std::string salvage_dir, salvage_out;
  bool salvage_in_place = false;
  CLI::App* salvage_cmd = app.add_subcommand(
      "salvage", "Write everything of a damaged store that still decodes into a new store");
  salvage_cmd->add_option("STORE_DIR", salvage_dir, "Store directory to read")->required();
  // Not marked as required, because --in-place takes its place. The exclusion below rejects giving
  // both; giving neither passes the parser and is caught after it.
  CLI::Option* salvage_out_opt =
      salvage_cmd->add_option("OUT_DIR", salvage_out, "New store directory (missing or empty)");
  salvage_cmd
      ->add_flag("--in-place", salvage_in_place,
                 "Put the salvaged store in STORE_DIR's place, keeping the damaged one beside "
                 "it as STORE_DIR.damaged-N")
      ->excludes(salvage_out_opt);

  std::string audit_file;
  std::string audit_store;
  bool audit_allow_damage = false;
  CLI::App* audit_cmd = app.add_subcommand(
      "audit", "Print the retraction audit of a BibTeX file (or any text holding DOIs)");
  audit_cmd->add_option("FILE", audit_file, "BibTeX file, or - for standard input")->required();
  audit_cmd->add_option("--store", audit_store,
                        "Also check the retraction notices imported into this store, name each "
                        "DOI's entry key, and exit with 3 when a DOI is quarantined");
  // Has an effect only together with --store, since the plain audit is not passed this value.
  audit_cmd->add_flag("--allow-damage", audit_allow_damage,
                      "With --store: exit as when sound even when the store's log is damaged "
                      "(the audit leaves the unreadable part out; without this flag the exit "
                      "status is 1)");

  ImportBibArgs import_bib;
  CLI::App* import_bib_cmd = app.add_subcommand(
      "import-bib", "Add the works and authors of a BibTeX file to a store's bibliography");
  import_bib_cmd
      ->add_option("STORE_DIR", import_bib.store_dir, "Store directory (created when missing)")
      ->required();
  import_bib_cmd->add_option("FILE", import_bib.file, "BibTeX file, or - for standard input")
      ->required();
  import_bib_cmd->add_flag("--json", import_bib.json, "Print the counts as JSON");
  import_bib_cmd->add_flag("--strict", import_bib.strict,
                           "Write nothing when an entry does not parse (by default it is skipped)");

  ImportRetractionsArgs import_retractions;
  CLI::App* import_retractions_cmd = app.add_subcommand(
      "import-retractions",
      "Add the notices of the retraction database's CSV export to a store's works");
  import_retractions_cmd
      ->add_option("STORE_DIR", import_retractions.store_dir,
                   "Store directory (created when missing)")
      ->required();
  import_retractions_cmd
      ->add_option("FILE", import_retractions.file, "CSV file, or - for standard input")
      ->required();
  import_retractions_cmd->add_flag("--json", import_retractions.json, "Print the counts as JSON");

  std::string picks_file;
  CLI::App* picks_cmd =
      app.add_subcommand("picks", "Print the video picks ranked from a JSON array of comments");
  picks_cmd->add_option("FILE", picks_file, "JSON file, or - for standard input")->required();

  // Each call adds its subcommand to the app, so the array has to be built before parsing. It
  // stays in scope because the loop at the end asks each entry whether its subcommand was given
  // and runs it. A new command of this sort needs only another element here.
  const Registered registered[] = {
      add_export_command(app),     add_show_command(app),   add_cite_command(app),
      add_list_command(app),       add_remove_command(app), add_import_subtitles_command(app),
      add_import_pdf_command(app), add_embed_command(app),  add_import_audio_command(app),
      add_note_command(app),       add_edit_command(app),   add_tag_command(app),
      add_untag_command(app)};

  // Sees the arguments before CLI11 does, and after all subcommands have been added, so the app it
  // gets is complete. When it returns a value, that is the exit status and nothing is parsed or
  // run.
  if (auto handled = handle_usage(app, argc, argv)) return *handled;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help and --version by throwing; exit() prints their text to standard
    // output and returns 0. For real mistakes it prints to standard error and returns a code of
    // its own, such as 106 for a missing required option, which is mapped to the single usage
    // status 2.
    const int code = app.exit(e, std::cout, std::cerr);
    return code == 0 ? 0 : kExitUsage;
  }

  if (ingest_cmd->parsed()) return report(run_ingest(ingest, std::cout));
  if (search_cmd->parsed()) {
    // The joined text serves only this test; run_search() gets the words as they were given.
    // Marking QUERY as required rejects a missing query but not an empty or blank one: "" and " "
    // join to " ", which is refused here, while "heat" and "pump" join to "heat pump" and go on.
    std::string joined;
    for (const std::string& word : search.query) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    if (core::is_blank(joined)) {
      std::cerr << "QUERY is blank\nRun with --help for more information." << std::endl;
      return kExitUsage;
    }
    return report(run_search(search, std::cout));
  }
  if (stats_cmd->parsed()) return report(run_stats(stats, std::cout));
  if (compact_cmd->parsed()) {
    return report(run_compact(compact_dir, compact_keep_previous, std::cout));
  }
  if (check_cmd->parsed()) return report(run_check(check_dir, std::cout));
  if (salvage_cmd->parsed()) {
    // Taken first, and the exclusion guarantees that no OUT_DIR was given with it.
    if (salvage_in_place) return report(run_salvage_in_place(salvage_dir, std::cout));
    if (salvage_out.empty()) {
      return report(tessary::base::fail(std::string("salvage: give OUT_DIR, or --in-place")));
    }
    return report(run_salvage(salvage_dir, salvage_out, std::cout));
  }
  if (audit_cmd->parsed()) {
    // An empty name stands for --store not given, which selects the audit without a store.
    if (audit_store.empty()) return report(run_audit(audit_file, std::cout));
    tessary::base::Result<int> audited =
        run_audit_with_store(audit_file, audit_store, audit_allow_damage, std::cout);
    // The audit returns a number on success while report() takes a plain status, so the error is
    // wrapped again to fit.
    if (!audited) return report(std::unexpected(std::move(audited.error())));
    // A success status is passed just to flush and check standard output. A failed write outranks
    // the audit's result: with a quarantined DOI the status is 3 if the report was written in
    // full, but 1 if it was not.
    const int status = report({});
    return status != 0 ? status : *audited;
  }
  if (import_bib_cmd->parsed()) return report(run_import_bib(import_bib, std::cout));
  if (import_retractions_cmd->parsed()) {
    return report(run_import_retractions(import_retractions, std::cout));
  }
  if (picks_cmd->parsed()) return report(run_picks(picks_file, std::cout));
  // The commands added through the array have no branch of their own above; the one that was given
  // is found here.
  for (const Registered& command : registered) {
    if (command.command->parsed()) return report(command.run(std::cout));
  }
  return kExitUsage;  // unreachable: a subcommand is required
}

}  // namespace
}  // namespace tessary::cli

int main(int argc, char** argv) {
  return tessary::cli::run(argc, argv);
}
