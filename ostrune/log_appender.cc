/*
 * Writes node and edge inserts directly to a store's log, numbering them itself and holding no
 * graph. lock() takes the writer hold on the directory, start() replays the log to learn the next
 * free ids and opens it for appending, and only then may inserts run, since they use the log
 * without checking for it.
 */
#include "ostrune/log_appender.h"

#include <algorithm>

#include "ostrune/db.h"
#include "ostrune/insert_record.h"
#include "ostrune/snapshot.h"

namespace ostrune {

// The store's sync mode: the log is forced every hundred appends, as the store's handle does.
constexpr SyncMode kSync = SyncMode::every_n(100);

LogAppender::LogAppender(std::filesystem::path dir, fs::File lock)
    : lock_file_(std::move(lock)), dir_(std::move(dir)) {}

LogAppender::LogAppender(LogAppender&&) noexcept = default;
LogAppender& LogAppender::operator=(LogAppender&&) noexcept = default;
LogAppender::~LogAppender() = default;

Result<LogAppender> LogAppender::lock(const std::filesystem::path& dir) {
  fs::File lock = TRY(take_writer_hold(dir));
  return LogAppender(dir, std::move(lock));
}

Status LogAppender::start(const Start& start, const RecordSink& sink) {
  next_node_ = start.next_node;
  next_edge_ = start.next_edge;
  // A damaged frame within what a writer forced is no torn tail (Wal::open).
  Wal::Start from = start.log;
  if (std::optional<FileSum> reach = Storage::at(dir_).read_sums().log_reach()) {
    from.forced_len = reach->length;
  }
  wal_ = TRY(
      Wal::open_at(Storage::at(dir_).wal_path(), kSync, from, [&](uint64_t lsn, WalEntry&& entry) {
        // Each counter ends one past the highest id seen: starting at 5, logged nodes 5 and 7
        // leave 8, while a logged 3 changes nothing.
        if (const auto* n = std::get_if<WalEntry::InsertNode>(&entry.record)) {
          next_node_ = std::max(next_node_, n->id.value() + 1);
        } else if (const auto* e = std::get_if<WalEntry::InsertEdge>(&entry.record)) {
          next_edge_ = std::max(next_edge_, e->id.value() + 1);
        }
        // Handed over last because the move may empty the entry whose id was just read.
        if (sink) sink(lsn, std::move(entry));
      }));
  return {};
}

Status LogAppender::sync() {
  // Before start() there is no log to force, so this succeeds.
  if (!wal_) return {};
  return sync_log(*wal_, dir_);
}

Result<NodeId> LogAppender::insert_node(std::string_view label, const Props& props) {
  TRY(check_insert("a node", label, props));
  NodeInsertPayload record;
  record.put_tail(label, props);
  const NodeId id(next_node_);
  TRY(wal_->append_encoded(record.finish(id)));
  // Advanced only once the append succeeded; a failed one leaves the id for the next insert.
  ++next_node_;
  return id;
}

Result<EdgeId> LogAppender::insert_edge(NodeId from, NodeId to, std::string_view label,
                                        const Props& props, double weight) {
  TRY(check_insert("an edge", label, props));
  // Uses this thread's scratch record, so only one payload per thread can be under construction.
  EdgeInsertPayload record;
  record.put_tail(label, props, weight);
  const EdgeId id(next_edge_);
  TRY(wal_->append_encoded(record.finish(id, from, to)));
  ++next_edge_;
  return id;
}

}  // namespace ostrune
