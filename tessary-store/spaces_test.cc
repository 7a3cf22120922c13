/*
 * Tests loading by writing encoded records into a temporary "spaces" folder and reading them back
 * through load_from_dir or TessaryStore::open. The fixture makes the folder and writes the files;
 * a test has to write them before it calls load, because the manager reads them only then. Results
 * are checked inside the with_* callbacks, under the lock of the part concerned.
 */
#include "tessary-store/spaces.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ostrune/record_codec.h"
#include "tessary-store/store_testing.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {
namespace {

using core::IndexSpace;
using testing::TempDir;

// A store directory whose "spaces" folder the test fills with encoded records.
class SpacesDir : public ::testing::Test {
 protected:
  // The folder has to exist before the first write, since an output stream does not create
  // directories.
  SpacesDir() { std::filesystem::create_directories(spaces()); }
  std::filesystem::path spaces() const { return dir_.path() / "spaces"; }

  // cut drops that many bytes from the end of the record to imitate a truncated file; a cut larger
  // than the record leaves an empty file.
  template <typename T>
  void write(const std::string& name, const T& record, size_t cut = 0) {
    std::vector<uint8_t> bytes = ostrune::encode_record(record);
    bytes.resize(bytes.size() - std::min(cut, bytes.size()));
    std::ofstream out(spaces() / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  void write_raw(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // a later load.
    std::ofstream(spaces() / name, std::ios::binary) << bytes;
  }
  std::unique_ptr<MultiSpaceManager> load() {
    return MultiSpaceManager::load_from_dir(dir_.path());
  }

  // next_id is passed in and not derived from the two ids, so a test can try 0 or give each file
  // its own number. The ids in the maps are those inserted into the index.
  static SpaceSnapshot space(uint64_t next_id, bool with_index) {
    SpaceSnapshot s;
    s.str_to_id = {{"doc-a", 1}, {"doc-b", 2}};
    s.id_to_str = {{1, "doc-a"}, {2, "doc-b"}};
    s.next_id = next_id;
    if (with_index) {
      ostrune::HnswIndex index(3, 16, 200, ostrune::Distance::Cosine);
      index.insert(1, {1, 0, 0});
      index.insert(2, {0, 1, 0});
      s.hnsw = index.snapshot();
    }
    return s;
  }

  // Declared last, yet ready for use in the constructor's body, which runs after all members are
  // initialised.
  TempDir dir_;
};

// Uses plain TEST because the fixture would create the very folder that has to be missing here.
TEST(Spaces, EmptyWithoutTheFolderAndInMemory) {
  TempDir dir;
  auto manager = MultiSpaceManager::load_from_dir(dir.path());
  EXPECT_EQ(manager->hnsw_space_count(), 0u);
  manager->with_patch_store([](const PatchMaxSimStore& p) { EXPECT_TRUE(p.entries.empty()); });
  manager->with_audio_store([](const AudioLandmarkStore& a) { EXPECT_EQ(a.next_id, 0u); });
  manager->with_struct_store([](const Struct3diStore& s) { EXPECT_EQ(s.next_id, 0u); });
  EXPECT_EQ(TessaryStore::memory()->spaces().hnsw_space_count(), 0u);
}

TEST_F(SpacesDir, OneSpaceLoadsWithItsIndexAndMaps) {
  write("vision_vl.hnsw", space(3, true));
  auto manager = load();
  manager->with_hnsw_spaces([](const MultiSpaceManager::SpaceMap& spaces) {
    // A failed ASSERT returns only from this lambda, which is why the lambda returns nothing; it
    // protects the at() call and the pointer use that follow.
    ASSERT_EQ(spaces.size(), 1u);
    const NamedHnsw& named = spaces.at(IndexSpace::VisionVl);
    ASSERT_TRUE(named.hnsw);
    EXPECT_EQ(named.hnsw->size(), 2u);
    EXPECT_TRUE(named.hnsw->contains(2));
    EXPECT_EQ(named.str_to_id.at("doc-b"), 2u);
    EXPECT_EQ(named.id_to_str.at(1), "doc-a");
    EXPECT_EQ(named.next_id, 3u);
  });
}

// Of the five files only audio_native and work_semantic end up as spaces. The first two names are
// not in kHnswSpaces, and the truncated one does not decode.
TEST_F(SpacesDir, WhichFilesAreReadAndHowNextIdLoads) {
  write("text_semantic.hnsw", space(5, true));  // never read
  write("doc_patch.hnsw", space(5, true));      // never read
  write("audio_native.hnsw", space(0, false));  // no index; next id 0 loads as 1
  write("struct_3d.hnsw", space(9, true), 3);   // truncated: skipped
  std::string bytes;
  // The encoded bytes are copied into a string because write has no way to append anything to a
  // record.
  for (uint8_t b : ostrune::encode_record(space(7, false))) bytes.push_back(static_cast<char>(b));
  write_raw("work_semantic.hnsw", bytes + "trailing bytes are ignored");
  auto manager = load();
  manager->with_hnsw_spaces([](const MultiSpaceManager::SpaceMap& spaces) {
    EXPECT_EQ(spaces.size(), 2u);
    ASSERT_TRUE(spaces.contains(IndexSpace::AudioNative));
    EXPECT_FALSE(spaces.at(IndexSpace::AudioNative).hnsw);
    EXPECT_EQ(spaces.at(IndexSpace::AudioNative).next_id, 1u);
    EXPECT_EQ(spaces.at(IndexSpace::AudioNative).str_to_id.size(), 2u);
    ASSERT_TRUE(spaces.contains(IndexSpace::WorkSemantic));
    EXPECT_EQ(spaces.at(IndexSpace::WorkSemantic).next_id, 7u);
  });
}

TEST_F(SpacesDir, PatchStoreAndItsCodes) {
  PatchMaxSimStore patches;
  // Stays in entries after loading but must get no codes, as checked at the end.
  patches.entries["doc"] = {{0.5f, -0.25f, 0.0f}, {1, 1}, {-1, 2, 3, 4}};
  patches.entries["empty"] = {};
  write("doc_patch.bin", patches);
  auto manager = load();
  manager->with_patch_store([](const PatchMaxSimStore& p) {
    EXPECT_EQ(p.entries.size(), 2u);
    ASSERT_TRUE(p.binary_cache.contains("doc"));
    const auto& bits = p.binary_cache.at("doc");
    ASSERT_EQ(bits.size(), 3u);
    // Every code is as wide as its own patch.
    EXPECT_EQ(bits[0], std::vector<uint64_t>{0b001});
    EXPECT_EQ(bits[1], std::vector<uint64_t>{0b11});
    EXPECT_EQ(bits[2], std::vector<uint64_t>{0b1110});
    const auto& bytes = p.int8_cache.at("doc");
    ASSERT_EQ(bytes.size(), 3u);
    // The expected bytes fit a scale on which the largest magnitude, 0.5, becomes 127: -0.25 then
    // gives -63.5, rounded to -64.
    EXPECT_EQ(bytes[0], (std::vector<int8_t>{127, -64, 0}));
    EXPECT_EQ(bytes[2].size(), 4u);  // int8 codes cover the whole patch
    EXPECT_FALSE(p.binary_cache.contains("empty"));
    EXPECT_FALSE(p.int8_cache.contains("empty"));
  });
}

// A crafted file: one wide patch, then many empty ones. Sized by the first patch, the empty
// ones' codes would take its width each (a 4 MB patch and 200,000 empty ones: 25 GB).
TEST_F(SpacesDir, OneWidePatchDoesNotWidenTheCodesOfTheOthers) {
  PatchMaxSimStore patches;
  std::vector<std::vector<float>>& doc = patches.entries["doc"];
  doc.emplace_back(size_t{1} << 16, 1.0f);
  // Adds 10,000 empty patches behind the wide one.
  doc.resize(10001);
  write("doc_patch.bin", patches);
  load()->with_patch_store([](const PatchMaxSimStore& p) {
    const auto& bits = p.binary_cache.at("doc");
    ASSERT_EQ(bits.size(), 10001u);
    // 65,536 values at 64 signs a word make 1,024 words.
    EXPECT_EQ(bits[0].size(), size_t{1} << 10);
    size_t words = 0;
    for (const auto& code : bits) words += code.size();
    // The empty patches must add nothing. At the width of the first patch, the 10,001 codes would
    // hold 10,241,024 words.
    EXPECT_EQ(words, size_t{1} << 10);
  });
}

TEST_F(SpacesDir, TruncatedPatchFileLeavesOnlyThePatchStoreEmpty) {
  PatchMaxSimStore patches;
  patches.entries["doc"] = {{1, 2, 3}};
  write("doc_patch.bin", patches, 2);
  AudioLandmarkStore audio;
  audio.str_to_id = {{"clip", 4}};
  audio.id_to_str = {{4, "clip"}};
  audio.doc_hash_counts = {{4, 2}};
  audio.next_id = 5;
  // 65535 is the largest value a uint16_t holds, so the second half of a posting is tested at its
  // upper end.
  audio.postings = {{0xdeadbeef, {{4, 17}, {4, 65535}}}};
  write("audio_landmarks.bin", audio);
  Struct3diStore structs;
  // Id 0 is an ordinary id in this store, unlike in the named spaces, where next_id starts at 1.
  structs.str_to_id = {{"1abc", 0}};
  structs.id_to_str = {{0, "1abc"}};
  structs.doc_len = {{0, 120}};
  structs.next_id = 1;
  // The same id twice: a posting list has to keep its duplicates and not load as a set.
  structs.postings = {{"dpvl", {0, 0}}};
  write("struct_3di.bin", structs);
  // This space has no index but still counts as loaded, which gives the 1 at the end of the test.
  write("vision_vl.hnsw", space(2, false));

  auto manager = load();
  manager->with_patch_store([](const PatchMaxSimStore& p) {
    EXPECT_TRUE(p.entries.empty());
    EXPECT_TRUE(p.binary_cache.empty());
  });
  manager->with_audio_store([](const AudioLandmarkStore& a) {
    EXPECT_EQ(a.next_id, 5u);
    EXPECT_EQ(a.postings.at(0xdeadbeef),
              (std::vector<std::pair<uint32_t, uint16_t>>{{4, 17}, {4, 65535}}));
    EXPECT_EQ(a.doc_hash_counts.at(4), 2u);
  });
  manager->with_struct_store([](const Struct3diStore& s) {
    EXPECT_EQ(s.doc_len.at(0), 120u);
    EXPECT_EQ(s.postings.at("dpvl"), (std::vector<uint32_t>{0, 0}));
  });
  EXPECT_EQ(manager->hnsw_space_count(), 1u);
}

// Three kinds of unusable input: bytes that are no record, a directory under the name of a file,
// and an empty file. Each must leave its part empty without an error.
TEST_F(SpacesDir, GarbageAndDirectoriesAreIgnored) {
  write_raw("audio_landmarks.bin", "\xff\xff\xff");
  std::filesystem::create_directories(spaces() / "struct_3di.bin");
  write_raw("vision_vl.hnsw", "");
  auto manager = load();
  EXPECT_EQ(manager->hnsw_space_count(), 0u);
  manager->with_audio_store([](const AudioLandmarkStore& a) { EXPECT_TRUE(a.str_to_id.empty()); });
  manager->with_struct_store([](const Struct3diStore& s) { EXPECT_TRUE(s.postings.empty()); });
}

TEST_F(SpacesDir, TheStoreLoadsItsSpacesOnOpen) {
  write("vision_vl.hnsw", space(2, true));
  auto store = TessaryStore::open(dir_.path());
  // Has to come before the dereference below, because a failed open holds an error and no store.
  ASSERT_TRUE(store) << store.error().to_string();
  EXPECT_EQ((*store)->spaces().hnsw_space_count(), 1u);
}

}  // namespace
}  // namespace tessary::store
