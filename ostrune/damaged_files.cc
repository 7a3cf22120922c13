#include "ostrune/damaged_files.h"

#include <fcntl.h>

#include <cmath>
#include <span>

#include "ostrune/base_names.h"
#include "ostrune/wal_entry.h"
#include "ostrune/wal_format.h"
#include "ostrune/wal_reader.h"
#include "tessary-base/fs.h"

namespace ostrune {
namespace {

// Frames behind damage must carry an LSN in this range above the last one taken (or below
// it, when none was taken yet): random bytes almost never do, which keeps the search from
// checksumming long stretches of garbage.
constexpr uint64_t kLsnWindow = uint64_t{1} << 40;

// Labels and property keys of entries found by searching are short printable texts, as every
// label this system writes is; random bytes that happen to decode rarely are.
constexpr size_t kMaxSearchedLabel = 128;

bool plausible_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxSearchedLabel) return false;
  for (char c : label) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool plausible_props(const Props& props) {
  for (const auto& [key, value] : props.map()) {
    if (!plausible_label(key)) return false;
  }
  return true;
}

// The frame at `pos`, when it is whole, matches its checksum and decodes.
std::optional<std::pair<FrameHeader, WalEntry>> frame_at(std::span<const uint8_t> bytes,
                                                         uint64_t pos) {
  std::optional<FrameView> frame = intact_frame_at(bytes, pos);
  if (!frame) return std::nullopt;
  WalEntry entry;
  if (!try_decode_wal_entry(frame->payload, entry)) return std::nullopt;
  return std::pair(frame->header, std::move(entry));
}

// Whether a map entry's key must equal its record's id: always for an entry found by
// searching (random bytes rarely manage it), while entries read in sequence are keyed by
// their key as the opening keys them.
enum class KeyCheck { KeyIsId, AnyKey };

// One map entry (key, then the record) at `pos`, when it decodes; the record's id is set to
// the key.
template <class T>
std::optional<std::pair<T, size_t>> entry_at(std::span<const uint8_t> bytes, size_t pos,
                                             KeyCheck check) {
  Decoder d(bytes.subspan(pos));
  decltype(T::id) key;
  T value;
  if (!decode_from(d, key) || !decode_from(d, value)) return std::nullopt;
  if (check == KeyCheck::KeyIsId && key != value.id) return std::nullopt;
  value.id = key;
  return std::pair(std::move(value), d.consumed());
}

bool plausible(const Node& n) {
  return n.id.value() != 0 && plausible_label(n.label) && plausible_props(n.props);
}
bool plausible(const Edge& e) {
  return e.id.value() != 0 && e.from.value() != 0 && e.to.value() != 0 &&
         plausible_label(e.label) && plausible_props(e.props) && std::isfinite(e.weight);
}

// From `pos` on, every node and edge entry that can be found, for a record that stopped
// decoding there: at each byte a node entry is tried, then an edge entry.
void search_entries(std::span<const uint8_t> bytes, size_t pos, SalvagedSnapshot& out) {
  while (pos < bytes.size()) {
    if (auto node = entry_at<Node>(bytes, pos, KeyCheck::KeyIsId); node && plausible(node->first)) {
      out.nodes.insert_or_assign(node->first.id, std::move(node->first));
      pos += node->second;
      continue;
    }
    if (auto edge = entry_at<Edge>(bytes, pos, KeyCheck::KeyIsId); edge && plausible(edge->first)) {
      out.edges.insert_or_assign(edge->first.id, std::move(edge->first));
      pos += edge->second;
      continue;
    }
    ++pos;
  }
}

// The offset of the first intact frame at or after `from` whose LSN follows on from
// `last_lsn`; the end of `bytes` when there is none.
uint64_t next_frame(std::span<const uint8_t> bytes, uint64_t from,
                    std::optional<uint64_t> last_lsn) {
  for (uint64_t next = from; next + kFrameHeaderSize <= bytes.size(); ++next) {
    uint64_t lsn = load_le64(bytes.data() + next + 8);
    bool follows =
        last_lsn ? lsn > *last_lsn && lsn - *last_lsn <= kLsnWindow : lsn > 0 && lsn <= kLsnWindow;
    if (follows && frame_at(bytes, next)) return next;
  }
  return bytes.size();
}

}  // namespace

Result<bool> intact_frame_behind(const std::filesystem::path& path, uint64_t from,
                                 uint64_t last_lsn) {
  auto context = [&] { return "reading WAL: " + path.string(); };
  fs::File file = TRY(with_context(fs::File::open(path, O_RDONLY), context));
  const uint64_t size = TRY(with_context(file.size(), context));
  if (size <= from + 1) return false;
  std::vector<uint8_t> tail(static_cast<size_t>(size - from - 1));
  size_t got = 0;
  while (got < tail.size()) {
    const size_t n = TRY(
        with_context(file.read_at(tail.data() + got, tail.size() - got, from + 1 + got), context));
    if (n == 0) break;
    got += n;
  }
  tail.resize(got);
  std::optional<uint64_t> after;
  if (last_lsn != 0) after = last_lsn;
  return next_frame(tail, 0, after) < tail.size();
}

Result<SalvagedLog> salvage_log(const std::filesystem::path& path) {
  SalvagedLog out;
  if (!fs::exists(path)) return out;
  out.present = true;
  std::vector<uint8_t> bytes =
      TRY(with_context(fs::read_file(path), [&] { return "reading WAL: " + path.string(); }));
  out.file_len = bytes.size();
  uint64_t pos = 0;
  std::optional<uint64_t> last_lsn;
  bool in_prefix = true;
  while (pos < bytes.size()) {
    if (auto frame = frame_at(bytes, pos)) {
      out.records.emplace_back(frame->first.lsn, std::move(frame->second));
      if (in_prefix) ++out.records_in_prefix;
      last_lsn = frame->first.lsn;
      pos += kFrameHeaderSize + frame->first.length;
      continue;
    }
    if (in_prefix) out.valid_len = pos;
    in_prefix = false;
    const uint64_t next = next_frame(bytes, pos + 1, last_lsn);
    out.bad.emplace_back(pos, next);
    pos = next;
  }
  if (in_prefix) out.valid_len = bytes.size();
  return out;
}

Result<SalvagedSnapshot> salvage_snapshot(const std::filesystem::path& path,
                                          const std::vector<FileSum>& sums) {
  SalvagedSnapshot out;
  if (!fs::exists(path)) return out;
  out.present = true;
  std::vector<uint8_t> bytes =
      TRY(with_context(fs::read_file(path), [&] { return "reading db file: " + path.string(); }));
  out.file_len = bytes.size();
  out.sum = check_sum(sums, path.filename().string(), bytes);
  std::span<const uint8_t> all(bytes);

  size_t pos = 0;
  auto failed_at = [&](size_t at, const std::string& problem) {
    out.damaged_at = at;
    out.problem = problem;
    search_entries(all, at + 1, out);
    return std::move(out);
  };
  {
    Decoder d(all);
    uint32_t version = 0;
    uint64_t count = 0;
    if (!decode_from(d, version)) return failed_at(0, d.error().message());
    if (version != kSnapshotVersion) {
      out.problem = "db version mismatch: expected " + std::to_string(kSnapshotVersion) + ", got " +
                    std::to_string(version);
      out.damaged_at = 0;
    }
    if (!d.get_count(count)) return failed_at(d.error().offset, d.error().message());
    out.declared_nodes = count;
    pos = d.consumed();
  }
  for (uint64_t i = 0; i < *out.declared_nodes; ++i) {
    auto node = entry_at<Node>(all, pos, KeyCheck::AnyKey);
    if (!node) return failed_at(pos, "node entry " + std::to_string(i) + " does not decode");
    out.nodes.insert_or_assign(node->first.id, std::move(node->first));
    pos += node->second;
  }
  {
    Decoder d(all.subspan(pos));
    uint64_t count = 0;
    if (!d.get_count(count)) return failed_at(pos, d.error().message());
    out.declared_edges = count;
    pos += d.consumed();
  }
  for (uint64_t i = 0; i < *out.declared_edges; ++i) {
    auto edge = entry_at<Edge>(all, pos, KeyCheck::AnyKey);
    if (!edge) return failed_at(pos, "edge entry " + std::to_string(i) + " does not decode");
    out.edges.insert_or_assign(edge->first.id, std::move(edge->first));
    pos += edge->second;
  }
  Decoder d(all.subspan(pos));
  HnswSnapshot hnsw;
  uint64_t checkpoint = 0;
  if (!decode_from(d, hnsw) || !decode_from(d, checkpoint)) {
    // Past the nodes and edges nothing more can be recovered; the damage is still damage.
    out.damaged_at = pos + d.error().offset;
    out.problem = "the vector index does not decode: " + d.error().message();
    return out;
  }
  out.checkpoint_lsn = checkpoint;
  out.whole = true;
  // Sums of another checkpoint describe another file.
  out.sum = check_sum(sums, path.filename().string(), bytes, checkpoint);
  return out;
}

Result<SalvagedHyperedges> salvage_hyperedges(const std::filesystem::path& path,
                                              const std::vector<FileSum>& sums) {
  SalvagedHyperedges out;
  if (!fs::exists(path)) return out;
  out.present = true;
  std::vector<uint8_t> bytes = TRY(with_context(
      fs::read_file(path), [&] { return "reading hyperedges file: " + path.string(); }));
  out.file_len = bytes.size();
  out.sum = check_sum(sums, path.filename().string(), bytes);
  auto decoded = try_decode_record<HyperEdgeMap>(bytes);
  if (!decoded) {
    out.damaged_at = decoded.error().offset;
    out.problem = decoded.error().message();
    return out;
  }
  out.hyperedges = std::move(decoded->value);
  return out;
}

}  // namespace ostrune
