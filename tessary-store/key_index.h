#pragma once
// The kept key index, "tessary.keys" beside a store: the store's content keys (media, idea
// and entity "id"s) with the node each names, the "in_media" and "mentions" edges leaving
// those nodes, and the next free ids, as a writer needs them to make its writes idempotent
// without loading the graph. Derived data: it records the log position and the snapshot it
// covers and is caught up from the log records after that position; a file that is missing,
// foreign, damaged or stale is rebuilt from the store, never trusted, and nothing else reads
// it. The bytes are described in docs/formats.md.
//
// Lookups read the mapped file in place: entries sorted by a 64-bit hash of (space, key), so
// a lookup touches a few pages. Every 4 KiB chunk has its CRC-32C, checked the first time a
// lookup touches the chunk; a lookup that meets a bad chunk returns an error.
//
// Not thread-safe: one writer uses it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostrune/ids.h"
#include "tessary-base/error.h"
#include "tessary-store/log_position.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

inline constexpr const char* kKeyIndexFileName = "tessary.keys";
inline constexpr uint32_t kKeyIndexVersion = 1;

// The edges a writer asks about: those that tie an idea to its media item and its entities.
enum class KeyEdge : uint8_t { InMedia = 1, Mentions = 2 };

// The label of such an edge, and the kind of a label (nothing for other labels).
std::string_view key_edge_label(KeyEdge kind);
std::optional<KeyEdge> key_edge_of(std::string_view label);
// The key space of a node label ("media", "idea", "entity"), nothing for other labels, and
// the label of a key space.
std::optional<KeySpace> key_space_of(std::string_view label);
std::string_view key_space_label(KeySpace space);

// Keys and edges held in memory: what a writer added after the kept file's position, or a
// whole store's keys before they are written out.
class KeySet {
 public:
  // Of two nodes with one key the newer (greater id) is kept, as the store's key maps do.
  void add_node(KeySpace space, std::string_view key, NodeId node);
  void add_edge(NodeId from, KeyEdge kind, NodeId to);

  std::optional<NodeId> find(KeySpace space, std::string_view key) const;
  // Appends the targets of `from`'s edges of `kind` to `out`.
  void targets(NodeId from, KeyEdge kind, std::vector<NodeId>& out) const;

  size_t key_count() const;
  bool empty() const;

 private:
  friend class KeyIndex;
  std::unordered_map<std::string, NodeId> keys_[3];
  std::unordered_map<uint64_t, std::vector<uint64_t>> edges_;  // from -> packed (kind, to)
};

// What the file records besides the keys.
struct KeyIndexHeader {
  LogPosition position;
  uint64_t next_lsn = 1;
  uint64_t next_node = 1;
  uint64_t next_edge = 1;
};

class KeyIndex {
 public:
  // Maps dir/tessary.keys and checks its header and chunk table; an error for a missing,
  // foreign, damaged or other-version file.
  static tessary::base::Result<KeyIndex> open(const std::filesystem::path& dir);
  // Writes the keys of `base` (when given) and `added` (which win over `base`) crash-safely.
  // Errors: "writing key index: <path>"; an id or key too large for the format is refused.
  static tessary::base::Status write(const std::filesystem::path& dir, const KeyIndexHeader& header,
                                     const KeyIndex* base, const KeySet& added);

  KeyIndex(KeyIndex&&) noexcept;
  KeyIndex& operator=(KeyIndex&&) noexcept;
  ~KeyIndex();

  const KeyIndexHeader& header() const { return header_; }
  size_t entry_count() const { return entry_count_; }
  uint64_t file_size() const { return size_; }

  // The node of the key, nothing when the file has no such key; an error when a chunk it
  // read is damaged.
  tessary::base::Result<std::optional<NodeId>> find(KeySpace space, std::string_view key) const;
  // Appends the targets of the edges of `kind` leaving the node the file names for
  // (space, key) when that node is `from`.
  tessary::base::Status targets(KeySpace space, std::string_view key, NodeId from, KeyEdge kind,
                                std::vector<NodeId>& out) const;

 private:
  KeyIndex() = default;
  struct Entry;
  // Position of the entry of (space, key), nothing when absent.
  tessary::base::Result<std::optional<size_t>> locate(KeySpace space, std::string_view key) const;
  bool verify(uint64_t begin, uint64_t end) const;
  Entry entry(size_t i) const;
  std::string_view key_of(const Entry& e) const;

  struct Unmap {
    size_t size;
    void operator()(void* p) const;
  };
  std::unique_ptr<void, Unmap> mapping_;
  const uint8_t* data_ = nullptr;  // the mapping's bytes
  size_t size_ = 0;
  KeyIndexHeader header_;
  size_t entry_count_ = 0;
  uint64_t entries_at_ = 0, blob_at_ = 0, blob_size_ = 0, edges_at_ = 0, edge_count_ = 0;
  std::span<const uint8_t> chunk_crcs_;
  std::unique_ptr<uint8_t[]> checked_;  // by chunk: 0 unchecked, 1 good, 2 bad
};

}  // namespace tessary::store
