// `tessary export`: the store as the JSON Lines that `tessary ingest` reads, or its works as
// BibTeX or CSL-JSON, on standard output or into a file. A file is written beside its final name
// and renamed over it only once complete, so an interrupted export never leaves half a file under
// that name. An existing file is replaced only with --force.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tessary-base/fs.h"
#include "tessary-base/printable.h"
#include "tessary-cli/more_commands.h"
#include "tessary-cli/progress.h"
#include "tessary-cli/store_access.h"
#include "tessary-import/bibtex_writer.h"
#include "tessary-import/csl_json.h"
#include "tessary-store/store_export.h"
#include "tessary-store/stored_items.h"

namespace tessary::cli {
namespace {

// Sends a store through one formatter, write_format, to either of two sinks. For standard output
// the stream is used directly; for a file, run_export puts a FileBuffer under an ostream, so that
// the first write error survives with its cause instead of as a mere stream flag. The order for a
// file is fixed: format, finish the buffer, close, rename, report. Notes about reading the export
// back go to standard error, apart from the data.
struct ExportArgs {
  std::string store_dir;
  std::string file = "-";
  std::string format = "jsonl";
  bool allow_damage = false;
  bool force = false;
};

// An output stream's bytes into an open file, written in pieces of 64 KiB; the first write
// error is kept and ends the writing.
class FileBuffer : public std::streambuf {
 public:
  // Only a reference to the file is kept, so the file must outlive this object, and closing it is
  // the caller's task. The put area covers the whole buffer.
  explicit FileBuffer(tessary::base::fs::File& file) : file_(file), buffer_(size_t{1} << 16) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  // The first error, after writing what is buffered.
  tessary::base::Status finish() {
    // The return value can be ignored because sync() leaves the same outcome in status_.
    sync();
    return status_;
  }

 protected:
  // Called when the put area is full. sync() empties it first, so the sputc() below finds room and
  // cannot come back here. Called with eof there is no character to store, and not_eof() turns the
  // result into a value that means success.
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  int sync() override {
    // Once status_ holds an error nothing more is written, so the first cause is never overwritten
    // by a later one.
    if (status_ && pptr() > pbase()) status_ = file_.write_all(pbase(), pptr() - pbase());
    // The put area is reset after a failure too: the bytes are dropped. The -1 returned then tells
    // the stream to stop.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return status_ ? 0 : -1;
  }

 private:
  tessary::base::fs::File& file_;
  std::vector<char> buffer_;
  tessary::base::Status status_;
};

// Every work of the store, in the order written.
std::vector<store::Work> all_works(const store::TessaryStore& store) {
  std::vector<store::Work> works;
  for (store::NodeId id : store::nodes_in_order(store, "work")) {
    // An id without a work record is skipped, so the list can be shorter than the ids.
    if (std::optional<store::Work> w = store.work_record(id)) works.push_back(std::move(*w));
  }
  return works;
}

// Writes the chosen format to `out`; returns the report line's counts.
std::string write_format(const ExportArgs& args, const store::TessaryStore& store,
                         std::ostream& out, const store::ExportProgress& progress,
                         store::ExportCounts& counts) {
  // The two bibliography formats leave `counts` as the caller made it and do not call `progress`;
  // only the JSON Lines branch uses them.
  if (args.format == "bibtex") {
    const uint64_t n = import::write_bibtex(all_works(store), out);
    return std::to_string(n) + (n == 1 ? " work" : " works") + " as BibTeX";
  }
  if (args.format == "csl-json") {
    const nlohmann::json items = import::csl_items(all_works(store));
    // Indents by 2 and keeps non-ASCII text as it is. The `replace` handler puts U+FFFD for
    // invalid UTF-8, where the default would throw in the middle of the export.
    out << items.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return std::to_string(items.size()) + (items.size() == 1 ? " work" : " works") + " as CSL-JSON";
  }
  counts = store::export_jsonl(store, out, progress);
  std::string line;
  // For 3 works, 1 of them with a notice, 2 media, 1 idea and 4 notes the line reads "3 works (1
  // with a retraction notice), 2 media and 1 idea, 4 notes". Works and the trailing kinds are left
  // out at zero; media and ideas are always named.
  if (counts.works > 0) {
    line += std::to_string(counts.works) + (counts.works == 1 ? " work" : " works") + " (" +
            std::to_string(counts.notices) + " with a retraction notice), ";
  }
  line += std::to_string(counts.media) + " media and " + std::to_string(counts.ideas) +
          (counts.ideas == 1 ? " idea" : " ideas");
  auto also = [&](uint64_t n, const char* one, const char* many) {
    if (n > 0) line += ", " + std::to_string(n) + ' ' + (n == 1 ? one : many);
  };
  also(counts.notes, "note", "notes");
  also(counts.tags, "tag", "tags");
  also(counts.corrections, "correction", "corrections");
  return line;
}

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

  store::ExportCounts counts;
  // The summary is dropped here, since standard output carries the data itself. The damage check
  // comes last, so the data has been written whatever it returns.
  if (to_stdout) {
    write_format(args, *store, out, progress, counts);
    warn_about_reingest(counts);
    return refuse_damaged(*store, args.store_dir, args.allow_damage);
  }
  namespace fs = std::filesystem;
  const fs::path target(args.file);
  // "refs.bib" is written as "refs.bib.partial" in the same directory, which keeps the later
  // rename within one directory.
  const fs::path partial = fs::path(args.file + ".partial");
  if (!args.force && tessary::base::fs::exists(target)) {
    return tessary::base::fail(
        args.file + " exists already; nothing was exported (--force replaces it)",
        tessary::base::ErrorKind::InvalidInput);
  }
  // The error of remove() is ignored so that a failed cleanup does not hide the cause being
  // returned.
  auto failure = [&](const std::string& what, tessary::base::Error cause) {
    std::error_code ec;
    fs::remove(partial, ec);
    return tessary::base::fail(std::move(cause).context(what + " " + args.file));
  };
  std::string summary;
  {
    auto file = tessary::base::fs::create_temporary(partial);
    if (!file) return failure("creating", std::move(file.error()));
    FileBuffer buffer(*file);
    std::ostream stream(&buffer);
    summary = write_format(args, *store, stream, progress, counts);
    // finish() must come before close(): FileBuffer does not flush when destroyed, so the last
    // piece, up to 64 KiB, would be lost. The close is checked as well, and a failure of either
    // prevents the rename.
    tessary::base::Status written = buffer.finish();
    if (written) written = file->close();
    if (!written) return failure("writing", std::move(written.error()));
  }
  // rename() replaces the name `target`: a link there is replaced, its target left alone.
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec) return failure("writing", tessary::base::Error::from_errno(ec.value()));
  bar.finish();
  warn_about_reingest(counts);
  out << "exported " << summary << " to " << base::printable(args.file) << '\n';
  // The file already has its final name at this point and stays there even when this returns an
  // error.
  return refuse_damaged(*store, args.store_dir, args.allow_damage);
}

}  // namespace

Registered add_export_command(CLI::App& app) {
  auto args = std::make_shared<ExportArgs>();
  CLI::App* cmd = app.add_subcommand(
      "export",
      "Write everything a store holds as JSON Lines that ingest reads back, or its works as "
      "BibTeX or CSL-JSON");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory")->required();
  cmd->add_option("FILE", args->file, "Output file (standard output when missing or -)");
  // write_format takes any word other than the two bibliography formats as jsonl, so this check is
  // what rejects a misspelt one. A format added here needs its own branch there.
  cmd->add_option("--format", args->format,
                  "jsonl (everything, the default), bibtex or csl-json (the works)")
      ->check(CLI::IsMember({"jsonl", "bibtex", "csl-json"}));
  cmd->add_flag("--force", args->force, "Replace FILE when it exists");
  add_allow_damage_flag(*cmd, args->allow_damage, "the export leaves");
  return {cmd, [args](std::ostream& out) { return run_export(*args, out); }};
}

}  // namespace tessary::cli
