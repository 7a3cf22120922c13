#pragma once
// Appends node and edge inserts to a durable store's log without loading its graph: the
// writer for callers that keep, beside the store, what they need to know of it (which ids are
// taken, where the log stood when they last read it). The records are byte for byte those the
// database handle writes for the same inserts, and a full opening replays them as its own.
//
// Opening takes the writer's hold of the directory (its lock) first; the caller then checks
// its kept data against the files and, when they agree, starts the log where that data ends
// (start()): only the frames after it are read, and a torn or corrupt tail among them is cut
// and kept exactly as a full opening would. The appender cannot check the frames before its
// start; a caller that cannot vouch for them opens the store in full instead.
//
// Not thread-safe: one writer, one thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "ostrune/base_names.h"
#include "ostrune/ids.h"
#include "ostrune/value.h"
#include "ostrune/wal.h"
#include "tessary-base/fs.h"

namespace ostrune {

class LogAppender {
 public:
  // Where the caller's kept data leaves the log.
  struct Start {
    Wal::Start log;
    uint64_t next_node = 1;  // one above every node id the log and the snapshot hold
    uint64_t next_edge = 1;
  };

  // The writer's hold of `dir` (created when missing), without a log yet.
  static Result<LogAppender> lock(const std::filesystem::path& dir);

  LogAppender(LogAppender&&) noexcept;
  LogAppender& operator=(LogAppender&&) noexcept;
  ~LogAppender();

  // Opens the log at `start`; every record after it goes to `sink` (inserts also raise the
  // next ids). Errors of Wal::open_at.
  Status start(const Start& start, const RecordSink& sink);

  // Forces the log and records how far it reaches (Ostrune::sync()).
  Status sync();

  // The same records as Ostrune::insert_node and insert_weighted_edge, with the next ids.
  // The caller vouches that both ends of an edge exist.
  Result<NodeId> insert_node(std::string_view label, const Props& props);
  Result<EdgeId> insert_edge(NodeId from, NodeId to, std::string_view label, const Props& props,
                             double weight);

  uint64_t next_node() const { return next_node_; }
  uint64_t next_edge() const { return next_edge_; }
  const std::filesystem::path& dir() const { return dir_; }
  Wal& wal() { return *wal_; }

 private:
  LogAppender(std::filesystem::path dir, fs::File lock);

  // Members are destroyed in reverse order: the log closes before the lock file does.
  fs::File lock_file_;
  std::unique_ptr<Wal> wal_;
  std::filesystem::path dir_;
  uint64_t next_node_ = 1;
  uint64_t next_edge_ = 1;
};

}  // namespace ostrune
