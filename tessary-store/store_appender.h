#pragma once
// Adds media items, ideas and their entities to a durable store by appending to its log,
// without opening the store: the key lookups that make the writes idempotent are answered by
// the kept key index (key_index.h), caught up from the log records written after it. The
// writes are those of TessaryStore::add_media and add_idea, record for record and byte for
// byte, so a store written this way opens to the graph the store's own writes would build.
// The cost of a batch follows the batch and the log written since the key index, not the
// store.
//
// The appender holds the store's lock from open() until it is dropped. Not thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrune/log_appender.h"
#include "tessary-base/error.h"
#include "tessary-core/media.h"
#include "tessary-store/idea_write.h"
#include "tessary-store/key_index.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

class StoreAppender {
 public:
  // The appender of `dir` (created when missing). Nothing, with the lock released again, when
  // the key index cannot vouch for the store and the caller must open it in full: the store
  // holds something but no key index, or one that is damaged or stale, or the log holds
  // records after it that it cannot follow (removals, key changes). A new or empty directory
  // starts with no keys. Errors: those of taking the lock and of opening the log (whose
  // damaged tail is cut and kept as a full opening does).
  static tessary::base::Result<std::optional<StoreAppender>> open(const std::filesystem::path& dir);

  StoreAppender(StoreAppender&&) noexcept;
  StoreAppender& operator=(StoreAppender&&) noexcept;
  ~StoreAppender();

  // TessaryStore::add_media and add_idea (without a grounder, as every opened store is). A
  // media item that names a work is refused: linking it needs the store's bibliography.
  // Errors: a failed append, or a key index found damaged on the way (key_index_failed());
  // what was written before the error stays, and writing the same item again completes it.
  tessary::base::Result<std::string> add_media(const core::MediaRecord& record,
                                               WriteOutcome* outcome = nullptr);
  tessary::base::Result<std::string> add_idea(std::string_view media_key, const IdeaWrite& write,
                                              WriteOutcome* outcome = nullptr);
  tessary::base::Result<std::optional<NodeId>> lookup(KeySpace space, std::string_view key);

  // Whether an error came from a damaged key index: the store is then to be opened in full.
  bool key_index_failed() const { return key_index_failed_; }
  // The log's error of the append that failed, as TessaryStore::write_failure() keeps it.
  const std::optional<tessary::base::Error>& write_failure() const { return write_failure_; }

  // Forces the log and records how far it reaches (Ostrune::sync()).
  tessary::base::Status sync() { return log_.sync(); }

  // Brings the key index up to what was written. The file is rewritten (whole, crash-safely)
  // when there was none or the log has grown by more than `rewrite_after` bytes since it was
  // written; otherwise it is left as it is, and the next writer catches it up from the log.
  tessary::base::Status finish(uint64_t rewrite_after = kRewriteBytes);

  static constexpr uint64_t kRewriteBytes = uint64_t{16} << 20;

 private:
  class Target;
  StoreAppender(ostrune::LogAppender log, std::optional<KeyIndex> kept, KeyIndexHeader header);

  ostrune::LogAppender log_;
  std::optional<KeyIndex> kept_;
  KeyIndexHeader header_;  // of the kept file, or of an empty store
  KeySet added_;           // since the kept file's position
  bool key_index_failed_ = false;
  std::optional<tessary::base::Error> write_failure_;
};

// Writes the key index of an opened store (its whole graph), at the position its log has
// now: what compaction and a writer that had to open the store in full leave behind them.
tessary::base::Status keep_key_index(TessaryStore& store);

}  // namespace tessary::store
