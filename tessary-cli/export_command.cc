// `tessary export`: the store as the JSON Lines that `tessary ingest` reads, on standard
// output or into a file. A file is written beside its final name and renamed over it only
// once complete, so an interrupted export never leaves half a file under that name.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "tessary-cli/more_commands.h"
#include "tessary-cli/printable.h"
#include "tessary-cli/progress.h"
#include "tessary-cli/store_access.h"
#include "tessary-store/store_export.h"

namespace tessary::cli {
namespace {

struct ExportArgs {
  std::string store_dir;
  std::string file = "-";
  bool allow_damage = false;
};

void warn_about_reingest(const store::ExportCounts& counts) {
  if (counts.without_media > 0) {
    std::cerr << "note: " << counts.without_media
              << (counts.without_media == 1 ? " idea has" : " ideas have")
              << " no media item in the store; ingest reads the export back with "
                 "--allow-missing-media\n";
  }
  if (counts.rekeyed == 0) return;
  std::cerr << "note: " << counts.rekeyed
            << (counts.rekeyed == 1 ? " idea gets a new key" : " ideas get new keys")
            << " when ingested (a blank statement of white space, or a negative start time)\n";
}

tessary::base::Status run_export(const ExportArgs& args, std::ostream& out) {
  auto store = TRY(open_store_for_reading(args.store_dir));
  const bool to_stdout = args.file == "-";
  ProgressBar bar("exporting", !to_stdout && ProgressBar::stderr_is_terminal());
  auto progress = [&](uint64_t done, uint64_t total) { bar.update(done, total, done); };

  if (to_stdout) {
    warn_about_reingest(store::export_jsonl(*store, out, progress));
    return refuse_damaged(*store, args.store_dir, args.allow_damage);
  }
  namespace fs = std::filesystem;
  const fs::path target(args.file);
  const fs::path partial = fs::path(args.file + ".partial");
  auto failure = [&](const std::string& what) {
    std::error_code ec;
    fs::remove(partial, ec);
    return tessary::base::fail(what + " " + args.file);
  };
  store::ExportCounts counts;
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    if (!file) return failure("creating");
    counts = store::export_jsonl(*store, file, progress);
    file.flush();
    if (!file) return failure("writing");
  }
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec) return failure("writing");
  bar.finish();
  warn_about_reingest(counts);
  out << "exported " << counts.media << " media and " << counts.ideas
      << (counts.ideas == 1 ? " idea" : " ideas") << " to " << printable(args.file) << '\n';
  return refuse_damaged(*store, args.store_dir, args.allow_damage);
}

}  // namespace

Registered add_export_command(CLI::App& app) {
  auto args = std::make_shared<ExportArgs>();
  CLI::App* cmd = app.add_subcommand(
      "export", "Write the media and ideas of a store as JSON Lines that ingest reads back");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory")->required();
  cmd->add_option("FILE", args->file, "Output file (standard output when missing or -)");
  add_allow_damage_flag(*cmd, args->allow_damage, "the export leaves");
  return {cmd, [args](std::ostream& out) { return run_export(*args, out); }};
}

}  // namespace tessary::cli
