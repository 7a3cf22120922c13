#pragma once
// How the commands reach a store directory. Writers (ingest, compact) open it with the
// directory lock, so a running window or another writer makes them fail with the "store is
// held by another process" error; readers (search, stats) open it read-only beside such a
// writer. Every failure reads "open " + the directory as typed, over the store's error.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tessary-base/error.h"
#include "tessary-store/store_appender.h"
#include "tessary-store/tessary_store.h"

namespace CLI {
class App;
}

namespace tessary::cli {

// Whether the directory already holds a store; ingest creates one, the other commands need
// one and fail on a missing or foreign directory rather than creating files there.
enum class MustExist { No, Yes };

// A store directory holds a log, or a snapshot after a compaction: ENOENT, ENOTDIR or "not a
// store directory (...)" otherwise.
tessary::base::Status check_store_dir(const std::filesystem::path& dir);
// Whether `dir` is a directory that already holds a store.
bool holds_store(const std::string& dir);

tessary::base::Result<std::unique_ptr<store::TessaryStore>> open_store_for_writing(
    const std::string& dir, MustExist must_exist);
// The log appender of the store (store_appender.h) with the same checks and messages as
// open_store_for_writing; nothing when the store must be opened in full instead.
tessary::base::Result<std::optional<store::StoreAppender>> open_appender_for_writing(
    const std::string& dir, MustExist must_exist);
tessary::base::Result<std::unique_ptr<store::TessaryStore>> open_store_for_reading(
    const std::string& dir);

// After a read-only command has answered: an error when the opening found the store's log
// damaged (the answer leaves the unreadable part out), unless `allow_damage`.
tessary::base::Status refuse_damaged(const store::TessaryStore& store, const std::string& dir,
                                     bool allow_damage);
// Adds that command's --allow-damage flag; `leaves` names what leaves the unreadable part
// out in its help ("the answer leaves", "the counts leave").
void add_allow_damage_flag(CLI::App& command, bool& allow_damage, const std::string& leaves);

// What a run of writes into `store` gave. When a graph write failed, the tool stops there as
// it always has: "tessary-store: durable write failed: " and the database's error on standard
// error (standard output flushed first), exit status 1, nothing more written or printed.
[[noreturn]] void exit_after_failed_write(const tessary::base::Error& failure);
template <typename T>
tessary::base::Result<T> unless_write_failed(const store::TessaryStore& store,
                                             tessary::base::Result<T> result) {
  if (store.write_failure()) exit_after_failed_write(*store.write_failure());
  return result;
}
// Ends a write command before it reports success: forces the store's log and records how far
// it reaches (an error when that fails: the writes may not be on disk), then brings the kept
// search file up to date (a failure there is a warning on standard error, as the file is
// derived data that readers rebuild).
tessary::base::Status finish_writes(store::TessaryStore& store, const std::string& dir);
// The warning of finish_writes() for a kept search file that could not be written.
void warn_unkept(const tessary::base::Status& kept, const std::string& dir);

// Bytes on disk: the log, the snapshot files, and every file under the directory.
struct StoreSizes {
  uint64_t log = 0;
  uint64_t snapshot = 0;
  uint64_t total = 0;
};
StoreSizes store_sizes(const std::filesystem::path& dir);

}  // namespace tessary::cli
