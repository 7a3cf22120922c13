/*
 * Builds, stores and checks a description of a snapshot file, so that single records can be found
 * in it later. describe_snapshot maps the snapshot, walks its nodes and edges once, and accepts
 * the result only if the sums file confirms the same bytes. encode_places and decode_places turn
 * that description into a checksummed byte string and back, through the Out and In helpers, whose
 * field order must match. read_current_places decodes the kept file and then compares its recorded
 * identities, sizes, times and sums lines with the files now in place, without reading the
 * snapshot itself.
 */
#include "tessary-store/node_places.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ostrune/packed_props.h"
#include "tessary-base/crc32c.h"
#include "tessary-store/key_index.h"
#include "tessary-store/stored_items.h"

namespace tessary::store {
namespace {

namespace fsys = std::filesystem;

constexpr char kMagic[8] = {'T', 'S', 'R', 'Y', 'P', 'L', 'C', 'S'};
constexpr size_t kPerRun = 32;

std::pair<uint64_t, int64_t> size_and_mtime(const fsys::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A name that is not listed gives nothing, and two such results compare equal, which
// read_current_places relies on for a store without a sidecar.
std::optional<ostrune::FileSum> sum_line(const std::vector<ostrune::FileSum>& lines,
                                         const std::string& name) {
  for (const ostrune::FileSum& line : lines) {
    if (line.name == name) return line;
  }
  return std::nullopt;
}

// Little-endian writer and reader of the file's fields.
class Out {
 public:
  void u8(uint8_t v) { bytes.push_back(v); }
  void u32(uint32_t v) { raw(&v, 4); }
  void u64(uint64_t v) { raw(&v, 8); }
  void raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  // An absent line is a single 0 byte. In a present one the two optional values take their full
  // width even when unset, and the flag before each tells an unset value from a real 0. A line
  // with an 11-byte name takes 1 + 4 + 11 + 8 + 4 + 1 + 8 + 1 + 4 = 42 bytes.
  void sum(const std::optional<ostrune::FileSum>& s) {
    u8(s ? 1 : 0);
    if (!s) return;
    u32(static_cast<uint32_t>(s->name.size()));
    raw(s->name.data(), s->name.size());
    u64(s->length);
    u32(s->crc);
    u8(s->checkpoint_lsn ? 1 : 0);
    u64(s->checkpoint_lsn.value_or(0));
    u8(s->head_crc ? 1 : 0);
    u32(s->head_crc.value_or(0));
  }
  // Each run takes 8 + 8 + 4 + 4 = 24 bytes, the width In::runs passes to count; the two must
  // change together.
  void runs(const std::vector<ostrune::SnapshotRun>& runs) {
    u64(runs.size());
    for (const ostrune::SnapshotRun& r : runs) {
      u64(r.first_id);
      u64(r.offset);
      u32(r.length);
      u32(r.crc);
    }
  }
  std::vector<uint8_t> bytes;
};

class In {
 public:
  explicit In(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool at_end() const { return at_ == bytes_.size(); }
  // Failure is sticky: after one short read every later read fails too and leaves its target
  // untouched, so the integer readers return 0. This lets decode_places read all fields in a row
  // and test ok() once at the end.
  bool raw(void* p, size_t n) {
    if (!ok_ || bytes_.size() - at_ < n) return ok_ = false;
    std::memcpy(p, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  uint8_t u8() {
    uint8_t v = 0;
    raw(&v, 1);
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    raw(&v, 4);
    return v;
  }
  uint64_t u64() {
    uint64_t v = 0;
    raw(&v, 8);
    return v;
  }
  // A count of items of `width` bytes that the rest can hold.
  uint64_t count(size_t width) {
    const uint64_t n = u64();
    // Bounds the count before a caller allocates for it. With 100 bytes left and a width of 24, 4
    // items pass and 5 fail. Dividing the rest, rather than multiplying n, avoids overflow for a
    // huge n.
    if (n > (bytes_.size() - at_) / width) ok_ = false;
    return ok_ ? n : 0;
  }
  std::optional<ostrune::FileSum> sum() {
    if (u8() == 0) return std::nullopt;
    ostrune::FileSum s;
    const uint32_t n = u32();
    if (!ok_ || n > bytes_.size() - at_) {
      ok_ = false;
      return std::nullopt;
    }
    s.name.assign(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    s.length = u64();
    s.crc = u32();
    const bool has_lsn = u8() != 0;
    // The value is read whether or not its flag is set, since the writer always emits it; skipping
    // it would shift every later field.
    const uint64_t lsn = u64();
    if (has_lsn) s.checkpoint_lsn = lsn;
    const bool has_head = u8() != 0;
    const uint32_t head = u32();
    if (has_head) s.head_crc = head;
    return s;
  }
  std::vector<ostrune::SnapshotRun> runs() {
    std::vector<ostrune::SnapshotRun> out(count(24));
    for (ostrune::SnapshotRun& r : out) {
      r.first_id = u64();
      r.offset = u64();
      r.length = u32();
      r.crc = u32();
    }
    return out;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The whole of a file, mapped read-only; nothing for an empty or unmappable one.
class Mapped {
 public:
  // The mapping stays valid after the descriptor is closed, so the returned object alone owns it
  // and unmaps it when destroyed. Spans taken from it must not outlive it.
  static std::unique_ptr<Mapped> map(const fsys::path& path) {
    auto file = tessary::base::fs::File::open(path, O_RDONLY);
    if (!file) return nullptr;
    // The file was forced when it was written, so its cached pages can go: what is read
    // then comes from the storage device.
    ::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_DONTNEED);
    auto size = file->size();
    if (!size || *size == 0 || *size > SIZE_MAX) return nullptr;
    void* at = ::mmap(nullptr, static_cast<size_t>(*size), PROT_READ, MAP_PRIVATE, file->fd(), 0);
    if (at == MAP_FAILED) return nullptr;
    ::madvise(at, static_cast<size_t>(*size), MADV_SEQUENTIAL);
    return std::unique_ptr<Mapped>(new Mapped(static_cast<uint8_t*>(at), *size));
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() { ::munmap(data_, size_); }
  std::span<const uint8_t> span() const { return {data_, size_}; }

 private:
  Mapped(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data_;
  size_t size_;
};

// Tells whether `key` holds a string value. Props that do not decode count as yes, so such a media
// item is always read, and such a keyed node can only add to the count that decides unique_keys.
bool has_text(std::span<const uint8_t> props, std::string_view key) {
  size_t used = 0;
  std::optional<ostrune::PackedProps> packed = ostrune::PackedProps::adopt(props, used);
  if (!packed) return true;  // undecodable here: counted among those always read
  const std::optional<ostrune::Value> v = packed->find(key);
  return v && v->as_string() != nullptr;
}

}  // namespace

tessary::base::Result<NodePlaces> describe_snapshot(const fsys::path& dir, uint64_t distinct_keys) {
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  const fsys::path path = storage.snapshot_path();
  NodePlaces places;
  // Identity, size and time are taken before the file is mapped, so a snapshot put in place in
  // between is not recorded under its own identity.
  places.snapshot = tessary::base::fs::identity_of(path);
  if (!places.snapshot.present) return tessary::base::fail("no snapshot: " + path.string());
  std::tie(places.snapshot_size, places.snapshot_mtime_ns) = size_and_mtime(path);
  std::unique_ptr<Mapped> mapped = Mapped::map(path);
  if (!mapped) return tessary::base::fail("cannot map the snapshot: " + path.string());
  const std::span<const uint8_t> bytes = mapped->span();

  std::vector<NodeId> ideas;
  std::vector<uint64_t> tied;  // ideas with an "in_media" edge, as the edges are walked
  uint64_t keyed = 0;
  auto on_node = [&](const ostrune::SnapshotNode& n) {
    const std::optional<KeySpace> space = key_space_of(n.label);
    if (!space) {
      places.always.push_back(n.id);
      return;
    }
    if (has_text(n.props, "id")) ++keyed;
    // Whether an idea has an "in_media" edge is known only once the edges have been walked, so
    // ideas are set aside here and sorted out afterwards.
    if (*space == KeySpace::Idea) ideas.push_back(n.id);
    if (*space == KeySpace::Media && has_text(n.props, "work_id")) places.always.push_back(n.id);
  };
  auto on_edge = [&](const ostrune::SnapshotEdge& e) {
    if (e.label == "in_media") tied.push_back(e.from.value());
  };
  const ostrune::SnapshotLayout layout =
      TRY(with_context(ostrune::walk_snapshot(bytes, kPerRun, on_node, on_edge),
                       [&] { return "walking " + path.string(); }));
  places.checkpoint_lsn = layout.checkpoint_lsn;
  places.node_runs = layout.node_runs;
  places.edge_runs = layout.edge_runs;
  std::sort(tied.begin(), tied.end());
  // With ideas 4, 7 and 9 and "in_media" edges leaving 4 and 9, only 7 is added. An idea with
  // several such edges appears repeatedly in `tied`, which the search tolerates.
  for (NodeId idea : ideas) {
    if (!std::binary_search(tied.begin(), tied.end(), idea.value())) places.always.push_back(idea);
  }
  // Ideas were appended after the other nodes, so the ascending order that NodePlaces promises has
  // to be restored.
  std::sort(places.always.begin(), places.always.end());
  // Ten nodes with an "id" but nine distinct keys mean that two share one, giving false. The
  // caller's count must cover the media, idea and entity spaces together and describe this same
  // snapshot.
  places.unique_keys = keyed == distinct_keys;

  const ostrune::SumsFile sums = storage.read_sums();
  // The sums are checked over the very mapping that was walked, with the checkpoint LSN the walk
  // found. A mismatch discards everything gathered so far.
  if (ostrune::check_sum(sums.lines, path.filename().string(), bytes, layout.checkpoint_lsn) !=
      ostrune::SumCheck::Matches) {
    return tessary::base::fail("the snapshot is not verified by its sums: " + path.string());
  }
  places.snapshot_sum = sum_line(sums.lines, path.filename().string());
  const fsys::path sidecar = storage.hyperedges_path();
  // Recorded even without a sidecar, as two zeros, so that one appearing later shows up as a
  // change.
  std::tie(places.hyperedges_size, places.hyperedges_mtime_ns) = size_and_mtime(sidecar);
  if (tessary::base::fs::identity_of(sidecar).present) {
    std::vector<uint8_t> side = TRY(tessary::base::fs::read_file(sidecar));
    if (ostrune::check_sum(sums.lines, sidecar.filename().string(), side) !=
        ostrune::SumCheck::Matches) {
      return tessary::base::fail("the hyperedges file is not verified: " + sidecar.string());
    }
    places.hyperedges_sum = sum_line(sums.lines, sidecar.filename().string());
  }
  return places;
}

// The order and width of the fields here are the format, and decode_places repeats them one by
// one. A change to either needs a new kPlacesVersion, so that files in the earlier layout are
// refused.
std::vector<uint8_t> encode_places(const NodePlaces& p) {
  Out out;
  out.raw(kMagic, sizeof kMagic);
  out.u32(kPlacesVersion);
  out.u8(p.snapshot.present ? 1 : 0);
  out.u64(p.snapshot.device);
  out.u64(p.snapshot.inode);
  out.u64(p.snapshot_size);
  out.u64(static_cast<uint64_t>(p.snapshot_mtime_ns));
  out.sum(p.snapshot_sum);
  out.sum(p.hyperedges_sum);
  out.u64(p.hyperedges_size);
  out.u64(static_cast<uint64_t>(p.hyperedges_mtime_ns));
  out.u64(p.checkpoint_lsn);
  out.u8(p.unique_keys ? 1 : 0);
  out.runs(p.node_runs);
  out.runs(p.edge_runs);
  out.u64(p.always.size());
  for (NodeId id : p.always) out.u64(id.value());
  // The checksum is computed before its own four bytes are appended, so it covers everything ahead
  // of it, magic and version included.
  out.u32(tessary::base::crc32c(out.bytes.data(), out.bytes.size()));
  return std::move(out.bytes);
}

tessary::base::Result<NodePlaces> decode_places(std::span<const uint8_t> bytes) {
  auto bad = [](const std::string& why) {
    return tessary::base::fail("places file " + why, tessary::base::ErrorKind::Corruption);
  };
  // The extra 8 bytes are the version and the trailing checksum, 4 each. This minimum of 16 also
  // keeps the size - 4 below from wrapping.
  if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return bad("is not one");
  }
  uint32_t crc = 0;
  std::memcpy(&crc, bytes.data() + bytes.size() - 4, 4);
  // Checked before any field is parsed, so damage is reported as such and not as a strange version
  // or a failed decode.
  if (tessary::base::crc32c(bytes.data(), bytes.size() - 4) != crc) {
    return bad("does not match its checksum");
  }
  In in(bytes.first(bytes.size() - 4));
  char magic[sizeof kMagic];
  // The magic was already compared; reading it again only moves the reader on to the version.
  in.raw(magic, sizeof magic);
  if (const uint32_t version = in.u32(); version != kPlacesVersion) {
    return bad("has version " + std::to_string(version));
  }
  NodePlaces p;
  p.snapshot.present = in.u8() != 0;
  p.snapshot.device = in.u64();
  p.snapshot.inode = in.u64();
  p.snapshot_size = in.u64();
  p.snapshot_mtime_ns = static_cast<int64_t>(in.u64());
  p.snapshot_sum = in.sum();
  p.hyperedges_sum = in.sum();
  p.hyperedges_size = in.u64();
  p.hyperedges_mtime_ns = static_cast<int64_t>(in.u64());
  p.checkpoint_lsn = in.u64();
  p.unique_keys = in.u8() != 0;
  p.node_runs = in.runs();
  p.edge_runs = in.runs();
  // After an earlier failure count gives 0, so nothing is allocated from a bad length.
  p.always.resize(in.count(8));
  for (NodeId& id : p.always) id = NodeId(in.u64());
  // Bytes left over are refused as well as missing ones: the fields must fill the span exactly.
  if (!in.ok() || !in.at_end()) return bad("does not decode");
  return p;
}

tessary::base::Status write_places(const fsys::path& dir, const NodePlaces& places) {
  const fsys::path path = dir / kPlacesFileName;
  return with_context(tessary::base::fs::write_file_atomic(path, encode_places(places)),
                      [&] { return "writing places file: " + path.string(); });
}

tessary::base::Result<NodePlaces> read_current_places(const fsys::path& dir) {
  const fsys::path path = dir / kPlacesFileName;
  std::vector<uint8_t> bytes = TRY(tessary::base::fs::read_file(path));
  NodePlaces p = TRY(decode_places(bytes));
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  const fsys::path snapshot = storage.snapshot_path();
  const auto [size, mtime] = size_and_mtime(snapshot);
  if (tessary::base::fs::identity_of(snapshot) != p.snapshot || size != p.snapshot_size ||
      mtime != p.snapshot_mtime_ns) {
    return tessary::base::fail("places file is stale: the snapshot changed");
  }
  const fsys::path sidecar = storage.hyperedges_path();
  // With no sidecar then or now, both sides are a pair of zeros and match.
  if (size_and_mtime(sidecar) != std::pair(p.hyperedges_size, p.hyperedges_mtime_ns)) {
    return tessary::base::fail("places file is stale: the hyperedges file changed");
  }
  const ostrune::SumsFile sums = storage.read_sums();
  // The state is tested first because an unread sums file could otherwise pass for one that merely
  // lacks a line.
  if (sums.state != ostrune::SumsFile::State::Read ||
      sum_line(sums.lines, snapshot.filename().string()) != p.snapshot_sum ||
      sum_line(sums.lines, sidecar.filename().string()) != p.hyperedges_sum) {
    return tessary::base::fail("places file is stale: the sums changed");
  }
  return p;
}

}  // namespace tessary::store
