#include "tessary-cli/store_access.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <CLI/CLI.hpp>

#include <iostream>

#include "ostrune/snapshot.h"
#include "tessary-search/idea_search.h"

namespace tessary::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogFile = "ostrune.wal";
constexpr const char* kSnapshotFile = "ostrune.bin";
constexpr const char* kHyperedgeFile = "ostrune.hyperedges";

// A file a store directory may hold: the lock, the database's files and their temporary and
// side files (all named "ostrune.*"), the vector spaces, the kept search file and key index.
bool is_store_file(const fs::path& name) {
  const std::string text = name.string();
  return text == "LOCK" || text == "spaces" || text.starts_with("ostrune.") ||
         text.starts_with("tessary.search") || text.starts_with(store::kKeyIndexFileName);
}

enum class DirKind { Missing, NotADirectory, Empty, Store, Foreign };

// A store directory holds a log, or a snapshot after a compaction; a first ingest stopped
// before its log was created leaves only the lock, so a directory holding nothing but the
// store's own files is a store too (an empty one).
DirKind dir_kind(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (ec || !fs::exists(st)) return DirKind::Missing;
  if (!fs::is_directory(st)) return DirKind::NotADirectory;
  // Either file settles the matter, so other files lying beside a log or snapshot do not make the
  // directory foreign.
  if (fs::exists(dir / kLogFile, ec) || fs::exists(dir / kSnapshotFile, ec)) return DirKind::Store;
  bool empty = true;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    empty = false;
    if (!is_store_file(it->path().filename())) return DirKind::Foreign;
  }
  return empty ? DirKind::Empty : DirKind::Store;
}

tessary::base::Error not_a_store() {
  return tessary::base::Error("not a store directory (it holds neither " + std::string(kLogFile) +
                              " nor " + kSnapshotFile + ")");
}

}  // namespace

tessary::base::Status check_store_dir(const fs::path& dir) {
  // A path that cannot be followed (a symlink loop, a name too long, no permission) says so,
  // rather than passing for a missing directory.
  std::error_code ec;
  (void)fs::status(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return tessary::base::fail(tessary::base::Error::from_errno(ec.value()));
  }
  switch (dir_kind(dir)) {
    case DirKind::Missing:
      return tessary::base::fail(tessary::base::Error::from_errno(ENOENT));
    case DirKind::NotADirectory:
      return tessary::base::fail(tessary::base::Error::from_errno(ENOTDIR));
    case DirKind::Empty:
    case DirKind::Foreign:
      return tessary::base::fail(not_a_store());
    case DirKind::Store:
      break;
  }
  return {};
}

namespace {

// The database's errors in the tool's words: a damaged store names the command that repairs
// it, and a held lock says which readers still work beside the writer.
tessary::base::Error in_users_words(tessary::base::Error error, const std::string& dir) {
  if (error.kind() == tessary::base::ErrorKind::Corruption) {
    std::string message = error.message();
    // The log's refusal to cut intact frames already says that salvaging keeps them; the
    // command completes it.
    if (message.ends_with(ostrune::kSalvageKeepsFrames)) {
      return tessary::base::Error(message + " (`tessary salvage " + dir +
                                      " --in-place`, which keeps the "
                                      "damaged files beside the store)",
                                  error.kind());
    }
    // Any other damage (a snapshot that does not read or match its checksum) stops a writer
    // as well; the same repair keeps what it can.
    return tessary::base::Error("`tessary salvage " + dir +
                                    " --in-place` keeps what still reads of the store, and the "
                                    "damaged files beside it",
                                error.kind())
        .context(error.to_string());
  }
  if (error.kind() != tessary::base::ErrorKind::Locked) return error;
  return tessary::base::Error(
      "store is held by another process: " + ostrune::Storage::at(dir).lock_path().string() +
          " (one writer at a time; `tessary stats` and `tessary search` "
          "read beside it)",
      tessary::base::ErrorKind::Locked);
}

}  // namespace

bool holds_store(const std::string& dir) {
  return check_store_dir(dir).has_value();
}

namespace {

// The checks every writer's opening makes first.
tessary::base::Status check_for_writing(const std::string& dir, MustExist must_exist) {
  if (must_exist == MustExist::Yes) {
    TRY(with_context(check_store_dir(dir), [&] { return "open " + dir; }));
  }
  if (dir_kind(dir) == DirKind::Foreign) {
    // Files of something else: writing a store among them would mix the two.
    tessary::base::Error refused = not_a_store();
    return tessary::base::fail(std::move(refused).context(
        "open " + dir + ": the directory holds other files; give a new or empty directory"));
  }
  return {};
}

}  // namespace

tessary::base::Result<std::unique_ptr<store::TessaryStore>> open_store_for_writing(
    const std::string& dir, MustExist must_exist) {
  TRY(check_for_writing(dir, must_exist));
  auto store = store::TessaryStore::open(dir);
  if (!store)
    return tessary::base::fail(
        in_users_words(std::move(store.error()), dir).context("open " + dir));
  return store;
}

tessary::base::Result<std::optional<store::StoreAppender>> open_appender_for_writing(
    const std::string& dir, MustExist must_exist) {
  TRY(check_for_writing(dir, must_exist));
  auto appender = store::StoreAppender::open(dir);
  if (!appender) {
    return tessary::base::fail(
        in_users_words(std::move(appender.error()), dir).context("open " + dir));
  }
  return appender;
}

tessary::base::Result<std::unique_ptr<store::TessaryStore>> open_store_for_reading(
    const std::string& dir) {
  auto context = [&] { return "open " + dir; };
  TRY(with_context(check_store_dir(dir), context));
  return with_context(store::TessaryStore::open_read_only(dir), context);
}

void exit_after_failed_write(const tessary::base::Error& failure) {
  std::fflush(stdout);
  std::fprintf(stderr, "tessary-store: durable write failed: %s\n", failure.to_string().c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

tessary::base::Status refuse_damaged(const store::TessaryStore& store, const std::string& dir,
                                     bool allow_damage) {
  if (allow_damage) return {};
  const std::optional<ostrune::WalDamage>& damage = store.db().log_damage();
  if (!damage) {
    const std::vector<std::string>& warnings = store.db().warnings();
    if (warnings.empty()) return {};
    std::string more;
    if (warnings.size() > 1) more = " (and " + std::to_string(warnings.size() - 1) + " more)";
    return tessary::base::fail("the store in " + dir + " is damaged: " + warnings.front() + more +
                               "; the answer above reads it as it is; `tessary check " + dir +
                               "` shows the damage, `tessary salvage` keeps what still reads, and "
                               "--allow-damage accepts the answer");
  }
  return tessary::base::fail(
      "the store in " + dir + " is damaged: its log cannot be read past byte " +
      std::to_string(damage->valid_len) + " (" + std::to_string(damage->bytes()) +
      " bytes after LSN " + std::to_string(damage->after_lsn) +
      "), so the answer above leaves them out; `tessary check " + dir +
      "` shows the damage, `tessary salvage` keeps what still reads, and "
      "--allow-damage accepts the answer");
}

tessary::base::Status finish_writes(store::TessaryStore& store, const std::string& dir) {
  TRY(with_context(store.db().sync(), [&] { return "writing " + dir; }));
  tessary::base::Status kept;
  (void)search::IdeaSearch::for_store(store, &kept);
  warn_unkept(kept, dir);
  return {};
}

void warn_unkept(const tessary::base::Status& kept, const std::string& dir) {
  if (kept) return;
  std::cerr << "tessary: warning: the kept search file of " << dir
            << " was not brought up to date (" << kept.error().debug_string()
            << "); readers index the store afresh until it is\n";
}

StoreSizes store_sizes(const fs::path& dir) {
  StoreSizes sizes;
  std::error_code ec;
  auto size_of = [&](const fs::path& p) -> uint64_t {
    std::error_code e;
    const auto n = fs::file_size(p, e);
    // A file that cannot be measured counts as 0, which covers a store holding a log but no
    // snapshot, or the reverse.
    return e ? 0 : static_cast<uint64_t>(n);
  };
  sizes.log = size_of(dir / kLogFile);
  sizes.snapshot = size_of(dir / kSnapshotFile) + size_of(dir / kHyperedgeFile);
  // The total covers the log and snapshot files again, so the three sizes must not be added up. An
  // error while walking ends the loop and keeps the sum so far.
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) sizes.total += size_of(it->path());
  }
  return sizes;
}

// The flag keeps a reference to `allow_damage` and sets it during parsing, so the variable must
// outlive the parse.
void add_allow_damage_flag(CLI::App& command, bool& allow_damage, const std::string& leaves) {
  command.add_flag("--allow-damage", allow_damage,
                   "Exit 0 even when the store's log is damaged (" + leaves +
                       " the unreadable part out; without this flag the exit status is 1)");
}

}  // namespace tessary::cli
