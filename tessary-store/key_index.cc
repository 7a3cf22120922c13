/*
 * Maps content keys to node ids and the edges leaving those nodes, both as an in-memory set of
 * additions and as a memory-mapped file. The file holds a header, entries sorted by hash, the key
 * bytes, packed edges and a table of chunk checksums. Opening checks the header, the layout and
 * the checksum table; lookups then check the chunks they touch and remember each verdict. Writing
 * merges an earlier index with the additions and builds the whole new image in memory before
 * replacing the file. Reader and writer share the packing constants and the seeded hash, so
 * changing either changes the file format.
 */
#include "tessary-store/key_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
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
// The top 8 bits of a packed word hold the edge kind or key space, and the low 56 bits hold the
// node id.
constexpr int kKindShift = 56;
constexpr uint64_t kNodeMask = (uint64_t{1} << kKindShift) - 1;
// The low 24 bits of a reference hold a length or count, at most 16777215, which leaves 40 bits
// for the offset above it.
constexpr int kCountBits = 24;
constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;

// The fixed header at the start of the file; all integers little-endian, the struct is the
// bytes themselves. The rest of its 256 bytes is zero.
struct FileHeader {
  char magic[8];
  uint32_t version;
  uint32_t header_crc;  // CRC-32C of the 256 header bytes with this field zero
  uint64_t entry_count;
  uint64_t blob_at, blob_size;    // the keys' bytes
  uint64_t edges_at, edge_count;  // packed (kind, target) words, 8 bytes each
  uint64_t crcs_at;               // one CRC-32C per 4 KiB chunk of everything after the header
  uint64_t file_size;
  uint64_t next_lsn, next_node, next_edge;
  uint64_t log_end, last_frame, last_lsn;
  uint32_t last_checksum;
  uint32_t has_frame;
  uint32_t snapshot_present;
  uint32_t zero;
  uint64_t snapshot_device, snapshot_inode, snapshot_size;
  int64_t snapshot_mtime_ns;
  int64_t log_mtime_ns;
  uint32_t crcs_crc;  // CRC-32C of the chunk table
  uint32_t zero2;
};
// These offsets pin the on-disk layout: moving or resizing a field fails the build instead of
// silently misreading existing files.
static_assert(offsetof(FileHeader, version) == 8);
static_assert(offsetof(FileHeader, header_crc) == 12);
static_assert(offsetof(FileHeader, entry_count) == 16);
static_assert(offsetof(FileHeader, blob_at) == 24);
static_assert(offsetof(FileHeader, edges_at) == 40);
static_assert(offsetof(FileHeader, crcs_at) == 56);
static_assert(offsetof(FileHeader, file_size) == 64);
static_assert(offsetof(FileHeader, next_lsn) == 72);
static_assert(offsetof(FileHeader, log_end) == 96);
static_assert(offsetof(FileHeader, last_checksum) == 120);
static_assert(offsetof(FileHeader, snapshot_present) == 128);
static_assert(offsetof(FileHeader, snapshot_device) == 136);
static_assert(offsetof(FileHeader, snapshot_mtime_ns) == 160);
static_assert(offsetof(FileHeader, log_mtime_ns) == 168);
static_assert(offsetof(FileHeader, crcs_crc) == 176);
static_assert(sizeof(FileHeader) == 184 && sizeof(FileHeader) <= kHeaderSize);
static_assert(std::endian::native == std::endian::little, "the file is read in place");

// The copies go through memcpy because a byte buffer may not be read or written through a pointer
// to a wider integer type.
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

// The space seeds the hash, so the same text used as a media key and as an entity key normally
// lands at two different places in the entry table.
uint64_t key_hash(KeySpace space, std::string_view key) {
  return XXH3_64bits_withSeed(key.data(), key.size(), static_cast<uint64_t>(space) + 1);
}

// The id must fit in 56 bits or it would spill into the kind. A kind of value 1 and node 5 give
// 0x0100000000000005.
uint64_t pack_edge(KeyEdge kind, NodeId to) {
  return (static_cast<uint64_t>(kind) << kKindShift) | to.value();
}

tessary::base::Error damaged(const std::string& what) {
  return tessary::base::Error("key index is damaged: " + what);
}

// Works on a copy because the checksum field must count as zero, and the mapped file is read-only.
// The zero bytes after the struct are covered too.
uint32_t header_crc(const uint8_t* d) {
  uint8_t copy[kHeaderSize];
  std::memcpy(copy, d, kHeaderSize);
  std::memset(copy + offsetof(FileHeader, header_crc), 0, 4);
  return tessary::base::crc32c(std::span<const uint8_t>(copy, kHeaderSize));
}

}  // namespace

// One 32-byte table entry, decoded. The hash comes first so that a search can read it without
// decoding the rest.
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

std::string_view key_space_label(KeySpace space) {
  switch (space) {
    case KeySpace::Media:
      return "media";
    case KeySpace::Idea:
      return "idea";
    case KeySpace::Entity:
      return "entity";
  }
  // Reached only by a value outside the three spaces.
  return "media";
}

std::optional<KeySpace> key_space_of(std::string_view label) {
  if (label == "media") return KeySpace::Media;
  if (label == "idea") return KeySpace::Idea;
  if (label == "entity") return KeySpace::Entity;
  return std::nullopt;
}

// When a key is added more than once the highest node id wins, whatever the order: 7 then 4 keeps
// 7, and a later 9 replaces it. write() applies the same rule between the base file and the
// additions.
void KeySet::add_node(KeySpace space, std::string_view key, NodeId node) {
  auto [it, added] = keys_[static_cast<size_t>(space)].try_emplace(std::string(key), node);
  if (!added && it->second < node) it->second = node;
}

// Edges keep their order of arrival and are not checked for duplicates, so callers must look
// before adding.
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

// Edges count as well as keys, since a new edge may leave a node whose key is only in the base
// file.
bool KeySet::empty() const {
  return key_count() == 0 && edges_.empty();
}

// munmap needs the length of the mapping, so the deleter carries it along with the pointer.
void KeyIndex::Unmap::operator()(void* p) const {
  munmap(p, size);
}

// A move hands over the mapping without changing its address, so data_ and the checksum span
// remain valid in the new object.
KeyIndex::KeyIndex(KeyIndex&&) noexcept = default;
KeyIndex& KeyIndex::operator=(KeyIndex&&) noexcept = default;
KeyIndex::~KeyIndex() = default;

tessary::base::Result<KeyIndex> KeyIndex::open(const fsys::path& dir) {
  const fsys::path path = dir / kKeyIndexFileName;
  auto context = [&] { return "opening key index: " + path.string(); };
  tessary::base::fs::File file =
      TRY(with_context(tessary::base::fs::File::open(path, O_RDONLY), context));
  const uint64_t size = TRY(with_context(file.size(), context));
  // Must come before the header is copied out of the mapping, which would otherwise read past a
  // short file.
  if (size < kHeaderSize) return tessary::base::fail(damaged("too short"));
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (p == MAP_FAILED)
    return tessary::base::fail(tessary::base::Error::from_errno(errno).context(context()));
  KeyIndex k;
  // Owned from here on, so each failed check below also releases the mapping.
  k.mapping_ = std::unique_ptr<void, Unmap>(p, Unmap{size});
  k.data_ = static_cast<const uint8_t*>(p);
  k.size_ = size;
  const uint8_t* d = k.data_;
  FileHeader f;
  std::memcpy(&f, d, sizeof f);
  if (std::memcmp(f.magic, kMagic, 8) != 0) return tessary::base::fail(damaged("not a key index"));
  // Tested before the header checksum, so a file of another version is reported as such and not as
  // damaged.
  if (f.version != kKeyIndexVersion) {
    return tessary::base::fail(tessary::base::Error("key index has version " +
                                                    std::to_string(f.version) + ", expected " +
                                                    std::to_string(kKeyIndexVersion)));
  }
  if (f.header_crc != header_crc(d)) return tessary::base::fail(damaged("header checksum"));
  k.entry_count_ = f.entry_count;
  k.entries_at_ = kHeaderSize;
  k.blob_at_ = f.blob_at;
  k.blob_size_ = f.blob_size;
  k.edges_at_ = f.edges_at;
  k.edge_count_ = f.edge_count;
  const uint64_t crcs_at = f.crcs_at;
  // Rounds up, so a partly filled last chunk has its own checksum: 5000 body bytes make 2 chunks.
  // The guard keeps the subtraction from wrapping when the offset lies inside the header.
  const uint64_t chunks = crcs_at < kHeaderSize ? 0 : (crcs_at - kHeaderSize + kChunk - 1) / kChunk;
  // The layout must fit the file exactly; sizes are checked before any is multiplied.
  if (f.file_size != size || crcs_at < kHeaderSize || k.entry_count_ > size / kEntrySize ||
      k.blob_at_ != k.entries_at_ + k.entry_count_ * kEntrySize || k.blob_size_ > size ||
      k.edges_at_ < k.blob_at_ + k.blob_size_ || k.edges_at_ % 8 != 0 || k.edges_at_ > size ||
      k.edge_count_ > size / 8 || crcs_at != k.edges_at_ + k.edge_count_ * 8 || crcs_at > size ||
      size - crcs_at != chunks * 4) {
    return tessary::base::fail(damaged("layout"));
  }
  // The table lies outside the chunks it describes, so its own checksum is in the header. It is
  // checked here once, and verify() relies on it afterwards.
  k.chunk_crcs_ = std::span<const uint8_t>(d + crcs_at, chunks * 4);
  if (tessary::base::crc32c(k.chunk_crcs_) != f.crcs_crc) {
    return tessary::base::fail(damaged("chunk table checksum"));
  }
  // One state per chunk, starting at zero: 0 is not checked yet, 1 is good, 2 is bad. Opening
  // therefore need not read the whole body.
  k.checked_ = std::make_unique<uint8_t[]>(chunks);
  KeyIndexHeader& h = k.header_;
  h.next_lsn = f.next_lsn;
  h.next_node = f.next_node;
  h.next_edge = f.next_edge;
  LogPosition& pos = h.position;
  pos.end = f.log_end;
  pos.last_frame = f.last_frame;
  pos.last_lsn = f.last_lsn;
  pos.last_checksum = f.last_checksum;
  pos.has_frame = f.has_frame != 0;
  pos.snapshot.present = f.snapshot_present != 0;
  pos.snapshot.device = f.snapshot_device;
  pos.snapshot.inode = f.snapshot_inode;
  pos.snapshot_size = f.snapshot_size;
  pos.snapshot_mtime_ns = f.snapshot_mtime_ns;
  pos.log_mtime_ns = f.log_mtime_ns;
  return k;
}

// Tells whether the bytes from begin up to end lie in the body and sit in intact chunks. Chunks
// count from the end of the header: for 4300 to 4400, chunk 0 covers 256 to 4352 and chunk 1 the
// rest, so both are checked.
bool KeyIndex::verify(uint64_t begin, uint64_t end) const {
  if (end > size_ - chunk_crcs_.size() || begin > end || begin < kHeaderSize) return false;
  const uint64_t body_end = size_ - chunk_crcs_.size();
  for (uint64_t c = (begin - kHeaderSize) / kChunk; c * kChunk + kHeaderSize < end; ++c) {
    if (checked_[c] == 1) continue;
    // A bad verdict is final for this open index; the chunk is not read again.
    if (checked_[c] == 2) return false;
    const uint64_t from = kHeaderSize + c * kChunk;
    // The last chunk may be short and must stop where the checksum table starts.
    const uint64_t to = std::min(from + kChunk, body_end);
    const bool good = tessary::base::crc32c(std::span<const uint8_t>(data_ + from, to - from)) ==
                      get32(chunk_crcs_.data() + 4 * c);
    checked_[c] = good ? 1 : 2;
    if (!good) return false;
  }
  return true;
}

// Reads without any check: the caller must have verified the entry's bytes and kept i below the
// entry count.
KeyIndex::Entry KeyIndex::entry(size_t i) const {
  const uint8_t* p = data_ + entries_at_ + i * kEntrySize;
  return Entry{get64(p), get64(p + 8), get64(p + 16), get64(p + 24)};
}

// The view points into the mapping and is valid only as long as the index that owns it. The caller
// checks the reference first.
std::string_view KeyIndex::key_of(const Entry& e) const {
  return std::string_view(
      reinterpret_cast<const char*>(data_ + blob_at_ + (e.key_ref >> kCountBits)),
      e.key_ref & kCountMask);
}

// Finds the entry's position by hash, then confirms space and key text. An absent key gives an
// empty result; an error means that damaged bytes were met on the way.
tessary::base::Result<std::optional<size_t>> KeyIndex::locate(KeySpace space,
                                                              std::string_view key) const {
  const uint64_t h = key_hash(space, key);
  auto hash_at = [&](size_t i) -> tessary::base::Result<uint64_t> {
    const uint64_t at = entries_at_ + i * kEntrySize;
    // The whole entry is verified, not only its hash, so entry(i) may be called right after this
    // succeeds.
    if (!verify(at, at + kEntrySize)) return tessary::base::fail(damaged("entries"));
    return get64(data_ + at);
  };
  // The first entry whose hash is not below h. Hashes are uniform, so the first probes
  // interpolate between the bounds; bisection takes over when they stop closing in.
  size_t lo = 0, hi = entry_count_;
  uint64_t lo_hash = 0, hi_hash = ~uint64_t{0};
  for (int round = 0; lo < hi; ++round) {
    size_t mid = lo + (hi - lo) / 2;
    // At most four probes interpolate, and only over more than 16 entries with distinct bounds,
    // which also avoids a division by zero. Everything else bisects, so uneven hashes cannot make
    // the search linear.
    if (round < 4 && hi - lo > 16 && hi_hash > lo_hash) {
      const long double f =
          static_cast<long double>(h - std::min(h, lo_hash)) / (hi_hash - lo_hash);
      // For h a quarter of the way between the bounds and 1000 entries left, the probe is lo +
      // 250. The cap keeps mid below hi when the fraction reaches 1.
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
  // Different keys can share a hash, so the scan goes on through the equal hashes until space and
  // text both match.
  for (size_t i = lo; i < entry_count_; ++i) {
    if (TRY(hash_at(i)) != h) break;
    const Entry e = entry(i);
    const uint64_t key_at = blob_at_ + (e.key_ref >> kCountBits);
    const uint64_t key_len = e.key_ref & kCountMask;
    // The blob limit is tested apart from verify(), which accepts any range of the body and would
    // let a key run on into the edges.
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
  // The edges belong to the node stored with the key. If the caller's node is another one, this
  // index has nothing to say about it, and that is not an error.
  if (e.node() != from) return {};
  const uint64_t first = e.edge_ref >> kCountBits;
  const uint64_t count = e.edge_ref & kCountMask;
  // The offset has 40 bits and the count 24, so neither this sum nor the multiplication by 8 below
  // can overflow.
  if (first + count > edge_count_) return tessary::base::fail(damaged("edges"));
  const uint64_t at = edges_at_ + first * 8;
  if (!verify(at, at + count * 8)) return tessary::base::fail(damaged("edges"));
  for (uint64_t j = 0; j < count; ++j) {
    const uint64_t packed = get64(data_ + at + j * 8);
    if ((packed >> kKindShift) == static_cast<uint64_t>(kind)) out.emplace_back(packed & kNodeMask);
  }
  return {};
}

// Merges base, which may be null, with the additions into one sorted table. Where both name a key,
// the higher node id is kept. Edges are laid out row by row, so an edge is written only if its
// source node has a row.
tessary::base::Status KeyIndex::write(const fsys::path& dir, const KeyIndexHeader& header,
                                      const KeyIndex* base, const KeySet& added) {
  const fsys::path path = dir / kKeyIndexFileName;
  auto context = [&] { return "writing key index: " + path.string(); };
  // Rows hold views into base and added instead of copies, so both must stay unchanged until the
  // image is built.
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
    // Everything is verified up front because entry() and key_of() do not check, and because
    // copied bytes get fresh checksums: damage carried over would afterwards look intact.
    if (!base->verify(kHeaderSize, base->size_ - base->chunk_crcs_.size())) {
      return tessary::base::fail(damaged("its chunks").context(context()));
    }
    for (size_t i = 0; i < base->entry_count_; ++i) {
      const Entry e = base->entry(i);
      const std::string_view key = base->key_of(e);
      // The addition names a newer node for this key, so the base entry and its edges are left
      // out; the loop over the additions below writes the replacement.
      if (const std::optional<NodeId> newer = added.find(e.space(), key);
          newer && e.node() < *newer) {
        continue;
      }
      const uint64_t first = e.edge_ref >> kCountBits, count = e.edge_ref & kCountMask;
      if (first + count > base->edge_count_) {
        return tessary::base::fail(damaged("edges").context(context()));
      }
      // A kept row joins its old edges with those added since to the same node.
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
        // Equal ids are skipped too, otherwise the key would get two rows.
        if (old && !(*old < node)) continue;
      }
      rows.push_back({key_hash(space, key), space, key, node, {}, added_edges(node)});
    }
  }
  // locate() depends on the hash order. Space and key break ties, so the result does not depend on
  // the order in which the maps are walked.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.hash, a.space, a.key) < std::tie(b.hash, b.space, b.key);
  });

  uint64_t blob_size = 0, edge_count = 0;
  for (const Row& r : rows) {
    // Larger values would spill into the neighbouring bits of the packed words, so they are
    // refused before anything is laid out.
    if (r.node.value() > kNodeMask || r.key.size() > kCountMask) {
      return tessary::base::fail(
          tessary::base::Error("a node id or key is too large for the key index")
              .context(context()));
    }
    blob_size += r.key.size();
    edge_count += r.base_edges.size() / 8 + (r.added_edges ? r.added_edges->size() : 0);
  }
  const uint64_t blob_at = kHeaderSize + rows.size() * kEntrySize;
  // Rounded up to a multiple of 8, as open() requires. Two rows put the keys at 256 + 64 = 320; 13
  // key bytes end at 333, so the edges start at 336. With three edges the checksums start at 360.
  const uint64_t edges_at = (blob_at + blob_size + 7) / 8 * 8;
  const uint64_t crcs_at = edges_at + edge_count * 8;
  const uint64_t chunks = (crcs_at - kHeaderSize + kChunk - 1) / kChunk;
  // Zero-filled, which settles the padding before the edges and the unused tail of the header.
  std::vector<uint8_t> out(crcs_at + chunks * 4, 0);
  uint64_t key_off = 0, edge_off = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const size_t at = kHeaderSize + i * kEntrySize;
    const uint64_t edges = r.base_edges.size() / 8 + (r.added_edges ? r.added_edges->size() : 0);
    // The totals above do not limit a single row, but its edge count has to fit in 24 bits.
    if (edges > kCountMask) {
      return tessary::base::fail(
          tessary::base::Error("a node has too many edges for the key index").context(context()));
    }
    // The four words are in the order in which entry() reads them back. Both offsets are counted
    // from the start of their own section, not of the file.
    put64(out, at, r.hash);
    put64(out, at + 8, (static_cast<uint64_t>(r.space) << kKindShift) | r.node.value());
    put64(out, at + 16, (key_off << kCountBits) | r.key.size());
    put64(out, at + 24, (edge_off << kCountBits) | edges);
    std::memcpy(&out[blob_at + key_off], r.key.data(), r.key.size());
    key_off += r.key.size();
    if (!r.base_edges.empty()) {
      // Base edges are already packed words, so their bytes are copied as they are, ahead of the
      // added ones.
      std::memcpy(&out[edges_at + edge_off * 8], r.base_edges.data(), r.base_edges.size());
      edge_off += r.base_edges.size() / 8;
    }
    if (r.added_edges) {
      for (uint64_t packed : *r.added_edges) put64(out, edges_at + 8 * edge_off++, packed);
    }
  }
  // Runs only after entries, keys and edges are all in place, since any later change to them would
  // invalidate a checksum. The bounds must match those in verify().
  for (uint64_t c = 0; c < chunks; ++c) {
    const uint64_t from = kHeaderSize + c * kChunk;
    const uint64_t to = std::min(from + kChunk, crcs_at);
    put32(out, crcs_at + 4 * c,
          tessary::base::crc32c(std::span<const uint8_t>(&out[from], to - from)));
  }
  FileHeader f{};
  std::memcpy(f.magic, kMagic, 8);
  f.version = kKeyIndexVersion;
  f.entry_count = rows.size();
  f.blob_at = blob_at;
  f.blob_size = blob_size;
  f.edges_at = edges_at;
  f.edge_count = edge_count;
  f.crcs_at = crcs_at;
  // open() compares this with the real size, so a file cut short or extended is rejected.
  f.file_size = out.size();
  f.next_lsn = header.next_lsn;
  f.next_node = header.next_node;
  f.next_edge = header.next_edge;
  const LogPosition& pos = header.position;
  f.log_end = pos.end;
  f.last_frame = pos.last_frame;
  f.last_lsn = pos.last_lsn;
  f.last_checksum = pos.last_checksum;
  f.has_frame = pos.has_frame ? 1 : 0;
  f.snapshot_present = pos.snapshot.present ? 1 : 0;
  f.snapshot_device = pos.snapshot.device;
  f.snapshot_inode = pos.snapshot.inode;
  f.snapshot_size = pos.snapshot_size;
  f.snapshot_mtime_ns = pos.snapshot_mtime_ns;
  f.log_mtime_ns = pos.log_mtime_ns;
  f.crcs_crc = tessary::base::crc32c(std::span<const uint8_t>(&out[crcs_at], chunks * 4));
  // The header goes in twice: first with its checksum field zero, so that the checksum can be
  // taken over the full 256 bytes, then again with the result filled in.
  std::memcpy(out.data(), &f, sizeof f);
  f.header_crc = header_crc(out.data());
  std::memcpy(out.data(), &f, sizeof f);
  return with_context(tessary::base::fs::write_file_atomic(path, out), context);
}

}  // namespace tessary::store
