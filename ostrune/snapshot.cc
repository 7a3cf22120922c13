#include "ostrune/snapshot.h"

#include "ostrune/fs.h"

namespace ostrune {
namespace {

Status check_version(uint32_t version) {
  if (version == kSnapshotVersion) return {};
  return fail("db version mismatch: expected " + std::to_string(kSnapshotVersion) + ", got " +
              std::to_string(version));
}

}  // namespace

Result<Storage> Storage::open(const std::filesystem::path& dir) {
  TRY(with_context(fs::create_dirs(dir), [&] { return "creating db dir: " + dir.string(); }));
  return Storage(dir);
}

Result<std::optional<DbSnapshot>> Storage::load() const {
  const auto path = snapshot_path();
  if (!fs::exists(path)) return std::optional<DbSnapshot>();
  std::vector<uint8_t> bytes =
      TRY(with_context(fs::read_file(path), [&] { return "reading db file: " + path.string(); }));
  auto decoded = TRY(with_context(decode_record<DbSnapshot>(bytes), [] {
    return std::string("deserializing db snapshot");
  }));
  TRY(check_version(decoded.value.version));
  return std::optional<DbSnapshot>(std::move(decoded.value));
}

Result<std::optional<LoadedDb>> Storage::load_db() const {
  const auto path = snapshot_path();
  if (!fs::exists(path)) return std::optional<LoadedDb>();
  std::vector<uint8_t> bytes =
      TRY(with_context(fs::read_file(path), [&] { return "reading db file: " + path.string(); }));
  // The fields of DbSnapshot in their order, the graph decoded into its tables.
  Decoder d(bytes);
  uint32_t version = 0;
  LoadedDb loaded{std::make_unique<Graph>(), HnswSnapshot{}, 0};
  if (!decode_from(d, version) || !decode_from(d, *loaded.graph) ||
      !decode_from(d, loaded.hnsw) || !decode_from(d, loaded.checkpoint_lsn)) {
    return fail(d.error().to_error().context("deserializing db snapshot"));
  }
  TRY(check_version(version));
  return std::optional<LoadedDb>(std::move(loaded));
}

Result<HyperEdgeMap> Storage::load_hyperedges() const {
  const auto path = hyperedges_path();
  if (!fs::exists(path)) return HyperEdgeMap();
  std::vector<uint8_t> bytes = TRY(with_context(fs::read_file(path), [&] {
    return "reading hyperedges file: " + path.string();
  }));
  auto decoded = TRY(with_context(decode_record<HyperEdgeMap>(bytes), [] {
    return std::string("deserializing hyperedges sidecar");
  }));
  return std::move(decoded.value);
}

Status Storage::save(const DbSnapshot& snapshot) const {
  const auto path = snapshot_path();
  return with_context(fs::write_file_atomic(path, encode_record(snapshot)),
                      [&] { return "writing db file: " + path.string(); });
}

Status Storage::save_db(const Graph& graph, const HnswSnapshot& hnsw,
                        uint64_t checkpoint_lsn) const {
  Encoder e;
  encode_into(e, kSnapshotVersion);
  encode_into(e, graph);
  encode_into(e, hnsw);
  encode_into(e, checkpoint_lsn);
  const auto path = snapshot_path();
  return with_context(fs::write_file_atomic(path, e.bytes()),
                      [&] { return "writing db file: " + path.string(); });
}

Status Storage::save_hyperedges(const HyperEdgeMap& hyperedges) const {
  const auto path = hyperedges_path();
  return with_context(fs::write_file_atomic(path, encode_record(hyperedges)),
                      [&] { return "writing hyperedges file: " + path.string(); });
}

}  // namespace ostrune
