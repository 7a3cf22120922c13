#pragma once
// The vector data of embedding spaces other than the database's own node index, loaded from
// the files of a store directory's "spaces" folder: one named HNSW index per space
// (vision_vl, audio_native, struct_3d, work_semantic), a multi-vector store of document
// patches with derived binary and int8 codes, an audio landmark store and a structure-string
// store. Loading never fails: whatever is missing or does not decode stays empty.
//
// Each file is exactly one record of the database's binary record encoding; bytes after the
// record are ignored. Thread safety: the four parts each sit behind their own mutex; the
// with_* accessors run a callback under that part's lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrune/hnsw_index.h"
#include "tessary-core/media.h"

namespace tessary::store {

// The file record of one named space.
struct SpaceSnapshot {
  std::optional<ostrune::HnswSnapshot> hnsw;
  std::unordered_map<std::string, uint64_t> str_to_id;
  std::unordered_map<uint64_t, std::string> id_to_str;
  uint64_t next_id = 0;

  static constexpr auto record_fields() {
    return std::tuple(&SpaceSnapshot::hnsw, &SpaceSnapshot::str_to_id, &SpaceSnapshot::id_to_str,
                      &SpaceSnapshot::next_id);
  }
};

// One loaded space: its index (absent when the file holds none) and its id mapping.
struct NamedHnsw {
  std::unique_ptr<ostrune::HnswIndex> hnsw;
  std::unordered_map<std::string, uint64_t> str_to_id;
  std::unordered_map<uint64_t, std::string> id_to_str;
  uint64_t next_id = 1;  // at least 1 once loaded
};

// Several patch vectors per document, with sign codes and int8 codes derived from them.
struct PatchMaxSimStore {
  std::unordered_map<std::string, std::vector<std::vector<float>>> entries;
  std::unordered_map<std::string, std::vector<std::vector<uint64_t>>> binary_cache;
  std::unordered_map<std::string, std::vector<std::vector<int8_t>>> int8_cache;

  // Recomputes both caches from `entries`: per document with at least one patch, one code of
  // each kind per patch, each as wide as its patch.
  void rebuild_quantized_cache();

  // Only `entries` is persisted.
  static constexpr auto record_fields() { return std::tuple(&PatchMaxSimStore::entries); }
};

struct AudioLandmarkStore {
  std::unordered_map<std::string, uint32_t> str_to_id;
  std::unordered_map<uint32_t, std::string> id_to_str;
  std::unordered_map<uint32_t, uint64_t> doc_hash_counts;
  uint32_t next_id = 0;
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint16_t>>> postings;

  static constexpr auto record_fields() {
    return std::tuple(&AudioLandmarkStore::str_to_id, &AudioLandmarkStore::id_to_str,
                      &AudioLandmarkStore::doc_hash_counts, &AudioLandmarkStore::next_id,
                      &AudioLandmarkStore::postings);
  }
};

struct Struct3diStore {
  std::unordered_map<std::string, uint32_t> str_to_id;
  std::unordered_map<uint32_t, std::string> id_to_str;
  std::unordered_map<uint32_t, uint64_t> doc_len;
  uint32_t next_id = 0;
  std::unordered_map<std::string, std::vector<uint32_t>> postings;

  static constexpr auto record_fields() {
    return std::tuple(&Struct3diStore::str_to_id, &Struct3diStore::id_to_str,
                      &Struct3diStore::doc_len, &Struct3diStore::next_id,
                      &Struct3diStore::postings);
  }
};

class MultiSpaceManager {
 public:
  using SpaceMap = std::map<core::IndexSpace, NamedHnsw>;

  // The spaces that read a ".hnsw" file, in loading order.
  static constexpr core::IndexSpace kHnswSpaces[] = {
      core::IndexSpace::VisionVl, core::IndexSpace::AudioNative, core::IndexSpace::Struct3d,
      core::IndexSpace::WorkSemantic};

  MultiSpaceManager() = default;  // empty: no spaces, empty stores
  MultiSpaceManager(const MultiSpaceManager&) = delete;
  MultiSpaceManager& operator=(const MultiSpaceManager&) = delete;

  // Loads `store_dir`/spaces. Never fails.
  static std::unique_ptr<MultiSpaceManager> load_from_dir(const std::filesystem::path& store_dir);

  template <typename F>
  decltype(auto) with_hnsw_spaces(F&& f) const {
    std::lock_guard lock(hnsw_mutex_);
    return f(hnsw_spaces_);
  }
  template <typename F>
  decltype(auto) with_patch_store(F&& f) const {
    std::lock_guard lock(patch_mutex_);
    return f(patch_store_);
  }
  template <typename F>
  decltype(auto) with_audio_store(F&& f) const {
    std::lock_guard lock(audio_mutex_);
    return f(audio_store_);
  }
  template <typename F>
  decltype(auto) with_struct_store(F&& f) const {
    std::lock_guard lock(struct_mutex_);
    return f(struct_store_);
  }

  size_t hnsw_space_count() const {
    return with_hnsw_spaces([](const SpaceMap& m) { return m.size(); });
  }

 private:
  mutable std::mutex hnsw_mutex_;
  SpaceMap hnsw_spaces_;
  mutable std::mutex patch_mutex_;
  PatchMaxSimStore patch_store_;
  mutable std::mutex audio_mutex_;
  AudioLandmarkStore audio_store_;
  mutable std::mutex struct_mutex_;
  Struct3diStore struct_store_;
};

}  // namespace tessary::store
