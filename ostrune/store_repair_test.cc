#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/db.h"
#include "ostrune/store_check.h"
#include "ostrune/store_salvage.h"
#include "ostrune/wal_format.h"
#include "tessary-base/file_testing.h"

namespace ostrune {
namespace {

using tessary::base::testing_support::read_bytes;
using tessary::base::testing_support::TempDir;
using tessary::base::testing_support::write_bytes;

constexpr size_t kDim = 4;

// Both values depend on k, so a recovered node with changed or swapped contents does not compare
// equal. The text also gives a test a string to search for in the snapshot's bytes.
Props props_of(int k) {
  return Props().insert("i", k).insert("text", "node-" + std::to_string(k));
}

// Start offsets of the frames of a log file.
std::vector<size_t> frame_starts(const std::vector<uint8_t>& bytes) {
  // Steps from header to header by the stored lengths, from byte 0, and checks no frame contents.
  // Call it on the bytes before damaging them, since a wrong length would shift the later offsets.
  std::vector<size_t> starts;
  for (size_t pos = 0; pos + kFrameHeaderSize <= bytes.size();) {
    starts.push_back(pos);
    pos += kFrameHeaderSize + decode_frame_header(bytes.data() + pos).length;
  }
  return starts;
}

class StoreRepairTest : public ::testing::Test {
 protected:
  std::filesystem::path store() const { return dir_ / "store"; }
  std::filesystem::path out() const { return dir_ / "out"; }

  Ostrune Open(const std::filesystem::path& at) {
    auto db = Ostrune::open_with_sync(at, kDim, 16, 200, Distance::Cosine, SyncMode::never());
    EXPECT_TRUE(db) << db.error().debug_string();
    // A failed open is already recorded by the EXPECT above; the in-memory database lets the test
    // go on without touching a missing value.
    return db ? std::move(*db) : Ostrune::memory(kDim, Distance::Cosine);
  }
  // Nodes 1..n, each linked to the one before, with a checkpoint after `compact_after` nodes.
  void Build(int n, int compact_after = 0) {
    // Writes 2n - 1 log records: node 1 has LSN 1, and each later node k has LSN 2k - 2 with its
    // edge at 2k - 1. A `compact_after` of 0 matches no k, so no checkpoint is made. `db` is
    // destroyed on return, which leaves the files without a writer.
    Ostrune db = Open(store());
    for (int k = 1; k <= n; ++k) {
      db.insert_node("n", props_of(k)).value();
      if (k > 1) db.insert_weighted_edge(NodeId(k), NodeId(k - 1), "prev", {}, 1.0).value();
      if (k == compact_after) ASSERT_TRUE(db.checkpoint());
    }
  }
  std::vector<FileReport> Check() {
    auto reports = check_database_files(store());
    EXPECT_TRUE(reports) << reports.error().debug_string();
    return reports.value_or(std::vector<FileReport>());
  }
  // The pointer refers into `reports`, so keep that vector in a variable while using it. Null
  // means that the file got no report.
  static const FileReport* Find(const std::vector<FileReport>& reports, const std::string& name) {
    auto it = std::find_if(reports.begin(), reports.end(),
                           [&](const FileReport& r) { return r.name == name; });
    return it == reports.end() ? nullptr : &*it;
  }
  SalvageReport Salvage() {
    auto report = salvage_database(store(), out());
    EXPECT_TRUE(report) << report.error().debug_string();
    return report.value_or(SalvageReport{});
  }
  // The salvaged store's nodes that carry their original properties, and its edge count.
  std::pair<std::vector<int>, size_t> Salvaged(int n) {
    std::vector<int> kept;
    Ostrune db = Open(out());
    EXPECT_FALSE(db.log_damage());
    for (int k = 1; k <= n; ++k) {
      auto node = db.get_node(NodeId(k));
      // The whole property set must match, so a node that came back with altered values counts as
      // missing.
      if (node && node->props == props_of(k)) kept.push_back(k);
    }
    return {kept, db.graph().edge_count()};
  }
  static std::vector<int> all_but(int n, std::vector<int> missing) {
    std::vector<int> out;
    for (int k = 1; k <= n; ++k) {
      if (std::find(missing.begin(), missing.end(), k) == missing.end()) out.push_back(k);
    }
    return out;
  }

  TempDir dir_;
};

TEST_F(StoreRepairTest, SoundStoreChecksSound) {
  Build(6, 3);
  auto reports = Check();
  for (const auto& r : reports) EXPECT_TRUE(r.sound()) << r.name << ": " << r.problem;
  ASSERT_TRUE(Find(reports, "ostrune.bin"));
  // Three nodes and two edges make five records, so the checkpoint is at LSN 5. The live log goes
  // on with 6 to 11, for nodes 4 to 6 and their edges, and the previous log keeps 1 to 5.
  EXPECT_EQ(Find(reports, "ostrune.bin")->counts, "3 nodes, 2 edges, checkpoint LSN 5");
  EXPECT_EQ(Find(reports, "ostrune.wal")->counts, "6 intact frames, LSN 6 to 11");
  EXPECT_EQ(Find(reports, "ostrune.wal.prev")->counts, "5 intact frames, LSN 1 to 5");
  EXPECT_EQ(Find(reports, "ostrune.sums")->counts, "1 checksum");

  SalvageReport report = Salvage();
  EXPECT_TRUE(report.lost.empty());
  EXPECT_EQ(Salvaged(6), std::make_pair(all_but(6, {}), size_t{5}));
  EXPECT_FALSE(salvage_database(store(), out())) << "the destination is no longer empty";
}

// One flipped byte in a middle frame: the opening reads up to it, check finds the frames
// behind it, and salvage keeps every one of them.
TEST_F(StoreRepairTest, LogDamageInTheMiddle) {
  Build(8);
  auto bytes = read_bytes(store() / "ostrune.wal");
  auto starts = frame_starts(bytes);
  ASSERT_EQ(starts.size(), 15u);  // node 1, then a node and an edge for each of 2..8
  // Index 5 is LSN 6, which is node 4. The flipped byte lies past the header, so the frame's
  // stored length stays intact and the damage covers exactly this frame.
  bytes[starts[5] + kFrameHeaderSize + 3] ^= 0x20;  // node 4's record
  write_bytes(store() / "ostrune.wal", bytes);

  auto reports = Check();
  const FileReport* log = Find(reports, "ostrune.wal");
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->sound());
  EXPECT_EQ(log->damaged_at, starts[5]);
  EXPECT_EQ(log->counts, "14 intact frames, LSN 1 to 15");
  // Five frames precede the damage and 14 are intact, which leaves 9 behind it. The LSN range
  // still reads 1 to 15 because the first and last frames survive.
  EXPECT_NE(log->problem.find("9 intact frames lie behind the damage"), std::string::npos)
      << log->problem;

  SalvageReport report = Salvage();
  ASSERT_EQ(report.lost.size(), 2u);
  EXPECT_EQ(report.lost[0],
            "ostrune.wal: bytes " + std::to_string(starts[5]) + " to " + std::to_string(starts[6]) +
                " (" + std::to_string(starts[6] - starts[5]) + " bytes) hold no intact frame");
  // Losing node 4 takes the edges 4 to 3 and 5 to 4 with it, so 5 of the 7 edges remain.
  EXPECT_EQ(report.lost[1], "2 edges whose end nodes were lost");
  EXPECT_EQ(Salvaged(8), std::make_pair(all_but(8, {4}), size_t{5}));
  EXPECT_EQ(read_bytes(store() / "ostrune.wal"), bytes) << "the source is only read";
}

// A changed value in the snapshot: the previous generation and the logs after it carry the
// whole store, so salvage rebuilds it exactly.
TEST_F(StoreRepairTest, SnapshotDamageWithThePreviousGeneration) {
  {
    // Leaves nodes 1 to 3 in the previous snapshot, 4 and 5 in the previous log and 6 in the live
    // log. Together these cover all the nodes without the live snapshot.
    Ostrune db = Open(store());
    for (int k = 1; k <= 3; ++k) db.insert_node("n", props_of(k)).value();
    ASSERT_TRUE(db.checkpoint());
    for (int k = 4; k <= 5; ++k) db.insert_node("n", props_of(k)).value();
    ASSERT_TRUE(db.checkpoint());
    db.insert_node("n", props_of(6)).value();
  }
  auto bytes = read_bytes(store() / "ostrune.bin");
  const std::string text = "node-5";
  auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  ASSERT_NE(at, bytes.end());
  // Turns "node-5" into "node-9". The length does not change and the file still decodes, so only
  // the checksum shows the damage; the exact comparison below also rules out a decoding problem.
  at[5] = '9';
  write_bytes(store() / "ostrune.bin", bytes);

  auto reports = Check();
  EXPECT_EQ(Find(reports, "ostrune.bin")->problem, "does not match its checksum in ostrune.sums");
  EXPECT_TRUE(Find(reports, "ostrune.bin.prev")->sound());

  SalvageReport report = Salvage();
  EXPECT_TRUE(report.lost.empty()) << report.lost[0];
  EXPECT_EQ(report.sources.front(), "ostrune.bin.prev (ostrune.bin is damaged)");
  EXPECT_EQ(Salvaged(6).first, all_but(6, {}));
}

// A snapshot that stops decoding in its first node entries, with no earlier generation:
// every later node and edge entry is still found.
TEST_F(StoreRepairTest, UndecodableSnapshotKeepsEveryEntryItCanFind) {
  Build(10, 10);
  std::filesystem::remove(store() / "ostrune.bin.prev");
  std::filesystem::remove(store() / "ostrune.wal.prev");
  auto bytes = read_bytes(store() / "ostrune.bin");
  bytes[4] = 0xFF;  // an integer marker that is never written, inside the first node entry
  write_bytes(store() / "ostrune.bin", bytes);

  auto reports = Check();
  const FileReport* snap = Find(reports, "ostrune.bin");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->damaged_at, 2u) << snap->problem;
  EXPECT_NE(snap->problem.find("does not decode: node entry 0 does not decode"), std::string::npos)
      << snap->problem;

  SalvageReport report = Salvage();
  // The damage lies in the first bytes, which tell the file the sums describe: they are taken
  // to describe another one, and only the decoding says what was lost.
  ASSERT_EQ(report.lost.size(), 2u);
  EXPECT_EQ(report.lost[0],
            "ostrune.bin stops decoding at byte 2 (node entry 0 does not "
            "decode); 1 of its 10 nodes were not found in it");
  EXPECT_EQ(report.lost[1], "1 edge whose end nodes were lost");
  auto [kept, edges] = Salvaged(10);
  EXPECT_EQ(kept.size(), 9u);
  EXPECT_EQ(edges, 8u) << "every edge between the recovered nodes";
}

}  // namespace
}  // namespace ostrune
