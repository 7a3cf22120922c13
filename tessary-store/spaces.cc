/*
 * Reads the files of a store's "spaces" folder into a new MultiSpaceManager, each on its own, so
 * that a bad file costs only its own part. load_record does the reading and decoding; a named
 * space is then turned from its file record into a live index, while the other three stores are
 * moved in as decoded. The codes of the patch store are not in its file and are computed before
 * the store is put in place.
 */
#include "tessary-store/spaces.h"

#include <system_error>

#include "ostrune/quantization.h"
#include "ostrune/record_codec.h"
#include "tessary-base/fs.h"

namespace tessary::store {
namespace {

// One record from the start of the file, or nothing when it cannot be read or decoded.
template <typename T>
std::optional<T> load_record(const std::filesystem::path& path) {
  tessary::base::Result<std::vector<uint8_t>> bytes = tessary::base::fs::read_file(path);
  if (!bytes) return std::nullopt;
  auto decoded = ostrune::try_decode_record<T>(*bytes);
  if (!decoded) return std::nullopt;
  return std::move(decoded->value);
}

}  // namespace

void PatchMaxSimStore::rebuild_quantized_cache() {
  // Both caches must start empty, because emplace below keeps an existing entry and would leave
  // old codes in place.
  binary_cache.clear();
  int8_cache.clear();
  for (const auto& [doc, patches] : entries) {
    // A document without patches gets no cache entry, so a reader must not expect every key of
    // entries in the caches.
    if (patches.empty()) continue;
    std::vector<std::vector<uint64_t>> bits;
    std::vector<std::vector<int8_t>> bytes;
    bits.reserve(patches.size());
    bytes.reserve(patches.size());
    for (const std::vector<float>& patch : patches) {
      // Each code as wide as its own patch: a file's one wide patch must not make every
      // other patch of the document take its width.
      bits.push_back(ostrune::BinaryQuantizer::sign(patch.size()).encode(patch));
      bytes.push_back(ostrune::BinaryQuantizer::encode_int8_unit(patch));
    }
    binary_cache.emplace(doc, std::move(bits));
    int8_cache.emplace(doc, std::move(bytes));
  }
}

std::unique_ptr<MultiSpaceManager> MultiSpaceManager::load_from_dir(
    const std::filesystem::path& store_dir) {
  auto manager = std::make_unique<MultiSpaceManager>();
  const std::filesystem::path dir = store_dir / "spaces";
  std::error_code ec;
  // With the error code this call does not throw; a folder that cannot be examined counts as
  // absent and gives the empty manager.
  if (!std::filesystem::is_directory(dir, ec)) return manager;

  {
    // Nothing else can reach the manager yet, so the lock never waits; it keeps the rule that a
    // part is touched only under its own mutex.
    std::lock_guard lock(manager->hnsw_mutex_);
    for (core::IndexSpace space : kHnswSpaces) {
      std::filesystem::path file = dir / (std::string(core::index_space_name(space)) + ".hnsw");
      std::optional<SpaceSnapshot> snap = load_record<SpaceSnapshot>(file);
      if (!snap) continue;
      NamedHnsw named;
      // A record without an index still makes an entry with its id maps, so readers have to test
      // hnsw for null. A file that fails to load makes no entry.
      if (snap->hnsw) {
        named.hnsw = std::make_unique<ostrune::HnswIndex>(
            ostrune::HnswIndex::from_snapshot(std::move(*snap->hnsw)));
      }
      named.str_to_id = std::move(snap->str_to_id);
      named.id_to_str = std::move(snap->id_to_str);
      // Raises a stored 0 to 1. The audio and structure stores below keep a next_id of 0.
      named.next_id = snap->next_id == 0 ? 1 : snap->next_id;
      manager->hnsw_spaces_.insert_or_assign(space, std::move(named));
    }
  }

  if (auto patches = load_record<PatchMaxSimStore>(dir / "doc_patch.bin")) {
    patches->rebuild_quantized_cache();
    std::lock_guard lock(manager->patch_mutex_);
    manager->patch_store_ = std::move(*patches);
  }
  if (auto audio = load_record<AudioLandmarkStore>(dir / "audio_landmarks.bin")) {
    std::lock_guard lock(manager->audio_mutex_);
    manager->audio_store_ = std::move(*audio);
  }
  if (auto structs = load_record<Struct3diStore>(dir / "struct_3di.bin")) {
    std::lock_guard lock(manager->struct_mutex_);
    manager->struct_store_ = std::move(*structs);
  }
  return manager;
}

}  // namespace tessary::store
