/*
 * Checks the log from both sides: tests write it through Wal or assemble frames by hand, damage or
 * shorten the file, then compare what a scan, a writer's opening and the next append make of it.
 * WalTest holds the path and the results of the latest opening, from which its helpers build the
 * expected messages. TornTailTest adds a four-frame reference log that is cut at each length and
 * flipped at each byte. Where the cut bytes are checked, SetBytes has to come before Open, because
 * the comparison uses the bytes it remembered.
 */
#include "ostrune/wal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/insert_record.h"
#include "ostrune/wal_format.h"
#include "ostrune/wal_reader.h"
#include "tessary-base/crc32c.h"
#include "tessary-base/file_testing.h"
#include "tessary-base/warning.h"

namespace ostrune {
namespace {

using namespace ostrune::id_literals;

using tessary::base::testing_support::read_bytes;
using tessary::base::testing_support::TempDir;
using tessary::base::testing_support::write_bytes;

WalEntry node(uint64_t id, std::string label, Props props = {}) {
  return WalEntry::InsertNode{NodeId(id), std::move(label), std::move(props)};
}

// Builds a frame without the writer, so that a test can choose the LSN and give a payload that
// does not decode. The checksum fits whatever payload is passed; such a frame passes the reader's
// check and can fail only in decoding.
std::vector<uint8_t> frame(uint64_t lsn, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(kFrameHeaderSize);
  encode_frame_header({static_cast<uint32_t>(payload.size()), tessary::base::crc32c(payload), lsn},
                      out.data());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// warning_ and cut_ describe the latest Open(), set_ the latest SetBytes(). Warning() and
// ExpectCutBytesKept() read them, so calling either after a direct Wal::open would compare against
// an older opening.
class WalTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_ / "ostrune.wal"; }

  // Opens the log, capturing what it prints on standard error into warning_.
  std::unique_ptr<Wal> Open(SyncMode sync = SyncMode::never(), uint64_t checkpoint = 0) {
    tessary::base::CollectedWarnings warnings;
    auto wal = Wal::open(path(), sync, checkpoint);
    warning_ = warnings.text();
    EXPECT_TRUE(wal.has_value()) << (wal ? "" : wal.error().debug_string());
    // A copy, so that a test can look at it after the Wal is closed. A failed opening clears it,
    // and nothing of an earlier log remains.
    cut_ = wal ? (*wal)->tail_cut() : std::nullopt;
    return wal ? std::move(*wal) : nullptr;
  }
  uint64_t Append(Wal& wal, const WalEntry& e) {
    auto lsn = wal.append(e);
    EXPECT_TRUE(lsn.has_value());
    // 0 stands for a failed append: numbering starts at 1, so it cannot be mistaken for a real LSN
    // in the caller's comparison.
    return lsn.value_or(0);
  }
  // A writer's opening that refuses the damaged log and prints nothing.
  void ExpectRefused(uint64_t at, uint64_t after_lsn, const std::string& why) {
    ::testing::internal::CaptureStderr();
    // Opens directly, since Open() would count the refusal as a test failure. The whole message is
    // compared, which pins both the byte offset and the last good LSN.
    auto wal = Wal::open(path(), SyncMode::never(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(wal);
    EXPECT_EQ(wal.error().message(),
              "the log " + path().string() + " is damaged at byte " + std::to_string(at) +
                  " (after LSN " + std::to_string(after_lsn) + "): " + why +
                  "; a writer does not open it, as cutting it there would lose them; "
                  "salvaging the store keeps every intact frame");
    EXPECT_EQ(wal.error().kind(), ErrorKind::Corruption);
  }
  std::vector<uint8_t> Bytes() const { return read_bytes(path()); }
  void SetBytes(const std::vector<uint8_t>& b) {
    write_bytes(path(), b);
    // The opening removes the tail from the log itself, so this copy is what the side file can
    // later be compared with.
    set_ = b;
  }
  std::vector<LoggedEntry> Records() const {
    // Reads the file and not a Wal object, so it can also be used while a writer has the log open.
    auto scan = Wal::scan_file(path());
    EXPECT_TRUE(scan.has_value());
    return scan ? scan->records : std::vector<LoggedEntry>{};
  }
  // The two lines of a cut: the warning, then where the cut bytes went.
  std::string Warning(uint64_t dropped, uint64_t after_lsn) const {
    return "ostrune: WAL " + path().string() + " had a torn/corrupt tail: dropped " +
           std::to_string(dropped) + " bytes after LSN " + std::to_string(after_lsn) + "\n" +
           "ostrune: the dropped bytes are kept in " + (cut_ ? cut_->kept_in.string() : "?") + "\n";
  }
  // The side file of the last opening holds exactly the bytes cut off what SetBytes wrote.
  void ExpectCutBytesKept() const {
    ASSERT_TRUE(cut_);
    EXPECT_EQ(cut_->kept_in.parent_path(), dir_.path());
    // valid_len is where the cut was made; what SetBytes wrote from there to its end must be in
    // the side file.
    EXPECT_EQ(read_bytes(cut_->kept_in),
              std::vector<uint8_t>(set_.begin() + static_cast<long>(cut_->valid_len), set_.end()));
  }

  TempDir dir_;
  std::string warning_;
  std::optional<WalDamage> cut_;
  std::vector<uint8_t> set_;
};

TEST_F(WalTest, WorkedFrameBytes) {
  auto wal = Open();
  EXPECT_EQ(Append(*wal, node(1, "idea")), 1u);
  wal.reset();
  // The bytes are spelled out and not built with encode_frame_header: a change of layout made in
  // writer and reader alike would pass the round-trip tests, but not this one.
  const std::vector<uint8_t> expected = {0x08, 0x00, 0x00, 0x00, 0xB6, 0x98, 0x70, 0x0E,
                                         0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x01, 0x04, 0x69, 0x64, 0x65, 0x61, 0x00};
  EXPECT_EQ(Bytes(), expected);
}

// The first LSN is one more than the larger of the last logged LSN and the checkpoint: 57 and 40
// give 58, 57 and 90 give 91, and with neither it is 1.
TEST_F(WalTest, FirstLsnFollowsLogAndCheckpoint) {
  struct Case {
    const char* name;
    uint64_t records_up_to;  // 0: empty log
    uint64_t checkpoint;
    uint64_t first_lsn;
  } cases[] = {
      {"new empty log", 0, 0, 1},
      {"empty log after checkpoint 40", 0, 40, 41},
      {"records to 57, checkpoint 40", 57, 40, 58},
      {"records to 57, checkpoint 90", 57, 90, 91},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    if (c.records_up_to > 0) {
      std::vector<uint8_t> bytes;
      // The log starts at LSN 51, which shows that an opening does not expect the first frame to
      // carry number 1.
      for (uint64_t lsn = 51; lsn <= c.records_up_to; ++lsn) {
        auto f = frame(lsn, encode_record(node(lsn, "n")));
        bytes.insert(bytes.end(), f.begin(), f.end());
      }
      SetBytes(bytes);
    }
    auto wal = Open(SyncMode::never(), c.checkpoint);
    EXPECT_EQ(wal->next_lsn(), c.first_lsn);
    EXPECT_EQ(Append(*wal, node(1, "x")), c.first_lsn);
    EXPECT_EQ(warning_, "");
  }
}

TEST_F(WalTest, MissingFileScansEmptyAndOpenCreatesIt) {
  // The scan has to come before Open(), which creates the file. It also shows that scanning alone
  // reports no error for a missing log.
  auto scan = Wal::scan_file(path());
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->records.empty());
  EXPECT_EQ(scan->valid_len, 0u);
  EXPECT_EQ(scan->file_len, 0u);
  auto wal = Open();
  EXPECT_TRUE(std::filesystem::exists(path()));
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
}

TEST_F(WalTest, PartialHeaderIsCutToNothing) {
  // Ten bytes are less than the 16 of a header, so there is not even a length to go by. No frame
  // precedes them, hence LSN 0 in the warning and LSN 1 for the append.
  SetBytes(std::vector<uint8_t>(10, 0xAB));
  auto wal = Open();
  EXPECT_EQ(warning_, Warning(10, 0));
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
  EXPECT_EQ(Append(*wal, node(1, "a")), 1u);
}

TEST_F(WalTest, CorruptMiddleFrameDropsItAndEverythingAfter) {
  std::vector<size_t> ends;
  {
    auto wal = Open();
    for (uint64_t i = 1; i <= 5; ++i) {
      Append(*wal, node(i, "frame" + std::to_string(i)));
      // Relies on append having written the whole frame to the file when it returns; the size is
      // then the end of frame i, stored at index i - 1.
      ends.push_back(std::filesystem::file_size(path()));
    }
  }
  auto bytes = Bytes();
  // The third frame starts at ends[1]. Its length field stays right and only the checksum fails,
  // so the two frames behind it remain where their predecessors' lengths say.
  bytes[ends[1] + kFrameHeaderSize + 2] ^= 0x40;  // a payload byte of the third frame
  SetBytes(bytes);
  auto scan = Wal::scan_file(path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->records.size(), 2u);
  // A frame here takes 26 bytes, 16 of header and 10 of payload, so the intact prefix of two
  // frames ends at 52, the offset the refusal below must name.
  EXPECT_EQ(scan->valid_len, ends[1]);
  EXPECT_EQ(scan->file_len, ends[4]);
  // Intact frames lie behind the damage: a writer leaves the log as it is.
  ExpectRefused(52, 2, "intact frames lie behind the damage");
  EXPECT_EQ(Bytes(), bytes);
  // With only the damaged frame left at the end, it is a torn tail, and cut.
  bytes.resize(ends[2]);
  SetBytes(bytes);
  auto wal = Open();
  EXPECT_EQ(warning_, Warning(ends[2] - ends[1], 2));
  EXPECT_EQ(cut_->kept_in, dir_ / "ostrune.wal.dropped-after-lsn-2");
  ExpectCutBytesKept();
  EXPECT_EQ(std::filesystem::file_size(path()), ends[1]);
  // The dropped frame had LSN 3, and the number is given out again, as numbering goes on from the
  // last frame kept.
  EXPECT_EQ(Append(*wal, node(9, "after")), 3u);
}

TEST_F(WalTest, TailWithinWhatWasForcedIsNotCut) {
  size_t forced = 0;
  {
    auto wal = Open();
    Append(*wal, node(1, "a"));
    Append(*wal, node(2, "b"));
    auto reach = wal->sync();
    // Two answers in one: the outer result says whether the sync worked, the inner optional
    // whether there was anything new to force. The second sync below succeeds with an empty
    // optional.
    ASSERT_TRUE(reach && *reach);
    forced = (*reach)->length;
    EXPECT_EQ((*reach)->last_lsn, 2u);
    EXPECT_EQ(forced, std::filesystem::file_size(path()));
    auto again = wal->sync();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "nothing appended since";
  }
  auto bytes = Bytes();
  bytes[forced - 1] ^= 0x01;  // the last frame, which a writer had forced
  SetBytes(bytes);
  ::testing::internal::CaptureStderr();
  // The last argument is the length known to have been forced. Damage to the last frame alone
  // would otherwise be cut as a torn tail, but bytes already forced to disk are not the remains of
  // an unfinished write, so the opening must refuse and leave the file alone.
  auto refused = Wal::open(path(), SyncMode::never(), 0, nullptr, forced);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("was forced to disk up to byte"), std::string::npos);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Corruption);
  EXPECT_EQ(Bytes(), bytes);
}

TEST_F(WalTest, CutThatCannotBeKeptIsNotMade) {
  {
    auto wal = Open();
    Append(*wal, node(1, "a"));
  }
  auto bytes = Bytes();
  // Five bytes, fewer than a header, so this tail would normally be cut with a warning.
  bytes.insert(bytes.end(), {3, 0, 0, 0, 9});  // a torn frame
  SetBytes(bytes);
  // Something in the way of the side file's temporary name.
  std::filesystem::create_directories(dir_ / "ostrune.wal.dropped-after-lsn-1.tmp");
  tessary::base::CollectedWarnings warnings;
  auto wal = Wal::open(path(), SyncMode::never(), 0);
  // No warning and an unchanged log: the tail has to be stored in the side file before the log is
  // shortened, so a failure to store it must stop the opening with the bytes still in place.
  EXPECT_EQ(warnings.text(), "");
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error().message(), "keeping the damaged end of WAL " + path().string() + " in " +
                                       (dir_ / "ostrune.wal.dropped-after-lsn-1").string());
  EXPECT_EQ(Bytes(), bytes) << "nothing is cut";
  // A second cut after the same LSN gets a name of its own.
  std::filesystem::remove(dir_ / "ostrune.wal.dropped-after-lsn-1.tmp");
  Open().reset();
  EXPECT_EQ(cut_->kept_in, dir_ / "ostrune.wal.dropped-after-lsn-1");
  // The same tail after the same LSN 1 would get the same file name. The suffix .2 keeps the first
  // side file from being overwritten.
  SetBytes(bytes);
  Open().reset();
  EXPECT_EQ(cut_->kept_in, dir_ / "ostrune.wal.dropped-after-lsn-1.2");
  ExpectCutBytesKept();
}

// Covers both ways a frame can be bad. Those built by frame() have a matching checksum and fail in
// decoding, the empty payload with checksum 0 among them; the two written out as bytes fail on the
// checksum or on the length.
TEST_F(WalTest, FramesThatEndTheScan) {
  const std::vector<uint8_t> good = frame(1, encode_record(node(1, "ok")));
  struct Case {
    const char* name;
    std::vector<uint8_t> bad_frame;
  } cases[] = {
      {"variant index 12", frame(2, {12})},
      {"empty payload with checksum 0", frame(2, {})},
      {"empty payload with other checksum", {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"malformed field", frame(2, {0, 1, 200, 'a'})},
      {"length past the end", {50, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    bytes.insert(bytes.end(), c.bad_frame.begin(), c.bad_frame.end());
    auto trailing = frame(3, encode_record(node(3, "behind")));  // intact, but behind the bad one
    bytes.insert(bytes.end(), trailing.begin(), trailing.end());
    SetBytes(bytes);
    auto scan = Wal::scan_file(path());
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->records.size(), 1u);
    EXPECT_EQ(scan->valid_len, good.size());
    // Also holds for the frame that claims 50 payload bytes when only 3 and a trailing frame of 26
    // follow. Its length leads past the end, so the search for intact frames behind the damage
    // cannot depend on that field.
    ExpectRefused(good.size(), 1, "intact frames lie behind the damage");
    EXPECT_EQ(Bytes(), bytes);
    // The bad frame alone at the end is cut.
    bytes.resize(bytes.size() - trailing.size());
    // With the trailing frame gone, the same bad frame is the end of the log, and the opening cuts
    // it where it refused before.
    SetBytes(bytes);
    auto wal = Open();
    EXPECT_EQ(warning_, Warning(bytes.size() - good.size(), 1));
    EXPECT_EQ(Bytes(), good);
  }
}

// Indices 6 to 9 have to decode like other records. Were they treated as unknown, the scan would
// stop at the first of them and the ordinary record behind them, LSN 10, would be lost.
TEST_F(WalTest, ReservedVariantsDecodeAndDoNotStopTheScan) {
  std::vector<uint8_t> bytes;
  for (uint8_t v = 6; v <= 9; ++v) {
    auto f = frame(v, {v, 0xFB, 0x00, 0x10});  // one 64-bit number, 4096
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  auto tail = frame(10, encode_record(node(1, "after")));
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  SetBytes(bytes);
  auto records = Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].second, WalEntry(WalEntry::Reserved<6>{4096}));
  EXPECT_EQ(records[3].second, WalEntry(WalEntry::Reserved<9>{4096}));
  EXPECT_EQ(records[4].second, node(1, "after"));
}

TEST_F(WalTest, EveryVariantRoundTrips) {
  // The order matters: entry i must hold the alternative with variant index i, which the loop
  // below checks. A record type put in the wrong place, or an index that moves, fails there even
  // if the values survive the round trip.
  std::vector<WalEntry> entries = {
      node(7, "idea", Props().insert("text", "héllo").insert("n", 3)),
      WalEntry::RemoveNode{7_node},
      WalEntry::UpdateProps{8_node,
                            Props().insert("score", 0.25).insert("tags", Value::list({1, "x"}))},
      WalEntry::SetEmbedding{9_node, {0.5f, -1.0f, 3.25f}},
      WalEntry::InsertEdge{3_edge, 1_node, 2_node, "mentions", Props().insert("w", true), 0.75},
      WalEntry::RemoveEdge{3_edge},
      WalEntry::Reserved<6>{1},
      WalEntry::Reserved<7>{1ull << 40},
      WalEntry::Reserved<8>{0},
      WalEntry::Reserved<9>{250},
      WalEntry::InsertHyperEdge{4_hyperedge,
                                "co",
                                {{"a", 1_node}, {"b", 2_node}, {"a", 1_node}},
                                {},
                                2.5,
                                -5,
                                std::nullopt,
                                99},
      WalEntry::RemoveHyperEdge{4_hyperedge},
  };
  {
    auto wal = Open();
    for (const auto& e : entries) Append(*wal, e);
  }
  auto records = Records();
  ASSERT_EQ(records.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].first, i + 1);
    EXPECT_EQ(records[i].second.index(), i);
    EXPECT_EQ(records[i].second, entries[i]);
  }
}

// The inserts the database handle and the log appender build back to front are the bytes of
// the record itself, whatever width each number takes, and their property bytes are the map's.
TEST(InsertPayload, BytesAreTheRecordsOwn) {
  const Props props = Props().insert("text", "héllo").insert("n", 3);
  // The ids lie around points where the encoding of a number grows wider, with zero and the
  // largest value at the ends. A payload built back to front has to leave the right room in front
  // of the tail for each width.
  const uint64_t widths[] = {0, 250, 251, 65535, 65536, uint64_t{1} << 32, ~uint64_t{0}};
  for (uint64_t id : widths) {
    for (const Props& p : {Props(), props}) {
      SCOPED_TRACE(id);
      NodeInsertPayload n;
      // put_tail comes first, then finish puts the id in front of it. Fields are counted from 0,
      // so the properties are field 2 of a node and field 4 of an edge.
      n.put_tail(std::string_view("idea"), p);
      EXPECT_EQ(std::vector<uint8_t>(n.field_bytes<2>().begin(), n.field_bytes<2>().end()),
                encode_record(p));
      std::span<const uint8_t> node_bytes = n.finish(NodeId(id));
      EXPECT_EQ(std::vector<uint8_t>(node_bytes.begin(), node_bytes.end()),
                encode_record(WalEntry(WalEntry::InsertNode{NodeId(id), "idea", p})));

      EdgeInsertPayload e;
      e.put_tail(std::string_view("mentions"), p, 0.75);
      EXPECT_EQ(std::vector<uint8_t>(e.field_bytes<4>().begin(), e.field_bytes<4>().end()),
                encode_record(p));
      // Three different ids from one number, so that widths mix within a record: for id 0 the
      // first two are 0 and the third is the largest 64-bit value.
      std::span<const uint8_t> edge_bytes = e.finish(EdgeId(id), NodeId(id / 3), NodeId(~id));
      EXPECT_EQ(std::vector<uint8_t>(edge_bytes.begin(), edge_bytes.end()),
                encode_record(WalEntry(WalEntry::InsertEdge{EdgeId(id), NodeId(id / 3), NodeId(~id),
                                                            "mentions", p, 0.75})));
    }
  }
}

TEST_F(WalTest, DecodeErrorNamesTheVariantRange) {
  // 12 is the first index without a variant, the valid ones being 0 to 11.
  auto r = decode_wal_entry(std::vector<uint8_t>{12});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("variant index 0 <= i < 12"), std::string::npos)
      << r.error().to_string();
}

TEST_F(WalTest, SyncPolicyForcesOnSchedule) {
  struct Case {
    const char* name;
    SyncMode mode;
    // The counter returns to 0 whenever an append forces the log. With every 3 it reads 1, 2, and
    // then 0 because the third append syncs. An interval of 0 has to behave like 1, syncing on
    // each append.
    std::vector<uint64_t> counter_after;  // appends_since_sync after append 1, 2, 3 ...
  } cases[] = {
      {"always", SyncMode::always(), {0, 0, 0}},
      {"every 1", SyncMode::every_n(1), {0, 0, 0}},
      {"every 0", SyncMode::every_n(0), {0, 0, 0}},
      {"every 3", SyncMode::every_n(3), {1, 2, 0, 1, 2, 0, 1}},
      {"never", SyncMode::never(), {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    auto wal = Open(c.mode);
    for (uint64_t expected : c.counter_after) {
      Append(*wal, node(1, "x"));
      EXPECT_EQ(wal->appends_since_sync(), expected);
    }
  }
  std::filesystem::remove(path());
  auto wal = Open(SyncMode::every_n(100));
  for (int i = 1; i <= 250; ++i) {
    Append(*wal, node(1, "x"));
    if (i == 99) {
      EXPECT_EQ(wal->appends_since_sync(), 99u);
    }
    if (i == 100 || i == 200) {
      EXPECT_EQ(wal->appends_since_sync(), 0u);
    }
  }
  // Syncs came at appends 100 and 200, which leaves the 50 after them uncounted by any sync.
  EXPECT_EQ(wal->appends_since_sync(), 50u);
}

// A scan may begin at a frame boundary an earlier scan reported, and reports where its last
// frame lies, so that a reader can take up the log where it left it.
TEST_F(WalTest, ScanFromAnOffsetTakesUpWhereAnEarlierScanEnded) {
  auto wal = Open();
  for (uint64_t i = 1; i <= 3; ++i) Append(*wal, node(i, "n"));
  wal.reset();
  auto visit_all = [](uint64_t, std::span<const uint8_t>) { return true; };
  const FrameScan first = *scan_frames(path(), visit_all);
  EXPECT_EQ(first.frames, 3u);
  EXPECT_EQ(first.last_lsn, 3u);
  // Ties the scan's figures to one frame: the header found at last_frame must have the LSN and
  // checksum reported, and its length must lead exactly to valid_len, the place where a later scan
  // resumes.
  const std::optional<FrameHeader> last = *read_frame_header_at(path(), first.last_frame);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->lsn, 3u);
  EXPECT_EQ(first.last_frame + kFrameHeaderSize + last->length, first.valid_len);
  EXPECT_EQ(last->checksum, first.last_checksum);

  // Nothing was torn, so the reopened log is extended at its end and first.valid_len is still a
  // frame boundary.
  wal = Open();
  Append(*wal, node(4, "n"));
  Append(*wal, node(5, "n"));
  wal.reset();
  std::vector<uint64_t> lsns;
  const FrameScan more = *scan_frames(
      path(),
      [&](uint64_t lsn, std::span<const uint8_t>) {
        lsns.push_back(lsn);
        return true;
      },
      first.valid_len);
  EXPECT_EQ(lsns, (std::vector<uint64_t>{4, 5}));
  EXPECT_EQ(more.valid_len, Bytes().size());
  // Past the end of a shorter file: nothing, and no header there either.
  const FrameScan beyond = *scan_frames(path(), visit_all, Bytes().size() + 100);
  EXPECT_EQ(beyond.frames, 0u);
  // An offset equal to the file size is a valid question with an empty answer; the outer
  // dereference relies on its not being an error.
  EXPECT_FALSE(*read_frame_header_at(path(), Bytes().size()));
}

TEST_F(WalTest, OpenHandsItsScanToTheSink) {
  {
    auto wal = Open();
    Append(*wal, node(1, "a"));
    Append(*wal, node(2, "b"));
  }
  auto bytes = Bytes();
  bytes.push_back(7);  // a torn tail: not handed out, then cut
  SetBytes(bytes);
  std::vector<LoggedEntry> seen;
  tessary::base::CollectedWarnings warnings;
  auto wal = Wal::open(path(), SyncMode::never(), 0,
                       [&](uint64_t lsn, WalEntry&& e) { seen.emplace_back(lsn, std::move(e)); });
  ASSERT_TRUE(wal);
  // The tail has been cut by now, so Records() sees the same two frames that the sink was given
  // during the opening.
  EXPECT_EQ(seen, Records());
  EXPECT_EQ(seen.size(), 2u);
}

// Large logs are decoded on the worker pool; the result must be the sequential one, also
// when the log ends in a bad frame somewhere inside a later chunk.
TEST_F(WalTest, LargeLogReadsLikeTheSequentialScan) {
  std::vector<size_t> ends;
  {
    auto wal = Open();
    for (uint64_t i = 1; i <= 12000; ++i) {
      // Labels of 0 to 299 characters vary the frame lengths, so that borders between chunks do
      // not fall at the same place in each frame. Id and LSN are equal on purpose; the order check
      // below depends on it.
      Append(*wal,
             node(i, std::string(i % 300, 'q'), Props().insert("i", static_cast<int64_t>(i))));
      ends.push_back(std::filesystem::file_size(path()));
    }
  }
  ASSERT_GT(ends.back(), 2u << 20) << "big enough to take the parallel path";
  const auto original = Bytes();
  struct Case {
    const char* name;
    // Counted from 0, the index is also the number of frames in front of the damaged one: damaging
    // 9000 leaves 9000 frames, the last with LSN 9000. ends.size() damages nothing and keeps the
    // whole log.
    size_t corrupt_frame;  // index of the frame to damage; ends.size() for none
  } cases[] = {{"intact", ends.size()},
               {"bad frame late", 9000},
               {"bad frame early", 5},
               {"bad last frame", ends.size() - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = original;
    // The last byte of a frame belongs to its payload, so only the checksum fails and the frames
    // behind it can still be cut by their lengths.
    if (c.corrupt_frame < ends.size()) bytes[ends[c.corrupt_frame] - 1] ^= 0xFF;
    SetBytes(bytes);
    uint64_t count = 0;
    uint64_t expected_lsn = 1;
    bool in_order = true;
    auto summary = Wal::read_file(path(), [&](uint64_t lsn, WalEntry&& e) {
      // Comparing the id with the LSN also catches a record delivered in the right place with the
      // contents of another, which counting alone would miss.
      in_order = in_order && lsn == expected_lsn &&
                 std::get<WalEntry::InsertNode>(e.record).id.value() == lsn;
      ++expected_lsn;
      ++count;
    });
    ASSERT_TRUE(summary);
    EXPECT_TRUE(in_order);
    size_t kept = std::min(c.corrupt_frame, ends.size());
    EXPECT_EQ(count, kept);
    EXPECT_EQ(summary->records, kept);
    EXPECT_EQ(summary->valid_len, kept == 0 ? 0 : ends[kept - 1]);
    EXPECT_EQ(summary->file_len, bytes.size());
    EXPECT_EQ(summary->last_lsn, kept);
  }
  // A torn final frame.
  SetBytes({original.begin(), original.end() - 3});
  // Without a visitor the summary must still be complete. The three missing bytes cost just the
  // final frame, so the valid length is the end of the one before it.
  auto summary = Wal::read_file(path(), nullptr);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->records, ends.size() - 1);
  EXPECT_EQ(summary->valid_len, ends[ends.size() - 2]);
}

// Frames longer than what either reader takes in at a time (64 KiB in a scan, 256 KiB on the
// worker pool) between short ones: both readers take them whole, and stop at one cut short or
// damaged.
TEST_F(WalTest, FramesLongerThanAReadRun) {
  std::vector<uint8_t> log;
  std::vector<size_t> ends;
  for (uint64_t lsn = 1; lsn <= 8; ++lsn) {
    // Even LSNs get a text of 300 KiB and a few bytes, more than either reader takes in at once;
    // odd ones get 40 characters. The four long texts also bring the log above the 1 MiB asserted
    // below.
    const size_t text = lsn % 2 == 0 ? (size_t{300} << 10) + lsn : 40;
    const std::vector<uint8_t> f =
        frame(lsn, encode_record(node(lsn, "n", Props().insert("t", std::string(text, 'x')))));
    log.insert(log.end(), f.begin(), f.end());
    ends.push_back(log.size());
  }
  ASSERT_GT(log.size(), size_t{1} << 20) << "big enough to take the parallel path";
  // ends[4] closes the fifth frame, so offsets from there fall into the sixth, a long one: 5000
  // bytes on is inside its payload, and 9 bytes on leaves part of its 16-byte header. Both cases
  // keep five frames.
  struct Case {
    const char* name;
    size_t length;      // bytes of the log kept
    size_t flip;        // a byte flipped, or SIZE_MAX
    uint64_t expected;  // frames that read
  } cases[] = {
      {"whole", log.size(), SIZE_MAX, 8},
      {"last long frame cut short", ends[7] - 1000, SIZE_MAX, 7},
      {"long frame damaged", log.size(), ends[4] + 5000, 5},
      {"header of a long frame cut", ends[4] + 9, SIZE_MAX, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(log.begin(), log.begin() + static_cast<long>(c.length));
    if (c.flip != SIZE_MAX) bytes[c.flip] ^= 0x40;
    SetBytes(bytes);
    const uint64_t valid = ends[c.expected - 1];
    std::vector<uint64_t> lsns;
    auto scanned = scan_frames(path(), [&](uint64_t lsn, std::span<const uint8_t>) {
      lsns.push_back(lsn);
      return true;
    });
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->frames, c.expected);
    EXPECT_EQ(scanned->valid_len, valid);
    // A frame starts where the one before it ends, so with five frames read the last begins at
    // ends[3].
    EXPECT_EQ(scanned->last_frame, c.expected == 1 ? 0 : ends[c.expected - 2]);
    EXPECT_EQ(lsns.size(), c.expected);
    uint64_t text_bytes = 0;
    auto read = Wal::read_file(path(), [&](uint64_t, WalEntry&& e) {
      const Value* t = std::get<WalEntry::InsertNode>(e.record).props.get("t");
      text_bytes += t && t->as_string() ? t->as_string()->size() : 0;
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->records, c.expected);
    EXPECT_EQ(read->valid_len, valid);
    EXPECT_EQ(read->last_lsn, c.expected);
    // Recomputed by the rule that built the log. The total shows that long payloads arrive at full
    // length, which the frame count does not.
    uint64_t expected_text = 0;
    for (uint64_t lsn = 1; lsn <= c.expected; ++lsn) {
      expected_text += lsn % 2 == 0 ? (size_t{300} << 10) + lsn : 40;
    }
    EXPECT_EQ(text_bytes, expected_text);
  }
}

TEST_F(WalTest, ErrorsNameTheOperationAndPath) {
  write_bytes(dir_ / "file", {1});
  // A path below a regular file fails with ENOTDIR. Only ENOENT is taken for an empty log, so the
  // reading step already reports this one.
  const auto under_file = dir_ / "file" / "ostrune.wal";
  auto opened = Wal::open(under_file, SyncMode::never(), 0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "opening WAL for reading: " + under_file.string());
  EXPECT_EQ(opened.error().causes().size(), 1u);

  // Here the error is ENOENT: the scan takes the log for a missing, empty one, and the failure
  // appears only when the file is to be opened for writing, hence the other message.
  const auto missing_dir = dir_ / "missing" / "ostrune.wal";
  opened = Wal::open(missing_dir, SyncMode::never(), 0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "opening WAL: " + missing_dir.string());
  EXPECT_EQ(opened.error().causes().front(), Error::from_errno(ENOENT).message());
}

TEST_F(WalTest, CheckpointEmptiesTheFileAndLsnsContinue) {
  auto wal = Open(SyncMode::always());
  for (uint64_t i = 1; i <= 3; ++i) Append(*wal, node(i, "n"));
  {
    // The hold is handed to empty_after_checkpoint as well, and the block ends it before the next
    // append.
    Wal::AppendHold hold = wal->hold_appends();
    EXPECT_EQ(hold.last_lsn(), 3u);
    ASSERT_TRUE(wal->empty_after_checkpoint(hold));
  }
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
  // The file is empty, but the open Wal goes on counting: the append gets 4 and not 1.
  EXPECT_EQ(Append(*wal, node(4, "n")), 4u);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, 4u);

  // The emptied file is opened again by the next append; when that fails, it says so.
  {
    Wal::AppendHold hold = wal->hold_appends();
    ASSERT_TRUE(wal->empty_after_checkpoint(hold));
  }
  std::filesystem::remove(path());
  std::filesystem::create_directories(path());  // something in the way of reopening
  auto reopened = wal->append(node(5, "n"));
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().message(), "reopening WAL after truncate: " + path().string());
  std::filesystem::remove(path());
  // The same Wal recovers once the directory is out of the way. LSN 4 was the last one given out,
  // so this append gets 5; the file holds it alone, as the second checkpoint removed record 4.
  EXPECT_EQ(Append(*wal, node(6, "n")), 5u) << "a failed reopening takes no LSN";
  EXPECT_EQ(Records().size(), 1u);
}

// Every cut of a few-frame log, and every single-byte flip: the opening keeps exactly the
// intact prefix, cuts the file to it, warns with the right figures, and appends continue.
class TornTailTest : public WalTest {
 protected:
  void SetUp() override {
    auto wal = Open();
    std::vector<WalEntry> entries = {
        node(1, "idea"),
        WalEntry::InsertEdge{1_edge, 1_node, 1_node, "self", Props().insert("k", "v"), 1.5},
        node(2, std::string(40, 'x'), Props().insert("n", 300)),
        WalEntry::SetEmbedding{2_node, {1.0f, 2.0f}},
    };
    for (const auto& e : entries) {
      Append(*wal, e);
      // ends_ and entries_ run in step: index i is the frame with LSN i + 1 and its end offset,
      // which lets a test turn a number of kept frames into a length.
      ends_.push_back(std::filesystem::file_size(path()));
      entries_.push_back(e);
    }
    wal.reset();
    original_ = Bytes();
  }

  // Opens, checks the kept prefix of `kept` frames with their LSNs, and appends once more.
  void ExpectOpensTo(size_t kept, const std::vector<uint64_t>& lsns, uint64_t file_len) {
    // The expected length follows from the number of frames kept. It equals file_len when the
    // damage left no partial frame, and then neither a warning nor a side file is expected.
    uint64_t valid = kept == 0 ? 0 : ends_[kept - 1];
    auto wal = Open();
    ASSERT_TRUE(wal);
    uint64_t last = kept == 0 ? 0 : lsns[kept - 1];
    EXPECT_EQ(warning_, valid < file_len ? Warning(file_len - valid, last) : "");
    if (valid < file_len) ExpectCutBytesKept();
    EXPECT_EQ(std::filesystem::file_size(path()), valid);
    // The new record must land directly behind the kept frames. If any torn bytes were left in
    // between, the scan that follows would stop there and miss it.
    EXPECT_EQ(Append(*wal, node(77, "next")), last + 1);
    wal.reset();
    auto records = Records();
    ASSERT_EQ(records.size(), kept + 1);
    for (size_t i = 0; i < kept; ++i) {
      EXPECT_EQ(records[i].first, lsns[i]);
      EXPECT_EQ(records[i].second, entries_[i]);
    }
    EXPECT_EQ(records[kept].first, last + 1);
  }

  std::vector<size_t> ends_;
  std::vector<WalEntry> entries_;
  std::vector<uint8_t> original_;
};

TEST_F(TornTailTest, EveryTruncation) {
  // The bound is inclusive, so both the empty file and the untouched log are among the cuts.
  for (size_t cut = 0; cut <= original_.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    SetBytes(std::vector<uint8_t>(original_.begin(), original_.begin() + cut));
    // Counts the frames that end at or before the cut. A cut exactly at ends_[0] keeps one frame
    // and leaves nothing to drop.
    size_t kept = 0;
    while (kept < ends_.size() && ends_[kept] <= cut) ++kept;
    ExpectOpensTo(kept, {1, 2, 3, 4}, cut);
  }
}

TEST_F(TornTailTest, EverySingleByteFlip) {
  for (size_t at = 0; at < original_.size(); ++at) {
    SCOPED_TRACE("flip at " + std::to_string(at));
    auto bytes = original_;
    bytes[at] ^= 0x5A;
    SetBytes(bytes);
    // Finds the frame that holds the flipped byte: ends_ are exclusive, so an offset equal to an
    // end belongs to the next frame.
    size_t frame = 0;
    while (ends_[frame] <= at) ++frame;
    size_t frame_start = frame == 0 ? 0 : ends_[frame - 1];
    size_t in_frame = at - frame_start;
    std::vector<uint64_t> lsns = {1, 2, 3, 4};
    // Bytes 8 to 15 of the header are the LSN, low byte first. A flip at byte 9 of the second
    // frame turns LSN 2 into 2 + 0x5A00, or 23042.
    if (in_frame >= 8 && in_frame < 16) {
      // The checksum does not cover the LSN: the frame stays intact under another number.
      lsns[frame] ^= uint64_t{0x5A} << (8 * (in_frame - 8));
      // All four frames are kept. The next LSN follows the last frame's number, even when an
      // earlier frame now carries a larger one.
      ExpectOpensTo(ends_.size(), lsns, bytes.size());
    } else if (frame + 1 < ends_.size()) {
      // Intact frames behind the damaged one: no torn tail, and nothing is cut.
      ::testing::internal::CaptureStderr();
      auto wal = Wal::open(path(), SyncMode::never(), 0);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      EXPECT_FALSE(wal);
      EXPECT_EQ(Bytes(), bytes);
    } else {
      // Damage in the last frame has nothing intact behind it, so it is a torn tail and the frames
      // before it are kept.
      ExpectOpensTo(frame, lsns, bytes.size());
    }
  }
}

TEST_F(WalTest, ConcurrentAppendsGetIncreasingLsnsInFileOrder) {
  auto wal = Open(SyncMode::every_n(50));
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, as the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The ids of the 8 threads do not overlap and together cover 1 to 2400, so the set below
        // reaches full size only if no record was lost or written twice.
        ASSERT_TRUE(wal->append(node(static_cast<uint64_t>(t * kEach + i + 1), "c")));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto records = Records();
  ASSERT_EQ(records.size(), size_t{kThreads * kEach});
  std::set<uint64_t> ids;
  for (size_t i = 0; i < records.size(); ++i) {
    // Stricter than increasing: the record at position i has LSN i + 1, so there are no gaps and
    // the order in the file is the order of the numbers.
    EXPECT_EQ(records[i].first, i + 1);
    ids.insert(std::get<WalEntry::InsertNode>(records[i].second.record).id.value());
  }
  EXPECT_EQ(ids.size(), records.size());
}

// A write that fails half-way must not leave a partial frame for later appends to land behind.
TEST_F(WalTest, FailedAppendLeavesNoPartialFrame) {
  auto wal_or = Wal::open(path(), SyncMode::never(), 0);
  ASSERT_TRUE(wal_or);
  // The file size limit applies to a whole process, so a child takes it and the test runner stays
  // unaffected. The child reports through exit codes, 10 to 12 naming the step that went wrong,
  // and _exit keeps it from running the destructors it inherited.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto& wal = **wal_or;
    ::signal(SIGXFSZ, SIG_IGN);
    for (uint64_t i = 1; i <= 3; ++i) {
      if (!wal.append(node(i, "before"))) ::_exit(10);
    }
    size_t size_now = static_cast<size_t>(std::filesystem::file_size(path()));
    // Writing beyond the limit raises SIGXFSZ, which would end the child; with the signal ignored,
    // the write fails with an error that append can handle.
    struct rlimit lim;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    struct rlimit small = lim;
    // Room for the 16-byte header and 4 payload bytes, while the record has a label of 100
    // characters. Only the soft limit is lowered, so the child can raise it again afterwards.
    small.rlim_cur = size_now + 20;  // room for part of the next frame only
    ::setrlimit(RLIMIT_FSIZE, &small);
    if (wal.append(node(4, std::string(100, 'y')))) ::_exit(11);
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // Succeeds only if the Wal is still usable after the failure. The parent then checks that the
    // record is readable, which it would not be behind a partial frame.
    if (!wal.append(node(5, "after"))) ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  wal_or->reset();
  auto records = Records();
  // Three records from before the failure and the one after it; the record with the long label
  // must be absent.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3].first,
            4u);  // the failed append left no frame, and its LSN is handed out again
  EXPECT_EQ(records[3].second, node(5, "after"));
}

}  // namespace
}  // namespace ostrune
