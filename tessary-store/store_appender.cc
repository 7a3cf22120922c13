/*
 * Writes to a locked store through its log alone, answering key lookups from two layers: the key
 * index file as opened, and the set of keys added since. Opening picks the position to replay from
 * and feeds the later log records into the added set. A nested write target then shows both layers
 * to the shared write functions, and an insert enters the added set only once the log has taken
 * it. Finishing merges the layers into a new file when the log has grown enough. The last function
 * builds such a file from a store that is already open.
 */
#include "tessary-store/store_appender.h"

#include <variant>

#include "ostrune/snapshot.h"
#include "tessary-base/fs.h"
#include "tessary-store/item_writes.h"
#include "tessary-store/log_position.h"
#include "tessary-store/valid_text.h"

namespace tessary::store {
namespace {

namespace fsys = std::filesystem;
using ostrune::WalEntry;

// Whether a store directory holds nothing yet: no snapshot and an empty or missing log.
bool holds_nothing(const fsys::path& dir) {
  // An empty log alone does not prove an empty store, since the content may sit in the snapshot,
  // so the snapshot is checked first.
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  if (tessary::base::fs::exists(storage.snapshot_path())) return false;
  std::error_code ec;
  const uint64_t log = std::filesystem::file_size(storage.wal_path(), ec);
  // On failure file_size() returns the largest value, not 0, so ec has to be tested along with the
  // size.
  return ec || log == 0;
}

// Takes one log record written after the kept file into `added`; false for a record the key
// index cannot follow (one that removes a node or an edge, or changes a node's key).
bool follow(const WalEntry& entry, KeySet& added) {
  return std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, WalEntry::InsertNode>) {
          // A node whose label has no key space, or whose id is missing or not a string, adds
          // nothing but still counts as followed: no lookup by key could name it.
          if (const std::optional<KeySpace> space = key_space_of(r.label)) {
            const ostrune::Value* id = r.props.get("id");
            if (const std::string* key = id ? id->as_string() : nullptr) {
              added.add_node(*space, *key, r.id);
            }
          }
          return true;
        } else if constexpr (std::is_same_v<R, WalEntry::InsertEdge>) {
          if (const std::optional<KeyEdge> kind = key_edge_of(r.label)) {
            added.add_edge(r.from, *kind, r.to);
          }
          return true;
        } else if constexpr (std::is_same_v<R, WalEntry::UpdateProps>) {
          // Other property changes leave the keys right. The test is for presence, so an update
          // that sets id to the value it already had is refused as well.
          return r.props.get("id") == nullptr;
        } else if constexpr (std::is_same_v<R, WalEntry::RemoveNode> ||
                             std::is_same_v<R, WalEntry::RemoveEdge>) {
          return false;
        } else {
          return true;  // embeddings, hyperedges and the reserved kinds name no key
        }
      },
      entry.record);
}

}  // namespace

// The kept file and what was added since, as the target of the shared writes.
class StoreAppender::Target final : public WriteTarget {
 public:
  explicit Target(StoreAppender& a) : a_(a) {}

  tessary::base::Result<std::optional<NodeId>> find(KeySpace space, std::string_view key) override {
    // The added set is asked first, so a key written again since the file was made gives its newer
    // node.
    if (std::optional<NodeId> added = a_.added_.find(space, key)) return added;
    if (!a_.kept_) return std::optional<NodeId>();
    return checked(a_.kept_->find(space, key));
  }
  tessary::base::Status targets(KeySpace space, std::string_view key, NodeId from, KeyEdge kind,
                                std::vector<NodeId>& out) override {
    // The edges of one node can be split between the layers, as when an idea in the file gained a
    // mention later, so both append to out.
    if (a_.kept_) TRY(checked(a_.kept_->targets(space, key, from, kind, out)));
    a_.added_.targets(from, kind, out);
    return {};
  }
  tessary::base::Result<NodeId> insert(KeySpace space, std::string_view key,
                                       ostrune::Props props) override {
    // The log hands out the id, so the append comes first. If it fails, TRY returns before the set
    // could name a node the log does not hold.
    const NodeId id = TRY(written(a_.log_.insert_node(key_space_label(space), props)));
    a_.added_.add_node(space, key, id);
    return id;
  }
  tessary::base::Status insert_edge(NodeId from, KeyEdge kind, NodeId to) override {
    // The argument order differs: the log takes from, to, label, while the key set takes from,
    // kind, to.
    TRY(written(a_.log_.insert_edge(from, to, key_edge_label(kind), ostrune::Props(), 1.0)));
    a_.added_.add_edge(from, kind, to);
    return {};
  }

 private:
  template <typename T>
  tessary::base::Result<T> checked(tessary::base::Result<T> r) {
    // Lets the caller tell a failed read of the kept file from a failed append. A later successful
    // lookup does not clear the flag.
    if (!r) a_.key_index_failed_ = true;
    return r;
  }
  template <typename T>
  tessary::base::Result<T> written(tessary::base::Result<T> r) {
    if (!r) {
      // The error is copied here before the next line moves it into the wrapped one; in the other
      // order write_failure() would hold a moved-from error.
      a_.write_failure_ = r.error();
      return tessary::base::fail(std::move(r.error()).context("durable write failed"));
    }
    return r;
  }
  // A reference only, so a Target must not outlive its appender; the methods below make one on the
  // stack for each call.
  StoreAppender& a_;
};

StoreAppender::StoreAppender(ostrune::LogAppender log, std::optional<KeyIndex> kept,
                             KeyIndexHeader header)
    : log_(std::move(log)), kept_(std::move(kept)), header_(header) {}

StoreAppender::StoreAppender(StoreAppender&&) noexcept = default;
StoreAppender& StoreAppender::operator=(StoreAppender&&) noexcept = default;
StoreAppender::~StoreAppender() = default;

tessary::base::Result<std::optional<StoreAppender>> StoreAppender::open(const fsys::path& dir) {
  // Taken before the index and the log are looked at, so that no other holder of the lock changes
  // them between the checks and the replay.
  ostrune::LogAppender log = TRY(ostrune::LogAppender::lock(dir));
  std::optional<KeyIndex> kept;
  KeyIndexHeader header;
  if (auto opened = KeyIndex::open(dir)) {
    const auto follows = check_log_follow(dir, opened->header().position, "key index");
    if (!follows) return std::optional<StoreAppender>();
    // Copied out before the next line moves the index away.
    header = opened->header();
    kept = std::move(*opened);
  } else if (holds_nothing(dir)) {
    // Here kept stays empty, which makes finish() write a file whatever the log's size.
    add_snapshot_identity(dir, header.position);
  } else {
    return std::optional<StoreAppender>();
  }
  StoreAppender appender(std::move(log), std::move(kept), header);
  bool followable = true;
  const LogPosition& pos = header.position;
  TRY(appender.log_.start({{pos.end, pos.has_frame ? pos.last_lsn : 0, header.next_lsn},
                           header.next_node,
                           header.next_edge},
                          [&](uint64_t, WalEntry&& entry) {
                            // This callback returns nothing and so cannot stop the replay. After
                            // the first record that cannot be followed the rest go by unindexed,
                            // and the refusal waits until start() is done.
                            if (followable) followable = follow(entry, appender.added_);
                          }));
  if (!followable) return std::optional<StoreAppender>();
  return std::optional<StoreAppender>(std::move(appender));
}

tessary::base::Result<std::string> StoreAppender::add_media(const core::MediaRecord& record,
                                                            WriteOutcome* outcome) {
  // The recursion relies on clean_utf8() giving text that passes this check, so the second call
  // goes straight on.
  if (!is_valid_utf8(record)) return add_media(clean_utf8(record), outcome);
  if (record.work) {
    // Linking it needs the bibliography, which only the opened store holds.
    return tessary::base::fail("the media item " + record.id +
                               " names a work; it is written through the opened store");
  }
  Target target(*this);
  TRY(write_media(target, record, outcome));
  return record.id;
}

tessary::base::Result<std::string> StoreAppender::add_idea(std::string_view media_key,
                                                           const IdeaWrite& write,
                                                           WriteOutcome* outcome) {
  if (!is_valid_utf8(media_key) || !is_valid_utf8(write)) {
    return add_idea(clean_utf8(media_key), clean_utf8(write), outcome);
  }
  Target target(*this);
  return write_idea(target, nullptr, media_key, write, outcome);
}

tessary::base::Result<std::optional<NodeId>> StoreAppender::lookup(KeySpace space,
                                                                   std::string_view key) {
  Target target(*this);
  return target.find(space, key);
}

tessary::base::Status StoreAppender::finish(uint64_t rewrite_after) {
  ostrune::Wal& wal = log_.wal();
  const uint64_t end = wal.end_offset();
  // Growth is counted from the kept file's position, so records replayed by open() count too. With
  // the default of 16 << 20 = 16777216 bytes, growth of exactly that much leaves the file alone
  // and one byte more rewrites it.
  if (kept_ && end - header_.position.end <= rewrite_after) return {};
  const std::optional<ostrune::Wal::LastFrame> last = wal.last_frame();
  KeyIndexHeader next;
  next.position = position_after_append(log_.dir(), header_.position, end, last.has_value(),
                                        last ? last->offset : 0, last ? last->lsn : 0,
                                        last ? last->checksum : 0);
  next.next_lsn = wal.next_lsn();
  next.next_node = log_.next_node();
  next.next_edge = log_.next_edge();
  // The members stay as they are, so another finish() on this appender measures from the old
  // position and merges the same two layers again.
  return KeyIndex::write(log_.dir(), next, kept_ ? &*kept_ : nullptr, added_);
}

tessary::base::Status keep_key_index(TessaryStore& store) {
  // Without a directory or a log there is no position to record, so this succeeds and writes
  // nothing.
  if (!store.dir() || store.db().wal() == nullptr) return {};
  const fsys::path& dir = *store.dir();
  KeySet keys;
  for (KeySpace space : {KeySpace::Media, KeySpace::Idea, KeySpace::Entity}) {
    store.for_each_key(space,
                       [&](std::string_view key, NodeId node) { keys.add_node(space, key, node); });
  }
  store.for_each_key(KeySpace::Idea, [&](std::string_view, NodeId idea) {
    for (KeyEdge kind : {KeyEdge::InMedia, KeyEdge::Mentions}) {
      for (const auto& [target, edge] : store.db().neighbors(idea, ostrune::Direction::Outgoing,
                                                             std::string(key_edge_label(kind)))) {
        keys.add_edge(idea, kind, target);
      }
    }
  });
  KeyIndexHeader header;
  header.position = TRY(current_log_position(dir));
  header.next_lsn = store.db().wal()->next_lsn();
  header.next_node = store.db().graph().next_node_id();
  header.next_edge = store.db().graph().next_edge_id();
  return KeyIndex::write(dir, header, nullptr, keys);
}

}  // namespace tessary::store
