// Decodes arbitrary bytes as the snapshot file or the hyperedge sidecar of a store directory
// and, when they decode, builds the graph and index from them as opening a store does. The
// first byte picks the file: even the snapshot, odd the sidecar.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "ostrune/damaged_files.h"
#include "ostrune/db.h"
#include "ostrune/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path& dir = tessary::fuzz::scratch_dir();
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  std::error_code ec;
  std::filesystem::remove(storage.snapshot_path(), ec);
  std::filesystem::remove(storage.hyperedges_path(), ec);
  const bool sidecar = data[0] & 1;
  tessary::fuzz::write_file(sidecar ? storage.hyperedges_path() : storage.snapshot_path(),
                            {data + 1, size - 1});
  if (sidecar) {
    (void)storage.load_hyperedges();
  } else {
    // The snapshot read into node maps and read straight into a graph accept the same files.
    auto maps = storage.load();
    auto direct = storage.load_db();
    if (maps.has_value() != direct.has_value()) __builtin_trap();
    if (maps && *maps && (*direct)->graph->node_count() != (*maps)->graph.nodes.size()) {
      __builtin_trap();
    }
  }
  (void)ostrune::Ostrune::load_state(storage, 4, 16, 200, ostrune::Distance::Cosine);
  // The salvaging readers take any bytes; a file that loads is sound to them, entry for entry.
  if (sidecar) {
    auto side = ostrune::salvage_hyperedges(storage.hyperedges_path(), {});
    auto loaded = storage.load_hyperedges();
    if (!side || (loaded && (!side->sound() || side->hyperedges.size() != loaded->size()))) {
      __builtin_trap();
    }
  } else {
    auto snap = ostrune::salvage_snapshot(storage.snapshot_path(), {});
    auto loaded = storage.load_db();
    if (!snap) __builtin_trap();
    if (loaded && *loaded &&
        (!snap->sound() || snap->nodes.size() != (*loaded)->graph->node_count())) {
      __builtin_trap();
    }
  }
  return 0;
}
