// Loads arbitrary bytes as one of the files of a store's "spaces" folder (the first byte
// picks which) and then touches what was loaded the way searches do.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tessary-store/spaces.h"

namespace {

const char* const kFiles[] = {"vision_vl.hnsw",     "audio_native.hnsw", "struct_3d.hnsw",
                              "work_semantic.hnsw", "doc_patch.bin",     "audio_landmarks.bin",
                              "struct_3di.bin"};
constexpr size_t kFileCount = sizeof kFiles / sizeof kFiles[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path store = tessary::fuzz::scratch_dir();
  const std::filesystem::path spaces = store / "spaces";
  std::error_code ec;
  std::filesystem::remove_all(spaces, ec);
  std::filesystem::create_directories(spaces);
  tessary::fuzz::write_file(spaces / kFiles[data[0] % kFileCount], {data + 1, size - 1});
  auto manager = tessary::store::MultiSpaceManager::load_from_dir(store);
  manager->with_hnsw_spaces([](const tessary::store::MultiSpaceManager::SpaceMap& map) {
    for (const auto& [space, named] : map) {
      if (!named.hnsw || named.hnsw->dim() > 4096) continue;
      std::vector<float> query(named.hnsw->dim(), 0.5f);
      (void)named.hnsw->search(query, 3, 16);
    }
  });
  return 0;
}
