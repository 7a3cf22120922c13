// Writes the binary seed inputs of the fuzz targets with the system's own encoders: the log,
// snapshot and sidecar of a small store made through the store's own write path, and one
// file of each kind of the "spaces" folder. Usage: make_seeds <corpus dir>. The text seeds
// are kept as plain files in the corpus and not made here.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ostrune/hnsw_index.h"
#include "ostrune/record_codec.h"
#include "ostrune/snapshot.h"
#include "tessary-import/jsonl_ingest.h"
#include "tessary-store/spaces.h"
#include "tessary-store/tessary_store.h"

namespace fs = std::filesystem;
using namespace tessary::store;
using namespace tessary::import;

namespace {

// A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Puts the `first` byte ahead of the content, so a seed is one byte longer than what it wraps.
// Callers give different kinds in one folder different values, such as 0 for the snapshot and 1
// for the hyperedges.
void write(const fs::path& p, uint8_t first, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.put(static_cast<char>(first));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The media line comes first because the idea line refers to it by the id "m:1".
const char* kLines =
    R"({"type":"media","id":"m:1","platform":"debian","url":"https://x.org/a","kind":"video","title":"A"})"
    "\n"
    R"({"type":"idea","media_id":"m:1","statement":"Zstd compresses fast","quote":"fast","t_start":12.5,"entities":["Zstd"]})"
    "\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds <corpus dir>\n";
    return 2;
  }
  const fs::path corpus = argv[1];
  const fs::path store_dir = fs::temp_directory_path() / "tessary-make-seeds";
  // An earlier run that returned early leaves its store behind; without this, the new log would
  // continue the old one.
  fs::remove_all(store_dir);
  {
    auto store = TessaryStore::open(store_dir, 4);
    if (!store) {
      std::cerr << store.error().to_string() << "\n";
      return 1;
    }
    std::istringstream in(kLines);
    if (!ingest_jsonl(**store, in)) return 1;
    // Read before the embedding and the checkpoint, so this seed holds the log as the ingest alone
    // left it.
    const std::vector<uint8_t> wal = read(store_dir / "ostrune.wal");
    write(corpus / "wal_scan" / "store-log", 0, wal);
    (void)(*store)->db().set_embedding(ostrune::NodeId(1), {1, 0, 0, 0});
    if (!(*store)->db().checkpoint()) return 1;
  }
  // Both files are read only after a successful checkpoint and after the block above has closed
  // the store.
  write(corpus / "snapshot" / "snapshot", 0, read(store_dir / "ostrune.bin"));
  write(corpus / "snapshot" / "hyperedges", 1, read(store_dir / "ostrune.hyperedges"));
  // Intact frames of the log's own payloads (skipping each 16-byte header).
  {
    // Starts again from an empty directory, since the first store has already been given an
    // embedding and checkpointed.
    fs::remove_all(store_dir);
    auto store = TessaryStore::open(store_dir, 4);
    std::istringstream in(kLines);
    if (!store || !ingest_jsonl(**store, in)) return 1;
    const std::vector<uint8_t> wal = read(store_dir / "ostrune.wal");
    std::vector<uint8_t> payloads;
    for (size_t at = 0; at + 16 <= wal.size();) {
      // The frame length is the header's first four bytes, lowest first: 2c 01 00 00 gives 0x012c,
      // or 300.
      const size_t len =
          wal[at] | (wal[at + 1] << 8) | (wal[at + 2] << 16) | (size_t{wal[at + 3]} << 24);
      // A longer payload would not fit the two-byte prefix written below, and a frame running past
      // the end is incomplete; either one ends the walk, keeping the payloads gathered so far.
      if (len > 0xffff || at + 16 + len > wal.size()) break;
      // Each payload gets its own length in two bytes, low byte first, in place of the 16-byte
      // header: 300 becomes 2c 01.
      payloads.push_back(static_cast<uint8_t>(len));
      payloads.push_back(static_cast<uint8_t>(len >> 8));
      payloads.insert(payloads.end(), wal.begin() + at + 16, wal.begin() + at + 16 + len);
      // Steps over header and payload: a 300-byte payload at offset 0 puts the next frame at 316.
      at += 16 + len;
    }
    write(corpus / "wal_scan" / "payloads", 1, payloads);
  }
  fs::remove_all(store_dir);

  SpaceSnapshot space;
  space.str_to_id = {{"doc-a", 1}, {"doc-b", 2}};
  space.id_to_str = {{1, "doc-a"}, {2, "doc-b"}};
  // One above the highest id in the two maps, which mirror each other.
  space.next_id = 3;
  ostrune::HnswIndex index(3, 4, 16, ostrune::Distance::Cosine);
  index.insert(1, {1, 0, 0});
  index.insert(2, {0, 1, 0});
  index.insert(3, {0, 0.5f, 1});
  space.hnsw = index.snapshot();
  write(corpus / "spaces" / "vision_vl", 0, ostrune::encode_record(space));
  PatchMaxSimStore patches;
  patches.entries["doc-a"] = {{0.5f, -1, 2}, {1, 1, -1}};
  write(corpus / "spaces" / "doc_patch", 4, ostrune::encode_record(patches));
  AudioLandmarkStore audio;
  audio.str_to_id = {{"a", 0}};
  audio.id_to_str = {{0, "a"}};
  audio.doc_hash_counts = {{0, 2}};
  audio.next_id = 1;
  // The two entries under 77 both belong to document 0, matching its count of 2 above.
  audio.postings = {{77, {{0, 3}, {0, 9}}}};
  write(corpus / "spaces" / "audio_landmarks", 5, ostrune::encode_record(audio));
  Struct3diStore structs;
  structs.str_to_id = {{"s", 0}};
  structs.id_to_str = {{0, "s"}};
  structs.doc_len = {{0, 4}};
  structs.next_id = 1;
  structs.postings = {{"acdq", {0}}};
  write(corpus / "spaces" / "struct_3di", 6, ostrune::encode_record(structs));
  return 0;
}
