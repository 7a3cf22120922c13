// Reads arbitrary bytes as a log file, then replays whatever records it yields into an empty
// graph and index, as opening a store does. The first byte picks the form of the rest:
// even: the file's bytes as they are (mostly torn or corrupt frames); odd: a list of
// payloads, each a 2-byte little-endian length and its bytes, written as intact frames with
// correct checksums and rising LSNs, so the record decoder and the replay see arbitrary
// payloads. Then the log is opened for appending, which cuts whatever follows the intact
// prefix; one record appended after that must read back behind the prefix's records. The
// replay form of the records (what opening a store uses) must agree with the scan, and the
// salvaging reader must find the same intact prefix.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ostrune/damaged_files.h"
#include "ostrune/db.h"
#include "ostrune/graph.h"
#include "ostrune/hnsw_index.h"
#include "ostrune/wal.h"
#include "ostrune/wal_format.h"
#include "tessary-base/crc32c.h"

namespace {

std::vector<uint8_t> framed(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  uint64_t lsn = 1;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t len = data[at] | (size_t{data[at + 1]} << 8);
    at += 2;
    if (len > size - at) len = size - at;
    ostrune::FrameHeader header{static_cast<uint32_t>(len),
                                len ? tessary::base::crc32c(data + at, len) : 0, lsn++};
    uint8_t bytes[ostrune::kFrameHeaderSize];
    ostrune::encode_frame_header(header, bytes);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
    out.insert(out.end(), data + at, data + at + len);
    at += len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path path = tessary::fuzz::scratch_dir() / "ostrune.wal";
  if (data[0] & 1) {
    std::vector<uint8_t> bytes = framed(data + 1, size - 1);
    tessary::fuzz::write_file(path, bytes);
  } else {
    tessary::fuzz::write_file(path, {data + 1, size - 1});
  }
  auto scan = ostrune::Wal::scan_file(path);
  if (!scan) return 0;
  if (scan->valid_len > scan->file_len) __builtin_trap();
  // Salvage reads the same intact prefix, and perhaps more behind it.
  auto salvaged = ostrune::salvage_log(path);
  if (!salvaged || salvaged->valid_len != scan->valid_len ||
      salvaged->records_in_prefix != scan->records.size() ||
      salvaged->records.size() < scan->records.size() ||
      salvaged->bad.empty() != (scan->valid_len == scan->file_len)) {
    __builtin_trap();
  }
  ostrune::Graph graph;
  ostrune::HnswIndex hnsw(4, 16, 200, ostrune::Distance::Cosine);
  ostrune::Ostrune::replay_wal(graph, hnsw, scan->records);
  // The replay form of the same file (packed inserts) yields the same records, and a store
  // opened on it (read-only: nothing changes) applies them through the loader.
  size_t replayed = 0;
  auto replay = ostrune::Wal::read_file_replaying(
      path, [&](uint64_t, ostrune::ReplayRecord&&) { ++replayed; });
  if (!replay || replayed != scan->records.size()) __builtin_trap();
  // A read-only opening that stops at a frame running past the end waits a moment for a
  // writer to finish it; such inputs skip it to keep the fuzzer fast.
  bool runs_past_end = false;
  if (scan->valid_len < scan->file_len) {
    const std::vector<uint8_t> bytes = tessary::fuzz::read_file(path);
    runs_past_end = scan->valid_len + ostrune::kFrameHeaderSize > bytes.size() ||
                    scan->valid_len + ostrune::kFrameHeaderSize +
                            ostrune::decode_frame_header(bytes.data() + scan->valid_len).length >
                        bytes.size();
  }
  if (!runs_past_end) {
    auto opened =
        ostrune::Ostrune::open_read_only(path.parent_path(), 4, 16, 200, ostrune::Distance::Cosine);
    if (opened && opened->graph().node_count() != graph.node_count()) __builtin_trap();
    if (opened && opened->log_damage().has_value() != (scan->valid_len < scan->file_len)) {
      __builtin_trap();
    }
  }

  const size_t intact = scan->records.size();
  const std::vector<uint8_t> before = tessary::fuzz::read_file(path);
  {
    auto wal = ostrune::Wal::open(path, ostrune::SyncMode::never(), 0);
    if (!wal) return 0;
    // What the opening cut off is kept, byte for byte, in its side file.
    if (const auto& cut = (*wal)->tail_cut()) {
      const std::vector<uint8_t> kept = tessary::fuzz::read_file(cut->kept_in);
      if (!std::equal(kept.begin(), kept.end(), before.begin() + static_cast<long>(cut->valid_len),
                      before.end()) ||
          kept.size() != before.size() - cut->valid_len) {
        __builtin_trap();
      }
      std::error_code ec;
      std::filesystem::remove(cut->kept_in, ec);
    }
    const ostrune::WalEntry entry = ostrune::WalEntry::RemoveNode{ostrune::NodeId{7}};
    if (!(*wal)->append(entry)) __builtin_trap();
  }
  auto again = ostrune::Wal::scan_file(path);
  if (!again || again->records.size() != intact + 1 || again->valid_len != again->file_len) {
    __builtin_trap();
  }
  return 0;
}
