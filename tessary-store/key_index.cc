#include "tessary-store/key_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "tessary-base/crc32c.h"
#include "tessary-base/fs.h"

namespace tessary::store {
namespace {

namespace fsys = std::filesystem;

constexpr char kMagic[8] = {'T', 'S', 'R', 'Y', 'K', 'E', 'Y', 'S'};
constexpr size_t kHeaderSize = 256;
constexpr size_t kEntrySize = 32;
constexpr size_t kChunk = 4096;
constexpr int kKindShift = 56;
constexpr uint64_t kNodeMask = (uint64_t{1} << kKindShift) - 1;
constexpr int kCountBits = 24;
constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;

// The header's fields by byte offset; all little-endian.
enum HeaderAt : size_t {
  kAtMagic = 0,
  kAtVersion = 8,
  kAtHeaderCrc = 12,
  kAtEntryCount = 16,
  kAtBlobAt = 24,
  kAtBlobSize = 32,
  kAtEdgesAt = 40,
  kAtEdgeCount = 48,
  kAtCrcsAt = 56,
  kAtFileSize = 64,
  kAtNextLsn = 72,
  kAtNextNode = 80,
  kAtNextEdge = 88,
  kAtLogEnd = 96,
  kAtLastFrame = 104,
  kAtLastLsn = 112,
  kAtLastChecksum = 120,
  kAtHasFrame = 124,
  kAtSnapshotPresent = 128,
  kAtSnapshotDevice = 136,
  kAtSnapshotInode = 144,
  kAtSnapshotSize = 152,
  kAtSnapshotMtime = 160,
  kAtLogMtime = 168,
  kAtCrcsCrc = 176,
  kHeaderFieldsEnd = 180,
};
static_assert(kHeaderFieldsEnd <= kHeaderSize);

void put64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
  std::memcpy(&out[at], &v, 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  std::memcpy(&out[at], &v, 4);
}
uint64_t get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t key_hash(KeySpace space, std::string_view key) {
  return XXH3_64bits_withSeed(key.data(), key.size(), static_cast<uint64_t>(space) + 1);
}

uint64_t pack_edge(KeyEdge kind, NodeId to) {
  return (static_cast<uint64_t>(kind) << kKindShift) | to.value();
}

tessary::base::Error damaged(const std::string& what) {
  return tessary::base::Error("key index is damaged: " + what);
}

uint32_t header_crc(const uint8_t* d) {
  uint8_t copy[kHeaderSize];
  std::memcpy(copy, d, kHeaderSize);
  std::memset(copy + kAtHeaderCrc, 0, 4);
  return tessary::base::crc32c(std::span<const uint8_t>(copy, kHeaderSize));
}

}  // namespace

struct KeyIndex::Entry {
  uint64_t hash = 0;
  uint64_t node_and_space = 0;
  uint64_t key_ref = 0;   // blob offset << 24 | length
  uint64_t edge_ref = 0;  // first edge << 24 | count

  KeySpace space() const { return static_cast<KeySpace>(node_and_space >> kKindShift); }
  NodeId node() const { return NodeId(node_and_space & kNodeMask); }
};

std::string_view key_edge_label(KeyEdge kind) {
  return kind == KeyEdge::InMedia ? "in_media" : "mentions";
}

std::optional<KeyEdge> key_edge_of(std::string_view label) {
  if (label == "in_media") return KeyEdge::InMedia;
  if (label == "mentions") return KeyEdge::Mentions;
  return std::nullopt;
}

std::optional<KeySpace> key_space_of(std::string_view label) {
  if (label == "media") return KeySpace::Media;
  if (label == "idea") return KeySpace::Idea;
  if (label == "entity") return KeySpace::Entity;
  return std::nullopt;
}

void KeySet::add_node(KeySpace space, std::string_view key, NodeId node) {
  auto [it, added] = keys_[static_cast<size_t>(space)].try_emplace(std::string(key), node);
  if (!added && it->second < node) it->second = node;
}

void KeySet::add_edge(NodeId from, KeyEdge kind, NodeId to) {
  edges_[from.value()].push_back(pack_edge(kind, to));
}

std::optional<NodeId> KeySet::find(KeySpace space, std::string_view key) const {
  const auto& map = keys_[static_cast<size_t>(space)];
  // The maps are keyed by std::string; a lookup by view builds one key.
  const auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void KeySet::targets(NodeId from, KeyEdge kind, std::vector<NodeId>& out) const {
  const auto it = edges_.find(from.value());
  if (it == edges_.end()) return;
  for (uint64_t packed : it->second) {
    if ((packed >> kKindShift) == static_cast<uint64_t>(kind)) out.emplace_back(packed & kNodeMask);
  }
}

size_t KeySet::key_count() const {
  return keys_[0].size() + keys_[1].size() + keys_[2].size();
}

bool KeySet::empty() const {
  return key_count() == 0 && edges_.empty();
}

KeyIndex::KeyIndex(KeyIndex&& o) noexcept {
  *this = std::move(o);
}

KeyIndex& KeyIndex::operator=(KeyIndex&& o) noexcept {
  if (this == &o) return *this;
  if (mapping_ != nullptr) munmap(mapping_, size_);
  data_ = std::exchange(o.data_, nullptr);
  size_ = std::exchange(o.size_, 0);
  mapping_ = std::exchange(o.mapping_, nullptr);
  header_ = o.header_;
  entry_count_ = o.entry_count_;
  entries_at_ = o.entries_at_;
  blob_at_ = o.blob_at_;
  blob_size_ = o.blob_size_;
  edges_at_ = o.edges_at_;
  edge_count_ = o.edge_count_;
  chunk_crcs_ = o.chunk_crcs_;
  checked_ = std::move(o.checked_);
  return *this;
}

KeyIndex::~KeyIndex() {
  if (mapping_ != nullptr) munmap(mapping_, size_);
}

tessary::base::Result<KeyIndex> KeyIndex::open(const fsys::path& dir) {
  const fsys::path path = dir / kKeyIndexFileName;
  auto context = [&] { return "opening key index: " + path.string(); };
  tessary::base::fs::File file =
      TRY(with_context(tessary::base::fs::File::open(path, O_RDONLY), context));
  const uint64_t size = TRY(with_context(file.size(), context));
  if (size < kHeaderSize) return tessary::base::fail(damaged("too short"));
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (p == MAP_FAILED)
    return tessary::base::fail(tessary::base::Error::from_errno(errno).context(context()));
  KeyIndex k;
  k.mapping_ = p;
  k.data_ = static_cast<const uint8_t*>(p);
  k.size_ = size;
  const uint8_t* d = k.data_;
  if (std::memcmp(d + kAtMagic, kMagic, 8) != 0)
    return tessary::base::fail(damaged("not a key index"));
  if (get32(d + kAtVersion) != kKeyIndexVersion) {
    return tessary::base::fail(
        tessary::base::Error("key index has version " + std::to_string(get32(d + kAtVersion)) +
                             ", expected " + std::to_string(kKeyIndexVersion)));
  }
  if (get32(d + kAtHeaderCrc) != header_crc(d))
    return tessary::base::fail(damaged("header checksum"));
  k.entry_count_ = get64(d + kAtEntryCount);
  k.entries_at_ = kHeaderSize;
  k.blob_at_ = get64(d + kAtBlobAt);
  k.blob_size_ = get64(d + kAtBlobSize);
  k.edges_at_ = get64(d + kAtEdgesAt);
  k.edge_count_ = get64(d + kAtEdgeCount);
  const uint64_t crcs_at = get64(d + kAtCrcsAt);
  const uint64_t body = crcs_at - kHeaderSize;
  const uint64_t chunks = (body + kChunk - 1) / kChunk;
  // The layout must fit the file exactly; sizes are checked before any is multiplied.
  if (get64(d + kAtFileSize) != size || k.entry_count_ > size / kEntrySize ||
      k.blob_at_ != k.entries_at_ + k.entry_count_ * kEntrySize || k.blob_size_ > size ||
      k.edges_at_ < k.blob_at_ + k.blob_size_ || k.edges_at_ % 8 != 0 || k.edges_at_ > size ||
      k.edge_count_ > size / 8 || crcs_at != k.edges_at_ + k.edge_count_ * 8 || crcs_at > size ||
      size - crcs_at != chunks * 4) {
    return tessary::base::fail(damaged("layout"));
  }
  k.chunk_crcs_ = std::span<const uint8_t>(d + crcs_at, chunks * 4);
  if (tessary::base::crc32c(k.chunk_crcs_) != get32(d + kAtCrcsCrc)) {
    return tessary::base::fail(damaged("chunk table checksum"));
  }
  k.checked_ = std::make_unique<uint8_t[]>(chunks);
  KeyIndexHeader& h = k.header_;
  h.next_lsn = get64(d + kAtNextLsn);
  h.next_node = get64(d + kAtNextNode);
  h.next_edge = get64(d + kAtNextEdge);
  LogPosition& pos = h.position;
  pos.end = get64(d + kAtLogEnd);
  pos.last_frame = get64(d + kAtLastFrame);
  pos.last_lsn = get64(d + kAtLastLsn);
  pos.last_checksum = get32(d + kAtLastChecksum);
  pos.has_frame = get32(d + kAtHasFrame) != 0;
  pos.snapshot.present = get32(d + kAtSnapshotPresent) != 0;
  pos.snapshot.device = get64(d + kAtSnapshotDevice);
  pos.snapshot.inode = get64(d + kAtSnapshotInode);
  pos.snapshot_size = get64(d + kAtSnapshotSize);
  pos.snapshot_mtime_ns = static_cast<int64_t>(get64(d + kAtSnapshotMtime));
  pos.log_mtime_ns = static_cast<int64_t>(get64(d + kAtLogMtime));
  return k;
}

bool KeyIndex::verify(uint64_t begin, uint64_t end) const {
  if (end > size_ - chunk_crcs_.size() || begin > end || begin < kHeaderSize) return false;
  const uint64_t body_end = size_ - chunk_crcs_.size();
  for (uint64_t c = (begin - kHeaderSize) / kChunk; c * kChunk + kHeaderSize < end; ++c) {
    if (checked_[c] == 1) continue;
    if (checked_[c] == 2) return false;
    const uint64_t from = kHeaderSize + c * kChunk;
    const uint64_t to = std::min(from + kChunk, body_end);
    const bool good = tessary::base::crc32c(std::span<const uint8_t>(data_ + from, to - from)) ==
                      get32(chunk_crcs_.data() + 4 * c);
    checked_[c] = good ? 1 : 2;
    if (!good) return false;
  }
  return true;
}

KeyIndex::Entry KeyIndex::entry(size_t i) const {
  const uint8_t* p = data_ + entries_at_ + i * kEntrySize;
  return Entry{get64(p), get64(p + 8), get64(p + 16), get64(p + 24)};
}

std::string_view KeyIndex::key_of(const Entry& e) const {
  return std::string_view(
      reinterpret_cast<const char*>(data_ + blob_at_ + (e.key_ref >> kCountBits)),
      e.key_ref & kCountMask);
}

tessary::base::Result<std::optional<size_t>> KeyIndex::locate(KeySpace space,
                                                              std::string_view key) const {
  const uint64_t h = key_hash(space, key);
  auto hash_at = [&](size_t i) -> tessary::base::Result<uint64_t> {
    const uint64_t at = entries_at_ + i * kEntrySize;
    if (!verify(at, at + kEntrySize)) return tessary::base::fail(damaged("entries"));
    return get64(data_ + at);
  };
  // The first entry whose hash is not below h. Hashes are uniform, so the first probes
  // interpolate between the bounds; bisection takes over when they stop closing in.
  size_t lo = 0, hi = entry_count_;
  uint64_t lo_hash = 0, hi_hash = ~uint64_t{0};
  for (int round = 0; lo < hi; ++round) {
    size_t mid = lo + (hi - lo) / 2;
    if (round < 4 && hi - lo > 16 && hi_hash > lo_hash) {
      const long double f =
          static_cast<long double>(h - std::min(h, lo_hash)) / (hi_hash - lo_hash);
      mid = lo + std::min(hi - lo - 1, static_cast<size_t>(f * (hi - lo)));
    }
    const uint64_t mh = TRY(hash_at(mid));
    if (mh < h) {
      lo = mid + 1;
      lo_hash = mh;
    } else {
      hi = mid;
      hi_hash = mh;
    }
  }
  for (size_t i = lo; i < entry_count_; ++i) {
    if (TRY(hash_at(i)) != h) break;
    const Entry e = entry(i);
    const uint64_t key_at = blob_at_ + (e.key_ref >> kCountBits);
    const uint64_t key_len = e.key_ref & kCountMask;
    if ((e.key_ref >> kCountBits) + key_len > blob_size_ || !verify(key_at, key_at + key_len)) {
      return tessary::base::fail(damaged("keys"));
    }
    if (e.space() == space && key_of(e) == key) return std::optional<size_t>(i);
  }
  return std::optional<size_t>();
}

tessary::base::Result<std::optional<NodeId>> KeyIndex::find(KeySpace space,
                                                            std::string_view key) const {
  const std::optional<size_t> i = TRY(locate(space, key));
  if (!i) return std::optional<NodeId>();
  return std::optional<NodeId>(entry(*i).node());
}

tessary::base::Status KeyIndex::targets(KeySpace space, std::string_view key, NodeId from,
                                        KeyEdge kind, std::vector<NodeId>& out) const {
  const std::optional<size_t> i = TRY(locate(space, key));
  if (!i) return {};
  const Entry e = entry(*i);
  if (e.node() != from) return {};
  const uint64_t first = e.edge_ref >> kCountBits;
  const uint64_t count = e.edge_ref & kCountMask;
  if (first + count > edge_count_) return tessary::base::fail(damaged("edges"));
  const uint64_t at = edges_at_ + first * 8;
  if (!verify(at, at + count * 8)) return tessary::base::fail(damaged("edges"));
  for (uint64_t j = 0; j < count; ++j) {
    const uint64_t packed = get64(data_ + at + j * 8);
    if ((packed >> kKindShift) == static_cast<uint64_t>(kind)) out.emplace_back(packed & kNodeMask);
  }
  return {};
}

tessary::base::Status KeyIndex::write(const fsys::path& dir, const KeyIndexHeader& header,
                                      const KeyIndex* base, const KeySet& added) {
  const fsys::path path = dir / kKeyIndexFileName;
  auto context = [&] { return "writing key index: " + path.string(); };
  struct Row {
    uint64_t hash;
    KeySpace space;
    std::string_view key;
    NodeId node;
    std::span<const uint8_t> base_edges;  // packed, from the base file
    const std::vector<uint64_t>* added_edges = nullptr;
  };
  std::vector<Row> rows;
  rows.reserve(added.key_count() + (base ? base->entry_count_ : 0));
  auto added_edges = [&](NodeId node) -> const std::vector<uint64_t>* {
    const auto it = added.edges_.find(node.value());
    return it == added.edges_.end() ? nullptr : &it->second;
  };
  if (base != nullptr) {
    if (!base->verify(kHeaderSize, base->size_ - base->chunk_crcs_.size())) {
      return tessary::base::fail(damaged("its chunks").context(context()));
    }
    for (size_t i = 0; i < base->entry_count_; ++i) {
      const Entry e = base->entry(i);
      const std::string_view key = base->key_of(e);
      if (const std::optional<NodeId> newer = added.find(e.space(), key);
          newer && e.node() < *newer) {
        continue;
      }
      const uint64_t first = e.edge_ref >> kCountBits, count = e.edge_ref & kCountMask;
      if (first + count > base->edge_count_) {
        return tessary::base::fail(damaged("edges").context(context()));
      }
      rows.push_back(
          {e.hash, e.space(), key, e.node(),
           std::span<const uint8_t>(base->data_ + base->edges_at_ + first * 8, count * 8),
           added_edges(e.node())});
    }
  }
  for (size_t s = 0; s < 3; ++s) {
    const KeySpace space = static_cast<KeySpace>(s);
    for (const auto& [key, node] : added.keys_[s]) {
      if (base != nullptr) {
        // A base entry that is as new or newer stays (it was kept above).
        const std::optional<NodeId> old = TRY(with_context(base->find(space, key), context));
        if (old && !(*old < node)) continue;
      }
      rows.push_back({key_hash(space, key), space, key, node, {}, added_edges(node)});
    }
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.hash, a.space, a.key) < std::tie(b.hash, b.space, b.key);
  });

  uint64_t blob_size = 0, edge_count = 0;
  for (const Row& r : rows) {
    if (r.node.value() > kNodeMask || r.key.size() > kCountMask) {
      return tessary::base::fail(
          tessary::base::Error("a node id or key is too large for the key index")
              .context(context()));
    }
    blob_size += r.key.size();
    edge_count += r.base_edges.size() / 8 + (r.added_edges ? r.added_edges->size() : 0);
  }
  const uint64_t blob_at = kHeaderSize + rows.size() * kEntrySize;
  const uint64_t edges_at = (blob_at + blob_size + 7) / 8 * 8;
  const uint64_t crcs_at = edges_at + edge_count * 8;
  const uint64_t chunks = (crcs_at - kHeaderSize + kChunk - 1) / kChunk;
  std::vector<uint8_t> out(crcs_at + chunks * 4, 0);
  uint64_t key_off = 0, edge_off = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const size_t at = kHeaderSize + i * kEntrySize;
    const uint64_t edges = r.base_edges.size() / 8 + (r.added_edges ? r.added_edges->size() : 0);
    if (edges > kCountMask) {
      return tessary::base::fail(
          tessary::base::Error("a node has too many edges for the key index").context(context()));
    }
    put64(out, at, r.hash);
    put64(out, at + 8, (static_cast<uint64_t>(r.space) << kKindShift) | r.node.value());
    put64(out, at + 16, (key_off << kCountBits) | r.key.size());
    put64(out, at + 24, (edge_off << kCountBits) | edges);
    std::memcpy(&out[blob_at + key_off], r.key.data(), r.key.size());
    key_off += r.key.size();
    if (!r.base_edges.empty()) {
      std::memcpy(&out[edges_at + edge_off * 8], r.base_edges.data(), r.base_edges.size());
      edge_off += r.base_edges.size() / 8;
    }
    if (r.added_edges) {
      for (uint64_t packed : *r.added_edges) put64(out, edges_at + 8 * edge_off++, packed);
    }
  }
  for (uint64_t c = 0; c < chunks; ++c) {
    const uint64_t from = kHeaderSize + c * kChunk;
    const uint64_t to = std::min(from + kChunk, crcs_at);
    put32(out, crcs_at + 4 * c,
          tessary::base::crc32c(std::span<const uint8_t>(&out[from], to - from)));
  }
  std::memcpy(&out[kAtMagic], kMagic, 8);
  put32(out, kAtVersion, kKeyIndexVersion);
  put64(out, kAtEntryCount, rows.size());
  put64(out, kAtBlobAt, blob_at);
  put64(out, kAtBlobSize, blob_size);
  put64(out, kAtEdgesAt, edges_at);
  put64(out, kAtEdgeCount, edge_count);
  put64(out, kAtCrcsAt, crcs_at);
  put64(out, kAtFileSize, out.size());
  put64(out, kAtNextLsn, header.next_lsn);
  put64(out, kAtNextNode, header.next_node);
  put64(out, kAtNextEdge, header.next_edge);
  const LogPosition& pos = header.position;
  put64(out, kAtLogEnd, pos.end);
  put64(out, kAtLastFrame, pos.last_frame);
  put64(out, kAtLastLsn, pos.last_lsn);
  put32(out, kAtLastChecksum, pos.last_checksum);
  put32(out, kAtHasFrame, pos.has_frame ? 1 : 0);
  put32(out, kAtSnapshotPresent, pos.snapshot.present ? 1 : 0);
  put64(out, kAtSnapshotDevice, pos.snapshot.device);
  put64(out, kAtSnapshotInode, pos.snapshot.inode);
  put64(out, kAtSnapshotSize, pos.snapshot_size);
  put64(out, kAtSnapshotMtime, static_cast<uint64_t>(pos.snapshot_mtime_ns));
  put64(out, kAtLogMtime, static_cast<uint64_t>(pos.log_mtime_ns));
  put32(out, kAtCrcsCrc,
        tessary::base::crc32c(std::span<const uint8_t>(&out[crcs_at], chunks * 4)));
  put32(out, kAtHeaderCrc, header_crc(out.data()));
  return with_context(tessary::base::fs::write_file_atomic(path, out), context);
}

}  // namespace tessary::store
