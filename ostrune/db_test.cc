/*
 * Runs the store handle against real directories and checks what a later opening finds there. The
 * fixture gives each test its own temporary directory, helpers to open it as writer or reader, and
 * helpers that lay down log frames and snapshot files byte by byte. Most durable tests follow one
 * path: write through a handle, let it go out of scope so that the lock is released, perhaps alter
 * the files, then open again and compare graph, index, LSNs and warnings. The last tests start
 * this same binary as a child process that writes until it is killed, and learn over a pipe what
 * it had acknowledged.
 */
#include "ostrune/db.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/runtime_profile.h"
#include "ostrune/wal_format.h"
#include "tessary-base/crc32c.h"
#include "tessary-base/file_testing.h"
#include "tessary-base/warning.h"

namespace ostrune {
namespace {

using namespace ostrune::id_literals;

using tessary::base::testing_support::read_bytes;
using tessary::base::testing_support::TempDir;
using tessary::base::testing_support::write_bytes;

// Vectors of four floats reach both the graph and the index under this dimension; tests pass
// two-float vectors when they want one that reaches the graph alone.
constexpr size_t kDim = 4;

// The map depends on k alone, so a test can work out the expected properties from an id or a
// sequence number instead of keeping them: props_of(3) holds i = 3 and text = "node-3". The
// checksum test also searches the snapshot's bytes for that text, so changing its form breaks that
// test.
Props props_of(int64_t k) {
  return Props().insert("i", k).insert("text", "node-" + std::to_string(k));
}

// The whole message is built because tests compare it for equality. `dir` must be the same path
// that was given to the opening, since the message repeats the LOCK path as text.
std::string held_text(const std::filesystem::path& dir) {
  return "store is held by another process: " + (dir / "LOCK").string() +
         " (one writer at a time; use Ostrune::open_read_only to read beside it)";
}

// GoogleTest builds a fresh fixture for each test, so no store is shared between tests. The
// openings here take a lock that lasts as long as the returned handle, which is why tests put
// handles in inner blocks before they open the store again.
class DbTest : public ::testing::Test {
 protected:
  // The store is a subdirectory that does not exist until an opening or a helper creates it. Tests
  // can thus delete it whole, and put other things such as "older" or "only-log" beside it in the
  // temporary directory.
  std::filesystem::path store() const { return dir_ / "store"; }

  // Opens as a writer and hands back the result, error or not. The first parameter is the
  // dimension and the second is m, so TryOpen(16) asks for 16-dimensional vectors with the usual
  // m.
  Result<Ostrune> TryOpen(size_t dim = kDim, size_t m = 16) {
    tessary::base::CollectedWarnings warnings;
    auto db =
        Ostrune::open_with_sync(store(), dim, m, 200, Distance::Cosine, SyncMode::every_n(100));
    // Overwritten by each call, so a test has to look at warning_ before it opens the store
    // through this helper again. A silent opening leaves it empty.
    warning_ = warnings.text();
    return db;
  }
  // A writer's opening, or a read-only one; what it prints goes to warning_.
  Result<Ostrune> TryOpenAs(bool writer) {
    // Both branches leave text of the same form in warning_, each line starting with "ostrune: ",
    // so one expectation serves writer and reader in a loop over both.
    if (writer) return TryOpen();
    ::testing::internal::CaptureStderr();
    auto db = Ostrune::open_read_only(store(), kDim, 16, 200, Distance::Cosine);
    // GoogleTest allows one capture of standard error at a time, so the capture has to end here
    // before anything returns or starts another one.
    warning_ = ::testing::internal::GetCapturedStderr();
    return db;
  }
  // For tests that need a working handle. ASSERT macros cannot be used in a function that returns
  // a value, so a failed opening is recorded with ADD_FAILURE and an in-memory handle is returned,
  // which lets the test run on without reading an empty result.
  Ostrune Open() {
    auto db = TryOpen();
    if (!db) ADD_FAILURE() << db.error().debug_string();
    return db ? std::move(*db) : Ostrune::memory(kDim, Distance::Cosine);
  }
  // Does not touch warning_; a test that cares about the warnings of this opening has to collect
  // them itself.
  Ostrune OpenReadOnly() {
    auto db = Ostrune::open_read_only(store(), kDim, 16, 200, Distance::Cosine);
    if (!db) ADD_FAILURE() << db.error().debug_string();
    return db ? std::move(*db) : Ostrune::memory(kDim, Distance::Cosine);
  }
  // The handle is local, so a successful opening is closed again, and its lock released, before
  // the caller sees "opened". Two calls in a row therefore show whether a failed opening kept the
  // lock.
  std::string OpenError(size_t dim = kDim, size_t m = 16) {
    auto db = TryOpen(dim, m);
    return db ? std::string("opened") : db.error().message();
  }
  // Writes log frames for the given (LSN, record) pairs straight to the store's log.
  void WriteLog(const std::vector<LoggedEntry>& records) {
    // Works on the file directly, without the lock and without the checks a handle makes. The
    // caller picks the LSNs, so gaps, records out of order and records a handle would refuse to
    // write can all be laid down.
    std::filesystem::create_directories(store());
    std::vector<uint8_t> bytes;
    for (const auto& [lsn, entry] : records) {
      std::vector<uint8_t> payload = encode_record(entry);
      uint8_t header[kFrameHeaderSize];
      // The checksum covers the encoded payload and the length counts it without the header, so
      // each frame stands by itself and frames can be joined simply by placing one after another.
      encode_frame_header(
          {static_cast<uint32_t>(payload.size()), tessary::base::crc32c(payload), lsn}, header);
      bytes.insert(bytes.end(), header, header + kFrameHeaderSize);
      bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    write_bytes(store() / "ostrune.wal", bytes);
  }
  // Writes a snapshot file holding `graph` (and an index of `dim`) at checkpoint `lsn`.
  void WriteSnapshot(Graph& graph, uint64_t lsn, size_t dim = kDim, uint32_t version = 1,
                     bool with_vector = false) {
    // Writes the db file and no sums file, so an opening reads it unverified and warns about that.
    // Tests that use this helper do not expect a silent opening.
    std::filesystem::create_directories(store());
    HnswIndex index(dim, 16, 200, Distance::Cosine);
    // One vector is enough to bind the snapshot to its dimension; an index without vectors opens
    // under any dimension, as SnapshotWithoutVectorsOpensWithAnyDimension shows.
    if (with_vector) index.insert(1, std::vector<float>(dim, 0.5f));
    // The checkpoint LSN comes last in the record. Log records up to and including it count as
    // part of the snapshot and are skipped by replay.
    DbSnapshot snap{version, graph.snapshot(), index.snapshot(), lsn};
    write_bytes(store() / "ostrune.bin", encode_record(snap));
  }

  // Deleted together with the fixture, after the handles that are local to the test body are gone.
  TempDir dir_;
  // What the latest TryOpen or TryOpenAs printed.
  std::string warning_;
};

TEST_F(DbTest, OpeningAnEmptyDirectory) {
  {
    // Closed at the end of the block, so the checks below see what a finished session leaves
    // behind.
    Ostrune db = Open();
    EXPECT_TRUE(db.is_durable());
    EXPECT_FALSE(db.is_read_only());
    EXPECT_EQ(db.graph().node_count(), 0u);
  }
  EXPECT_TRUE(std::filesystem::exists(store() / "LOCK"));
  // The lock lives in the kernel and not in the file's content, so the file stays empty. The log
  // exists with no bytes, and the two snapshot files appear only with a checkpoint.
  EXPECT_EQ(std::filesystem::file_size(store() / "LOCK"), 0u);
  EXPECT_EQ(std::filesystem::file_size(store() / "ostrune.wal"), 0u);
  EXPECT_FALSE(std::filesystem::exists(store() / "ostrune.bin"));
  EXPECT_FALSE(std::filesystem::exists(store() / "ostrune.hyperedges"));
}

TEST_F(DbTest, OpeningCreatesMissingParents) {
  // None of a, b and c exists yet, so one opening has to create the whole chain.
  auto deep = dir_ / "a" / "b" / "c";
  auto db = Ostrune::open_with_sync(deep, kDim, 16, 200, Distance::Cosine, SyncMode::never());
  ASSERT_TRUE(db) << db.error().debug_string();
  EXPECT_TRUE(std::filesystem::is_directory(deep));
}

TEST_F(DbTest, WritesSurviveReopening) {
  NodeId a, b, c;
  EdgeId e;
  {
    // This handle has to close before the second Open() below, which would otherwise be refused
    // because the store is held.
    Ostrune db = Open();
    a = db.insert_node("idea", props_of(1)).value();
    b = db.insert_node("media", props_of(2)).value();
    c = db.insert_node("idea", {}).value();
    e = db.insert_weighted_edge(a, b, "in_media", Props().insert("t", 1.5), 0.25).value().value();
  }
  // Node ids and edge ids are counted separately, and both start at 1.
  EXPECT_EQ(std::vector<NodeId>({a, b, c}), std::vector<NodeId>({1_node, 2_node, 3_node}));
  EXPECT_EQ(e, 1_edge);
  Ostrune db = Open();
  auto n = db.get_node(a);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->label, "idea");
  EXPECT_EQ(n->props, props_of(1));
  EXPECT_EQ(db.get_node(b)->label, "media");
  EXPECT_TRUE(db.get_node(c)->props.empty());
  EXPECT_EQ(db.neighbors(a, Direction::Outgoing, std::nullopt), (std::vector<Neighbor>{{b, e}}));
  EXPECT_EQ(db.graph().get_edge(e)->weight, 0.25);
  // The counters are rebuilt by replay: three nodes and one edge were logged, so the next node is
  // 4 and the next edge is 2. Starting again at 1 would hand out ids that are already taken.
  EXPECT_EQ(db.insert_node("idea", {}).value(), 4_node);
  EXPECT_EQ(db.insert_weighted_edge(c, a, "x", {}, 1).value().value(), 2_edge);
  auto ideas = db.find_nodes(std::string("idea"), std::nullopt);
  EXPECT_EQ(std::set<NodeId>(ideas.begin(), ideas.end()),
            (std::set<NodeId>{1_node, 3_node, 4_node}));
  // Node 2 is the only match: node 1 holds i = 1, while nodes 3 and 4 have no property i and so
  // fail the comparison.
  auto filtered = db.find_nodes(std::nullopt, Filter(Eq{"i", Value(2)}));
  EXPECT_EQ(filtered, std::vector<NodeId>{2_node});
}

TEST_F(DbTest, WritesLogTheirRecords) {
  Ostrune db = Open();
  ASSERT_EQ(db.insert_node("idea", {}).value(), 1_node);
  // The frame is spelled out as bytes and not built with encode_frame_header, so a change of the
  // on-disk format shows up here even when encoder and decoder change together and still agree.
  const std::vector<uint8_t> worked = {0x08, 0x00, 0x00, 0x00, 0xB6, 0x98, 0x70, 0x0E,
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x01, 0x04, 0x69, 0x64, 0x65, 0x61, 0x00};
  EXPECT_EQ(read_bytes(store() / "ostrune.wal"), worked);
  // These take ids 2 to 301, so i = 299 belongs to node 301.
  for (int i = 0; i < 300; ++i) db.insert_node("n", props_of(i)).value();  // ids past 250
  db.insert_weighted_edge(301_node, 1_node, "e", Props().insert("w", 1), 0.5).value();
  // Scanned while the handle is still open, so this also shows that an acknowledged write is
  // already visible in the file to another reader.
  auto scan = Wal::scan_file(store() / "ostrune.wal");
  ASSERT_TRUE(scan);
  // One first node, 300 more nodes and one edge. Counting from 0, the last node insert is at index
  // 300 and the edge at 301.
  ASSERT_EQ(scan->records.size(), 302u);
  EXPECT_EQ(scan->records[300].second,
            WalEntry(WalEntry::InsertNode{301_node, "n", props_of(299)}));
  EXPECT_EQ(scan->records[301].second, WalEntry(WalEntry::InsertEdge{1_edge, 301_node, 1_node, "e",
                                                                     Props().insert("w", 1), 0.5}));
}

// Lists nested `depth` deep around one text.
Value nested_list(int depth, Value inner = Value("x")) {
  // Wraps from the inside out: depth 2 around "x" gives [["x"]], and depth 0 gives the inner value
  // unchanged.
  Value v = std::move(inner);
  for (int i = 0; i < depth; ++i) v = Value::list({std::move(v)});
  return v;
}

// Writes the log's decoder would not read back are refused before anything changes: the
// graph, the next ids and the log stay as they were, and every record before and after a
// refused one survives reopening.
TEST_F(DbTest, WritesTheReaderWouldRefuseAreRefusedFirst) {
  const std::string bad = "caf\xC3";  // a cut two-byte sequence
  struct Case {
    const char* name;
    std::string label;
    Props props;
    const char* words;
  };
  // Each row puts the bad part in one place and keeps the rest valid. `words` is a piece of the
  // error's full text, searched for with find, so it need not be the whole message.
  const std::vector<Case> cases = {
      {"label", bad, {}, "not valid UTF-8"},
      {"property name", "n", Props().insert(bad, 1), "not valid UTF-8"},
      {"text value", "n", Props().insert("quote", bad), "property \"quote\" holds text"},
      {"text inside a list", "n", Props().insert("l", nested_list(3, Value(bad))),
       "not valid UTF-8"},
      {"lists too deep", "n", Props().insert("deep", nested_list(kMaxDecodeNesting + 1)),
       "nests lists more than 256 deep"},
  };
  NodeId a;
  {
    Ostrune db = Open();
    a = db.insert_node("n", props_of(1)).value();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Taken anew in each round and compared at its end: a refused write must not add even part
      // of a frame.
      const auto log_size = std::filesystem::file_size(store() / "ostrune.wal");
      auto node = db.insert_node(c.label, c.props);
      ASSERT_FALSE(node);
      EXPECT_NE(node.error().to_string().find(c.words), std::string::npos)
          << node.error().to_string();
      // Both endpoints are the existing node, so the refusal comes from the label or the
      // properties. A missing endpoint would give a success with an empty optional and not an
      // error.
      auto edge = db.insert_weighted_edge(a, a, c.label, c.props, 1.0);
      ASSERT_FALSE(edge);
      EXPECT_NE(edge.error().to_string().find(c.words), std::string::npos);
      // update_props takes no label, so the row whose only bad part is the label has nothing to
      // test here.
      if (c.label == "n") {
        auto update = db.update_props(a, c.props);
        ASSERT_FALSE(update);
        EXPECT_NE(update.error().to_string().find(c.words), std::string::npos);
      }
      EXPECT_EQ(std::filesystem::file_size(store() / "ostrune.wal"), log_size);
      EXPECT_EQ(db.graph().node_count(), 1u);
      EXPECT_EQ(db.graph().edge_count(), 0u);
      // One node was inserted, so the next id is still 2. The refusal has to come before an id is
      // taken, or the node inserted after the loop would not be node 2.
      EXPECT_EQ(db.graph().next_node_id(), 2u);
      EXPECT_EQ(db.get_node(a)->props, props_of(1));
    }
    // Records refused by the log itself, written through it directly.
    EXPECT_FALSE(db.wal_log(WalEntry::InsertNode{9_node, bad, {}}));
    // wal_log leaves the graph alone, so this checks the log's own refusal, apart from the one
    // made by the write methods.
    EXPECT_FALSE(db.wal_log(WalEntry::UpdateProps{a, Props().insert("q", bad)}));
    // The deepest nesting the reader takes is written, and so is a later record.
    Props deepest = Props().insert("deep", nested_list(kMaxDecodeNesting));
    // One level less than the row "lists too deep", which pins the limit from both sides.
    ASSERT_TRUE(db.insert_node("n", deepest));
    ASSERT_TRUE(db.insert_node("n", props_of(3)));
  }
  Ostrune db = Open();
  // The log was read to its end without complaint. Had a refused record been written, the later
  // openings would stop at it and lose the good records behind it.
  EXPECT_EQ(warning_, "");
  EXPECT_EQ(db.graph().node_count(), 3u);
  EXPECT_EQ(db.get_node(2_node)->props, Props().insert("deep", nested_list(kMaxDecodeNesting)));
  EXPECT_EQ(db.get_node(3_node)->props, props_of(3));
  // An in-memory handle refuses the same writes, so a store behaves alike in both forms.
  Ostrune memory = Ostrune::memory(kDim, Distance::Cosine);
  // No log is involved here, so the check cannot depend on the encoder of a durable handle having
  // run.
  EXPECT_FALSE(memory.insert_node("n", Props().insert("quote", bad)));
  EXPECT_EQ(memory.graph().node_count(), 0u);
}

TEST_F(DbTest, EdgeToAMissingNodeLogsNothing) {
  Ostrune db = Open();
  NodeId a = db.insert_node("n", {}).value();
  auto size_before = std::filesystem::file_size(store() / "ostrune.wal");
  // A missing endpoint is an ordinary outcome: the call succeeds with an empty optional. Logging
  // it anyway would make replay carry a record for an edge that the graph does not have.
  auto e = db.insert_weighted_edge(a, 999_node, "x", {}, 1.0);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->has_value());
  EXPECT_EQ(std::filesystem::file_size(store() / "ostrune.wal"), size_before);
  EXPECT_EQ(db.graph().edge_count(), 0u);
}

TEST_F(DbTest, LoggedChangesOfEveryKindReplay) {
  {
    Ostrune db = Open();
    // The three nodes get ids 1, 2 and 3. The calls below use each kind of write once with effect,
    // and some of them once without.
    NodeId a = db.insert_node("n", props_of(1)).value();
    NodeId b = db.insert_node("n", props_of(2)).value();
    NodeId c = db.insert_node("n", props_of(3)).value();
    db.insert_weighted_edge(a, b, "ab", {}, 1).value();
    EdgeId bc = db.insert_weighted_edge(b, c, "bc", {}, 1).value().value();
    EXPECT_TRUE(db.update_props(a, Props().insert("extra", true)).value());
    // Node 77 does not exist, so the call succeeds with false, changes nothing and logs nothing.
    EXPECT_FALSE(db.update_props(77_node, Props().insert("extra", true)).value());
    EXPECT_TRUE(db.set_embedding(b, {1, 0, 0, 0}).value());
    EXPECT_TRUE(db.set_embedding(a, {1, 0}).value()) << "any length reaches the graph";
    EXPECT_TRUE(db.remove_edge(bc).value());
    EXPECT_TRUE(db.remove_node(c).value());
    // The second removal finds nothing and returns an empty optional, which is how a caller tells
    // it from the first.
    EXPECT_FALSE(db.remove_node(c).value());
  }
  Ostrune db = Open();
  // The update merges into the stored map: i and text from the insert are still there beside the
  // new key. A replay that replaced the map would leave `extra` alone.
  EXPECT_EQ(db.get_node(1_node)->props, std::move(props_of(1)).insert("extra", true));
  EXPECT_EQ(db.get_node(2_node)->embedding, (std::vector<float>{1, 0, 0, 0}));
  EXPECT_EQ(db.get_node(1_node)->embedding, (std::vector<float>{1, 0}));
  EXPECT_TRUE(db.hnsw().contains(2));
  // The length check has to be the same in replay as in the live call, or a reopened store would
  // index vectors that the running one did not.
  EXPECT_FALSE(db.hnsw().contains(1)) << "a vector of the wrong length is not indexed";
  EXPECT_FALSE(db.get_node(3_node));
  // Edge bc went with remove_edge before its endpoint c was removed, which leaves ab.
  EXPECT_EQ(db.graph().edge_count(), 1u);
  // Node 3 is gone, but its id is not given out again: replay sees its insert before its removal
  // and moves the counter past it.
  EXPECT_EQ(db.insert_node("n", {}).value(), 4_node);
}

// Opening fills the label indexes as it replays, also across labels that alternate and
// around records applied the ordinary way (a removal) between the inserts.
TEST_F(DbTest, ReplayKeepsTheLabelIndexes) {
  {
    Ostrune db = Open();
    // Edge ids in this test: x from a to b is 1, y from b to c is 2, and the later y from a to b
    // is 3. Removing c takes edge 2 with it.
    NodeId a = db.insert_node("n", props_of(1)).value();
    NodeId b = db.insert_node("m", props_of(2)).value();
    NodeId c = db.insert_node("n", props_of(3)).value();
    db.insert_weighted_edge(a, b, "x", {}, 1).value();
    db.insert_weighted_edge(b, c, "y", {}, 1).value();
    EXPECT_TRUE(db.remove_node(c).value());
    db.insert_node("n", props_of(4)).value();
    db.insert_weighted_edge(a, b, "y", {}, 2).value();
  }
  Ostrune db = Open();
  // The order in which a label index returns its ids is not part of what is tested, so both sides
  // are compared sorted.
  auto sorted = [](auto v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(db.graph().nodes_with_label("n")), (std::vector<NodeId>{1_node, 4_node}));
  EXPECT_EQ(sorted(db.graph().nodes_with_label("m")), (std::vector<NodeId>{2_node}));
  EXPECT_EQ(sorted(db.graph().edges_with_label("x")), (std::vector<EdgeId>{1_edge}));
  // Edge 2 had this label too and must have left the index when its endpoint c was removed. A
  // stale entry would show here as an extra id.
  EXPECT_EQ(sorted(db.graph().edges_with_label("y")), (std::vector<EdgeId>{3_edge}));
  EXPECT_EQ(db.get_node(4_node)->props, props_of(4));
  // Edges 1 and 3 both run from node 1 to node 2, and parallel edges count separately.
  EXPECT_EQ(db.neighbors(1_node, Direction::Outgoing, std::nullopt).size(), 2u);
  // Three edges were logged, one of which is gone; the counter still goes on at 4.
  EXPECT_EQ(db.insert_weighted_edge(4_node, 1_node, "x", {}, 1).value(),
            std::optional<EdgeId>(4_edge));
}

TEST_F(DbTest, MemoryHandle) {
  Ostrune db = Ostrune::memory(kDim, Distance::Cosine);
  EXPECT_FALSE(db.is_durable());
  EXPECT_EQ(db.insert_node("n", {}).value(), 1_node);
  // Without a log the call succeeds and does nothing. In particular it does not apply the record,
  // since wal_log never changes the graph.
  EXPECT_TRUE(db.wal_log(WalEntry::RemoveNode{1_node}));
  EXPECT_TRUE(db.ensure_writable());
  EXPECT_TRUE(db.checkpoint());
  EXPECT_EQ(db.hnsw().dim(), kDim);
  EXPECT_EQ(db.hnsw().m(), 16u);
}

TEST_F(DbTest, FirstHandleBuildsTheRuntimeProfileOnce) {
  Ostrune a = Ostrune::memory(kDim, Distance::Cosine);
  // The count belongs to the process. It is 1 whether this test runs alone or after others that
  // made handles before, and neither a durable nor another in-memory handle raises it.
  EXPECT_EQ(runtime_detections(), 1u);
  Ostrune b = Open();
  Ostrune c = Ostrune::memory(kDim, Distance::Cosine);
  EXPECT_EQ(runtime_detections(), 1u);
}

TEST_F(DbTest, SecondHandleInTheSameProcessIsRefused) {
  // Held in an optional so that reset() can close it in the middle of the test. A flock belongs to
  // the open file and not to the process, so the second opening of LOCK is refused even from here.
  std::optional<Ostrune> first = Open();
  EXPECT_EQ(OpenError(), held_text(store()));
  EXPECT_EQ(TryOpen().error().kind(), ErrorKind::Locked);
  first.reset();
  EXPECT_EQ(OpenError(), "opened");
}

TEST_F(DbTest, SecondProcessIsRefusedUntilTheFirstHandleIsDropped) {
  // The child reports on `ready` and waits on `go`, so each step of one process is finished before
  // the other one looks. No sleeps are needed.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened after the fork, so the lock belongs to the child alone. Had the parent opened it
    // first, both processes would share one open file and with it one lock.
    auto db = Ostrune::open_with_sync(store(), kDim, 16, 200, Distance::Cosine, SyncMode::never());
    char byte = db ? 'y' : 'n';
    (void)::write(ready[1], &byte, 1);
    (void)::read(go[0], &byte, 1);  // hold the handle until told to drop it
    // Assigning an error destroys the handle while the process lives on. The lock must go with the
    // handle, not with the end of the process.
    db = fail("dropped");
    byte = 'd';
    (void)::write(ready[1], &byte, 1);
    (void)::read(go[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried to open; the byte is 'n' if it failed, which stops the test
  // here.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_EQ(OpenError(), held_text(store()));
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'd');
  EXPECT_EQ(OpenError(), "opened") << "the child still runs, but its handle is gone";
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child ends through _exit and never returns from the test body, so the fixture's temporary
  // directory is deleted by the parent alone.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DbTest, OpeningErrors) {
  // A plain file where a directory is needed as parent, so creating the store fails with ENOTDIR.
  // The message names the directory, and the system's reason follows as the cause.
  write_bytes(dir_ / "plain", {1});
  auto blocked = Ostrune::open_with_sync(dir_ / "plain" / "store", kDim, 16, 200, Distance::Cosine,
                                         SyncMode::never());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "creating db dir: " + (dir_ / "plain" / "store").string());
  EXPECT_EQ(blocked.error().causes().front(), Error::from_errno(ENOTDIR).message());

  // A directory named LOCK exists but cannot be opened as a lock file, which makes the opening
  // fail before any lock is taken.
  std::filesystem::create_directories(store() / "LOCK");
  EXPECT_EQ(OpenError(), "opening lock file: " + (store() / "LOCK").string());
  std::filesystem::remove(store() / "LOCK");

  // The same trick on the log path. This failure comes after the lock was taken, so the successful
  // opening at the end shows that an error return gives the lock back.
  std::filesystem::create_directories(store() / "ostrune.wal");
  auto wal_blocked = TryOpen();
  ASSERT_FALSE(wal_blocked);
  // The system error is the innermost link of the chain, so only the last entry is compared.
  EXPECT_EQ(wal_blocked.error().chain().back(), Error::from_errno(EISDIR).message());
  std::filesystem::remove(store() / "ostrune.wal");
  EXPECT_EQ(OpenError(), "opened") << "a failed opening released the lock";
}

TEST_F(DbTest, SnapshotErrors) {
  Graph graph;
  graph.insert_node("n", {});
  // `arrange` runs in a newly emptied store. The message is compared whole, and the kind
  // separately, because a caller acts on the kind and not on the text.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    size_t dim;
    std::string message;
    ErrorKind kind;  // what a front-end decides by: damage names the repair
  } cases[] = {
      {"version 2", [&] { WriteSnapshot(graph, 0, kDim, 2); }, kDim,
       "db version mismatch: expected 1, got 2", ErrorKind::Corruption},
      {"undecodable",
       [&] {
         // Two bytes that do not decode as a snapshot. The failure counts as corruption, as a
         // wrong version does, and not as an input or system error.
         write_bytes(store() / "ostrune.bin", {1, 2});
       },
       kDim, "deserializing db snapshot", ErrorKind::Corruption},
      {"dimension", [&] { WriteSnapshot(graph, 0, 384, 1, /*with_vector=*/true); }, 768,
       "dimension mismatch: " + store().string() +
           " holds 384-dim vectors but 768 was requested (the first insert or search would panic)",
       ErrorKind::InvalidInput},
      {"unreadable", [&] { std::filesystem::create_directories(store() / "ostrune.bin"); }, kDim,
       "reading db file: " + (store() / "ostrune.bin").string(), ErrorKind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes LOCK as well, so a row cannot be affected by what an earlier one left.
    std::filesystem::remove_all(store());
    std::filesystem::create_directories(store());
    c.arrange();
    EXPECT_EQ(OpenError(c.dim), c.message);
    EXPECT_EQ(OpenError(c.dim), c.message) << "the failed opening released the lock";
    // OpenError returns only the message, so a further opening is needed to look at the kind.
    auto refused = TryOpen(c.dim);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), c.kind);
  }
}

// A checkpoint killed before its rename leaves temporary snapshot files: the next writer's
// opening removes them, a reader leaves the directory as it is.
TEST_F(DbTest, WriterOpeningRemovesLeftoverTemporaries) {
  { Ostrune db = Open(); }
  // These stand in for files that a killed checkpoint was still writing. Their content does not
  // matter, since they are removed by name and not read.
  const std::vector<std::filesystem::path> leftovers = {store() / "ostrune.bin.tmp",
                                                        store() / "ostrune.hyperedges.tmp"};
  for (const auto& path : leftovers) write_bytes(path, std::vector<uint8_t>(4096, 0xAB));
  { Ostrune reader = OpenReadOnly(); }
  // A reader may run beside a writer in the middle of a checkpoint, where these files are in use,
  // so it has to leave them alone.
  for (const auto& path : leftovers) EXPECT_TRUE(std::filesystem::exists(path));
  Ostrune db = Open();
  // The writer can remove them because it holds the exclusive lock by then, so no other checkpoint
  // can be writing them.
  for (const auto& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

// A snapshot whose index holds no vectors opens with any dimension, like a store without one.
TEST_F(DbTest, SnapshotWithoutVectorsOpensWithAnyDimension) {
  Graph graph;
  graph.insert_node("n", props_of(1));
  // The file says 384, but its index is empty. There is no vector that could disagree with the
  // dimension asked for.
  WriteSnapshot(graph, 0, 384);
  {
    auto db = TryOpen(16);
    ASSERT_TRUE(db) << db.error().debug_string();
    // The index takes the requested dimension, not the one in the file, while the graph still
    // comes from the snapshot.
    EXPECT_EQ(db->hnsw().dim(), 16u);
    EXPECT_EQ(db->get_node(1_node)->props, props_of(1));
  }
  auto reader = Ostrune::open_read_only(store(), 768, 16, 200, Distance::Cosine);
  ASSERT_TRUE(reader) << reader.error().debug_string();
  EXPECT_EQ(reader->hnsw().dim(), 768u);
}

TEST_F(DbTest, SnapshotKeepsItsOwnIndexParameters) {
  Graph graph;
  WriteSnapshot(graph, 0, 384);
  // Asks for m = 32, while WriteSnapshot built its index with 16. The value in the file wins,
  // because the caller's parameters serve only when there is no snapshot.
  auto db = TryOpen(384, 32);
  ASSERT_TRUE(db) << db.error().debug_string();
  EXPECT_EQ(db->hnsw().m(), 16u);
}

TEST_F(DbTest, RecoveryFromSnapshotAndLog) {
  Graph graph;
  graph.insert_node_with_id(1_node, "snap", props_of(1));
  graph.insert_node_with_id(7_node, "snap", props_of(7));
  // Checkpoint 40 splits the log below: records 39 and 40 are skipped, and replay starts with 41.
  WriteSnapshot(graph, 40);
  WriteLog({
      {39, WalEntry::InsertNode{20_node, "old", {}}},
      {40, WalEntry::InsertNode{21_node, "at checkpoint", {}}},
      {41, WalEntry::InsertNode{22_node, "after", {}}},
      {42, WalEntry::RemoveNode{500_node}},
      {43, WalEntry::SetEmbedding{7_node, {1, 2}}},
      {44, WalEntry::SetEmbedding{600_node, {1, 2, 3, 4}}},
      {45, WalEntry::Reserved<8>{5}},
      {46, WalEntry::InsertEdge{3_edge, 1_node, 22_node, "e", {}, 2.0}},
  });
  Ostrune db = Open();
  EXPECT_EQ(db.get_node(1_node)->label, "snap");
  EXPECT_EQ(db.get_node(7_node)->props, props_of(7));
  EXPECT_FALSE(db.get_node(20_node));
  // The boundary is inclusive. Applying record 40 again would be a repeat, and skipping 41 as well
  // would lose a write.
  EXPECT_FALSE(db.get_node(21_node)) << "the record at the checkpoint is in the snapshot already";
  EXPECT_EQ(db.get_node(22_node)->label, "after");
  EXPECT_EQ(db.get_node(7_node)->embedding, (std::vector<float>{1, 2}));
  EXPECT_FALSE(db.hnsw().contains(7)) << "wrong length: graph only";
  EXPECT_TRUE(db.hnsw().contains(600)) << "right length: indexed though no such node";
  EXPECT_EQ(db.graph().get_edge(3_edge)->to, 22_node);
  // The highest id that was really inserted is 22. Ids 500 and 600 occur only in a removal and an
  // embedding, and those do not move the counter; nor do the skipped records 20 and 21.
  EXPECT_EQ(db.insert_node("n", {}).value(), 23_node);
  // The log ended at LSN 46, the insert just above took 47, so 48 is next.
  EXPECT_EQ(db.wal()->next_lsn(), 48u);
}

TEST_F(DbTest, RemoveNodeOfAnAbsentIdStillDropsItsVector) {
  // An embedding of the right length is indexed even when the graph has no such node, so the index
  // can hold a vector without an owner.
  WriteLog({{1, WalEntry::SetEmbedding{9_node, {1, 0, 0, 0}}}});
  { EXPECT_TRUE(Open().hnsw().contains(9)); }
  // Replay has to drop the vector on a removal even though the graph finds no node to remove.
  // Acting only on a successful removal would leave the vector in search results.
  WriteLog({{1, WalEntry::SetEmbedding{9_node, {1, 0, 0, 0}}}, {2, WalEntry::RemoveNode{9_node}}});
  Ostrune db = Open();
  EXPECT_FALSE(db.hnsw().contains(9));
  EXPECT_EQ(db.graph().node_count(), 0u);
}

TEST_F(DbTest, HyperedgeSidecar) {
  Graph graph;
  graph.insert_node_with_id(1_node, "n", {});
  graph.insert_node_with_id(2_node, "n", {});
  HyperEdgeMap hyper;
  // Written under id 5 with node 2 as a member, so the checks can look it up by its id and also
  // through that node.
  hyper[5_hyperedge] =
      HyperEdge{5_hyperedge, "co", {{"a", 1_node}, {"b", 2_node}}, {}, 1.0, std::nullopt, 10, 3};
  struct Case {
    const char* name;
    bool with_snapshot;
    // No value means that the file is not written at all, which is different from one that does
    // not decode.
    std::optional<std::vector<uint8_t>> sidecar;
    size_t hyperedges;
  } cases[] = {
      {"snapshot and sidecar", true, encode_record(hyper), 1},
      {"sidecar missing", true, std::nullopt, 0},
      {"sidecar corrupt", true, std::vector<uint8_t>{5, 0xFF}, 0},
      {"sidecar without snapshot", false, encode_record(hyper), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store());
    std::filesystem::create_directories(store());
    // The sidecar belongs to the snapshot: the last row shows that it is ignored when there is
    // none, although it decodes well.
    if (c.with_snapshot) WriteSnapshot(graph, 0);
    if (c.sidecar) write_bytes(store() / "ostrune.hyperedges", *c.sidecar);
    Ostrune db = Open();
    EXPECT_EQ(db.graph().hyperedge_count(), c.hyperedges);
    if (c.hyperedges > 0) {
      EXPECT_EQ(db.graph().get_hyperedge(5_hyperedge)->valid_to, 10);
      // The sidecar holds just the map from id to hyperedge. Finding the edge through a member
      // node shows that the lookup by node was rebuilt on loading.
      EXPECT_EQ(db.graph().hyperedges_of(2_node), std::vector<HyperEdgeId>{5_hyperedge});
    }
  }
}

TEST_F(DbTest, CheckpointRoundTrips) {
  {
    Ostrune db = Open();
    for (int k = 1; k <= 5; ++k) db.insert_node("n", props_of(k)).value();
    db.insert_weighted_edge(1_node, 2_node, "e", {}, 0.5).value();
    db.set_embedding(3_node, {0, 1, 0, 0}).value();
    // Made directly on the graph, so no log record exists for it. The checkpoint below is the only
    // thing that carries it to disk.
    db.graph().insert_hyperedge_with_id(4_hyperedge, "h", {{"r", 1_node}}, {}, 1, std::nullopt,
                                        std::nullopt, 0);
    ASSERT_TRUE(db.checkpoint());
    // Emptied and not deleted. What it held is now in the snapshot.
    EXPECT_EQ(std::filesystem::file_size(store() / "ostrune.wal"), 0u);
    EXPECT_TRUE(std::filesystem::exists(store() / "ostrune.bin"));
    EXPECT_TRUE(std::filesystem::exists(store() / "ostrune.hyperedges"));
    db.insert_node("n", props_of(6)).value();  // after the checkpoint: in the emptied log
  }
  {
    Ostrune db = Open();
    // Nodes 1 to 5 come from the snapshot and node 6 from the log.
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(db.get_node(NodeId(k))->props, props_of(k));
    EXPECT_EQ(db.graph().get_edge(1_edge)->from, 1_node);
    EXPECT_TRUE(db.hnsw().contains(3));
    EXPECT_EQ(db.graph().hyperedge_count(), 1u);
    // Five nodes, an edge and an embedding (LSNs 1 to 7) before the checkpoint, one node after.
    EXPECT_EQ(db.wal()->next_lsn(), 9u) << "LSNs continue after the checkpoint";
    // Takes LSN 9, which the next checkpoint covers.
    EXPECT_EQ(db.insert_node("n", {}).value(), 7_node);
    ASSERT_TRUE(db.checkpoint());
    ASSERT_TRUE(db.checkpoint()) << "a checkpoint of an empty log is fine";
  }
  Ostrune db = Open();
  EXPECT_EQ(db.graph().node_count(), 7u);
  // The log is empty at this point, so its records cannot tell where to go on. The number comes
  // from the snapshot's checkpoint, LSN 9, plus one. Starting again at 1 would make the next
  // opening skip new records as old ones.
  EXPECT_EQ(db.wal()->next_lsn(), 10u);
}

// The crash windows of a checkpoint, rebuilt by hand: whatever step the crash interrupted,
// the store opens to the same state.
TEST_F(DbTest, CheckpointCrashWindowsOpenToTheSameState) {
  {
    Ostrune db = Open();
    for (int k = 1; k <= 4; ++k) db.insert_node("n", props_of(k)).value();
  }
  // Kept because the checkpoint below empties the log. It holds the four inserts, LSNs 1 to 4.
  const auto log_before = read_bytes(store() / "ostrune.wal");
  {
    Ostrune db = Open();
    ASSERT_TRUE(db.checkpoint());
  }
  // Holds the same four nodes with checkpoint 4, so snapshot and saved log overlap completely.
  const auto snapshot = read_bytes(store() / "ostrune.bin");
  struct Case {
    const char* name;
    bool snapshot_renamed;
    bool log_truncated;
    bool temporary_left;
  } cases[] = {
      {"crash while writing the temporary file", false, false, true},
      {"crash between rename and truncation", true, false, false},
      {"crash after truncation", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a db file and puts back what its crash would have left, so the order
    // of the rows does not matter.
    std::filesystem::remove(store() / "ostrune.bin");
    if (c.snapshot_renamed) write_bytes(store() / "ostrune.bin", snapshot);
    if (c.temporary_left) {
      // Seven bytes of the real snapshot: a partly written temporary file, which must not be taken
      // for the db file.
      write_bytes(store() / "ostrune.bin.tmp", {snapshot.begin(), snapshot.begin() + 7});
    }
    // In the second row the snapshot and the full log are both present. Records 1 to 4 are at or
    // below the checkpoint and get skipped, so nothing is applied twice.
    write_bytes(store() / "ostrune.wal", c.log_truncated ? std::vector<uint8_t>{} : log_before);
    {
      Ostrune db = Open();
      EXPECT_EQ(db.graph().node_count(), 4u);
      for (int k = 1; k <= 4; ++k) EXPECT_EQ(db.get_node(NodeId(k))->props, props_of(k));
      // In each row the last LSN is 4, known from the log, from the snapshot, or from both.
      EXPECT_EQ(db.wal()->next_lsn(), 5u);
      EXPECT_EQ(db.insert_node("n", {}).value(), 5_node);
    }
    // Shows that the node written after recovery has an LSN above the checkpoint; one at or below
    // it would be skipped here and the count would stay 4.
    Ostrune db = Open();
    EXPECT_EQ(db.graph().node_count(), 5u);
    // The writer's opening has removed it already; removing a missing file is not an error.
    std::filesystem::remove(store() / "ostrune.bin.tmp");
  }
}

// Finds `text` in a file's bytes; its offset, or the size when it is not there.
size_t offset_of(const std::vector<uint8_t>& bytes, const std::string& text) {
  // std::search returns the end when there is no match, which makes the result the size. A caller
  // that indexes with the result must know that the text is there.
  return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) -
                             bytes.begin());
}

// Each checkpoint lists the sums of its files; damage the sums can see stops every opening,
// while a store without a sums file opens as it always did.
TEST_F(DbTest, SnapshotSumsCatchDamage) {
  {
    Ostrune db = Open();
    // Five nodes go into the snapshot, at checkpoint 5. The two written after it stay in the log
    // as LSNs 6 and 7.
    for (int k = 1; k <= 5; ++k) db.insert_node("n", props_of(k)).value();
    ASSERT_TRUE(db.checkpoint());
    for (int k = 6; k <= 7; ++k) db.insert_node("n", props_of(k)).value();
  }
  const auto snapshot = read_bytes(store() / "ostrune.bin");
  auto sums = parse_sums(read_bytes(store() / "ostrune.sums"));
  ASSERT_TRUE(sums);
  EXPECT_EQ(check_sum(*sums, "ostrune.bin", snapshot), SumCheck::Matches);
  // The entry holds the name, the size, the checksum of the whole file, the checkpoint LSN and the
  // checksum of the file's head. The LSN is what later tells a damaged file from a different one.
  EXPECT_EQ((*sums)[0], (FileSum{"ostrune.bin", snapshot.size(), tessary::base::crc32c(snapshot), 5,
                                 head_crc_of(snapshot)}));

  auto text = snapshot;
  // Offset 5 in "node-3" is the digit. The size and the checkpoint LSN stay as listed, so the
  // checksum alone can reveal the change.
  text[offset_of(text, "node-3") + 5] = '4';  // a stored text changes, and still decodes
  const std::string damaged = "db file is damaged: " + (store() / "ostrune.bin").string() +
                              " does not match its checksum in " +
                              (store() / "ostrune.sums").string();
  write_bytes(store() / "ostrune.bin", text);
  EXPECT_EQ(OpenError(), damaged);
  // A reader is refused with the same words: damage found by the sums is not a matter of who opens
  // the store.
  auto reader = Ostrune::open_read_only(store(), kDim, 16, 200, Distance::Cosine);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().message(), damaged);

  // Another checkpoint number: the sums describe another snapshot (as after a writer that
  // keeps no sums replaced it), so it is read as it is, with a warning; records 6 and 7 are
  // then taken as held by it.
  auto lsn = snapshot;
  // The checkpoint LSN is the last field and small enough here for one byte, so this turns 5 into
  // 6 and changes nothing else.
  lsn.back() = 6;
  write_bytes(store() / "ostrune.bin", lsn);
  const std::string stale = "the snapshot " + (store() / "ostrune.bin").string() +
                            " is not verified: ostrune.sums describes another file of that name "
                            "(one put in place by a writer that keeps no sums); it is read as it "
                            "is (the next compaction writes its sums again)";
  // Neither opening repairs anything, so the second one meets the same files and has to give the
  // same warning.
  for (bool writer : {false, true}) {
    auto db = TryOpenAs(writer);
    EXPECT_EQ(warning_, "ostrune: " + stale + "\n");
    ASSERT_TRUE(db) << db.error().debug_string();
    EXPECT_EQ(db->warnings(), std::vector<std::string>{stale});
    // The snapshot's five nodes plus record 7. Record 6 is at the checkpoint that the altered file
    // claims, so it is skipped.
    EXPECT_EQ(db->graph().node_count(), 6u);
  }
  // A sums file that fails its own check is not used, nor is one that is missing.
  auto bad_sums = read_bytes(store() / "ostrune.sums");
  // One changed bit near the end is enough for the sums file to fail its own check and be set
  // aside whole.
  bad_sums[bad_sums.size() - 3] ^= 1;
  EXPECT_FALSE(parse_sums(bad_sums));
  write_bytes(store() / "ostrune.sums", bad_sums);
  write_bytes(store() / "ostrune.bin", snapshot);
  // The untouched snapshot with its five nodes, read without verification, and then records 6 and
  // 7.
  EXPECT_EQ(Open().graph().node_count(), 7u);
  std::filesystem::remove(store() / "ostrune.sums");
  write_bytes(store() / "ostrune.bin", text);
  {
    Ostrune db = Open();
    // The changed text that was refused above is now read as it is: i is still 3, but the text
    // says node-4. Without sums there is nothing to hold the file against.
    EXPECT_EQ(db.get_node(3_node)->props, Props().insert("i", 3).insert("text", "node-4"));
    EXPECT_EQ(db.warnings(), std::vector<std::string>{
                                 "the snapshot " + (store() / "ostrune.bin").string() +
                                 " is not verified: there is no ostrune.sums; it is read as it is "
                                 "(the next compaction writes its sums again)"});
    // The next compaction writes the sums again.
    ASSERT_TRUE(db.checkpoint());
  }
  // The new sums describe the snapshot just written, changed text included, so the opening has
  // nothing to warn about.
  EXPECT_TRUE(Open().warnings().empty());

  // A damaged sidecar does not stop an opening, which goes on without hyperedges; a
  // checkpoint, which would lose them for good, is refused.
  write_bytes(store() / "ostrune.bin", snapshot);
  // The sums left by the last checkpoint describe a different db file from the one just put back.
  std::filesystem::remove(store() / "ostrune.sums");
  {
    Ostrune db = Open();
    ASSERT_TRUE(db.checkpoint());
  }
  {
    Ostrune db = Open();
    // A hyperedge has to exist before the second checkpoint, so that it writes a sidecar for the
    // test to damage.
    db.graph().insert_hyperedge_with_id(1_hyperedge, "h", {{"r", 1_node}}, {}, 1, std::nullopt,
                                        std::nullopt, 0);
    ASSERT_TRUE(db.checkpoint());
  }
  auto side = read_bytes(store() / "ostrune.hyperedges");
  // One bit in the last byte, so the size still agrees with the sums.
  side.back() ^= 0x01;
  write_bytes(store() / "ostrune.hyperedges", side);
  for (bool writer : {false, true}) {
    auto db = TryOpenAs(writer);
    const std::string printed = warning_;
    ASSERT_TRUE(db) << db.error().debug_string();
    EXPECT_EQ(db->graph().hyperedges().size(), 0u);
    ASSERT_EQ(db->warnings().size(), 1u);
    EXPECT_EQ(printed, "ostrune: " + db->warnings()[0] + "\n");
    EXPECT_NE(db->warnings()[0].find("hyperedges file is damaged"), std::string::npos);
    // A reader's checkpoint is refused for being read-only before the sidecar matters, so only the
    // writer can show this refusal.
    if (writer) {
      auto refused = db->checkpoint();
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().message().find("salvaging the store keeps"), std::string::npos);
    }
  }
  // Neither the two openings nor the refused checkpoint rewrote the file, so what it still holds
  // can be recovered.
  EXPECT_EQ(read_bytes(store() / "ostrune.hyperedges"), side);
}

// A checkpoint keeps the generation it replaces: the older snapshot and the log that followed
// it rebuild the same state as the new snapshot and its log.
TEST_F(DbTest, CheckpointKeepsThePreviousGeneration) {
  {
    Ostrune db = Open();
    // First generation: a snapshot at checkpoint 1. Records 2 and 3 follow it, the second
    // checkpoint covers them, and record 4 stays in the live log.
    db.insert_node("n", props_of(1)).value();
    ASSERT_TRUE(db.checkpoint());
    db.insert_node("n", props_of(2)).value();
    db.insert_node("n", props_of(3)).value();
    ASSERT_TRUE(db.checkpoint());
    db.insert_node("n", props_of(4)).value();
  }
  auto sums = parse_sums(read_bytes(store() / "ostrune.sums"));
  ASSERT_TRUE(sums);
  EXPECT_EQ(check_sum(*sums, "ostrune.bin.prev", read_bytes(store() / "ostrune.bin.prev")),
            SumCheck::Matches);
  // The entries are ostrune.bin and ostrune.bin.prev.
  EXPECT_EQ(sums->size(), 2u) << "the two db files; no sidecar was written";

  // A separate directory, so that the older snapshot can be opened as the db file without
  // disturbing the store, and without the sums that describe the newer one.
  auto older = dir_ / "older";
  std::filesystem::create_directories(older);
  std::filesystem::copy_file(store() / "ostrune.bin.prev", older / "ostrune.bin");
  auto log = read_bytes(store() / "ostrune.wal.prev");
  EXPECT_EQ(Wal::scan_file(store() / "ostrune.wal.prev")->records.size(), 2u);
  auto tail = read_bytes(store() / "ostrune.wal");
  // The older log ends at LSN 3 and the live one starts at 4, so the joined log runs one up from
  // the older checkpoint. In the other order the LSNs would jump back.
  log.insert(log.end(), tail.begin(), tail.end());
  write_bytes(older / "ostrune.wal", log);
  auto db = Ostrune::open_read_only(older, kDim, 16, 200, Distance::Cosine);
  ASSERT_TRUE(db) << db.error().debug_string();
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(db->get_node(NodeId(k))->props, props_of(k));
  // Temporary names are gone once a checkpoint has finished, as each file was renamed to its final
  // name.
  for (const char* name : {"ostrune.bin.tmp", "ostrune.sums.tmp", "ostrune.bin.prev.tmp",
                           "ostrune.wal.tmp", "ostrune.wal.prev.tmp"}) {
    EXPECT_FALSE(std::filesystem::exists(store() / name)) << name;
  }
}

// A checkpoint whose snapshot cannot be written leaves the log as it was: nothing is lost,
// appends continue, and the next checkpoint succeeds.
TEST_F(DbTest, AFailedCheckpointKeepsTheLog) {
  {
    Ostrune db = Open();
    for (int k = 1; k <= 2; ++k) db.insert_node("n", props_of(k)).value();
    // A directory under the temporary file's name makes creating that file fail, so the checkpoint
    // stops at its first step.
    std::filesystem::create_directories(store() / "ostrune.bin.tmp");  // in the way
    ASSERT_FALSE(db.checkpoint());
    // The log may be emptied only once the snapshot is in place. Until then it is the only copy of
    // these two records.
    EXPECT_EQ(Wal::scan_file(store() / "ostrune.wal")->records.size(), 2u);
    // Written on the handle whose checkpoint failed, to show that appends are not left blocked.
    db.insert_node("n", props_of(3)).value();
    std::filesystem::remove(store() / "ostrune.bin.tmp");
  }
  {
    Ostrune db = Open();
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(db.get_node(NodeId(k))->props, props_of(k));
    // With the obstacle removed, the same data is checkpointed and the log emptied.
    ASSERT_TRUE(db.checkpoint());
  }
  EXPECT_EQ(std::filesystem::file_size(store() / "ostrune.wal"), 0u);
  EXPECT_EQ(Open().graph().node_count(), 3u);
}

// While a checkpoint renames its files into place the sums list both generations, and a
// crash leaves either db file in place: each opens to the whole state.
TEST_F(DbTest, SumsOfACheckpointInProgressAcceptEitherGeneration) {
  {
    Ostrune db = Open();
    // The first checkpoint covers LSNs 1 and 2, the second one 3 and 4. The kept older log
    // therefore holds records 3 and 4.
    for (int k = 1; k <= 2; ++k) db.insert_node("n", props_of(k)).value();
    ASSERT_TRUE(db.checkpoint());
    for (int k = 3; k <= 4; ++k) db.insert_node("n", props_of(k)).value();
    ASSERT_TRUE(db.checkpoint());
  }
  const auto older = read_bytes(store() / "ostrune.bin.prev");
  const auto newer = read_bytes(store() / "ostrune.bin");
  const auto older_log = read_bytes(store() / "ostrune.wal.prev");
  // Two entries with the same name, one per generation, as the sums stand during the renames. A db
  // file is accepted when it matches either of them.
  write_bytes(store() / "ostrune.sums", [&] {
    std::string text =
        format_sums({{"ostrune.bin", older.size(), tessary::base::crc32c(older), 2},
                     {"ostrune.bin", newer.size(), tessary::base::crc32c(newer), 4}});
    return std::vector<uint8_t>(text.begin(), text.end());
  }());
  for (const auto* bin : {&older, &newer}) {
    SCOPED_TRACE(bin == &older ? "old db file, full log" : "new db file, full log");
    write_bytes(store() / "ostrune.bin", *bin);
    write_bytes(store() / "ostrune.wal", older_log);
    Ostrune db = Open();
    // Older file: two nodes plus records 3 and 4. Newer file: four nodes, with both records
    // skipped because its checkpoint is 4. Either way there are four nodes and the next LSN is 5.
    EXPECT_EQ(db.graph().node_count(), 4u);
    EXPECT_EQ(db.wal()->next_lsn(), 5u);
  }
}

// A log whose records start after a gap has lost what the gap held, and one whose LSNs do not
// run one up was changed by something other than our writer. The format reads both as they
// are: every opening goes on, and warns.
TEST_F(DbTest, LogPastItsSnapshotOrOutOfOrderOpensWithAWarning) {
  {
    Ostrune db = Open();
    // The first checkpoint covers LSN 3, the second LSN 4, and node 5 is left as the single record
    // of the log.
    for (int k = 1; k <= 3; ++k) db.insert_node("n", props_of(k)).value();
    ASSERT_TRUE(db.checkpoint());
    db.insert_node("n", props_of(4)).value();
    ASSERT_TRUE(db.checkpoint());
    db.insert_node("n", props_of(5)).value();
  }
  const auto snapshot = read_bytes(store() / "ostrune.bin");
  const std::string log = "the log " + (store() / "ostrune.wal").string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string warning;
    size_t nodes;
  } cases[] = {
      {"snapshot deleted", [&] { std::filesystem::remove(store() / "ostrune.bin"); },
       log + " starts at LSN 5 with no snapshot to hold the records before it: records 1 to 4 "
             "are in neither file",
       1},
      {"snapshot replaced by the previous one (no sums to tell)",
       [&] {
         // The sums describe the newer file, so they are removed to leave the gap in the LSNs as
         // the evidence: the older snapshot ends at 3 and the log starts at 5, so record 4 is
         // missing.
         std::filesystem::remove(store() / "ostrune.sums");
         std::filesystem::copy_file(store() / "ostrune.bin.prev", store() / "ostrune.bin",
                                    std::filesystem::copy_options::overwrite_existing);
       },
       log + " starts at LSN 5, but the snapshot holds records only up to LSN 3: records 4 to 4 "
             "are in neither file",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    for (bool writer : {false, true}) {
      auto db = TryOpenAs(writer);
      const std::string printed = warning_;
      ASSERT_TRUE(db) << db.error().debug_string();
      ASSERT_FALSE(db->warnings().empty());
      // The second row also warns that the snapshot is not verified, so the gap warning is looked
      // for at the end of the list and not as the only entry.
      EXPECT_EQ(db->warnings().back(), c.warning);
      EXPECT_NE(printed.find("ostrune: " + c.warning + "\n"), std::string::npos) << printed;
      // First row: node 5 alone, from the log. Second row: nodes 1 to 3 from the older snapshot
      // and node 5 from the log.
      EXPECT_EQ(db->graph().node_count(), c.nodes);
    }
    // Puts the newer snapshot back for the next row.
    write_bytes(store() / "ostrune.bin", snapshot);
  }

  // A log-only directory opens to exactly the state its records build, in any LSN order.
  WriteLog({{2, WalEntry::InsertNode{1_node, "n", props_of(1)}},
            {1, WalEntry::InsertNode{2_node, "n", props_of(2)}},
            {3, WalEntry::InsertNode{3_node, "n", props_of(3)}}});
  std::filesystem::remove(store() / "ostrune.bin");
  std::filesystem::remove(store() / "ostrune.sums");
  auto db = TryOpen();
  ASSERT_TRUE(db) << db.error().debug_string();
  // Without a snapshot no record is skipped, and records are applied in file order whatever their
  // LSNs say.
  EXPECT_EQ(db->graph().node_count(), 3u);
  // The two places are 2 to 1 and 1 to 3. The first record has LSN 2, so record 1 is reported as
  // missing before it, although that number turns up later in the file.
  EXPECT_EQ(db->warnings(),
            std::vector<std::string>{log + " starts at LSN 2 with no snapshot to hold the records "
                                           "before it: records 1 to 1 are in neither file; LSN 2 "
                                           "is followed by LSN 1 (2 places where the LSNs do not "
                                           "run one up)"});
}

// A List nested deeper than this system writes is a valid record: it is replayed, never taken
// for a torn tail.
TEST_F(DbTest, DeeplyNestedListsInTheLogAreReplayed) {
  // 300 levels are more than a handle agrees to write, so the record is laid down with WriteLog,
  // which has no such check.
  Value deep(1);
  for (int i = 0; i < 300; ++i) deep = Value::list({std::move(deep)});
  const Props props = Props().insert("deep", deep);
  WriteLog({{1, WalEntry::InsertNode{1_node, "n", props}},
            {2, WalEntry::InsertNode{2_node, "n", props_of(2)}}});
  const auto log = read_bytes(store() / "ostrune.wal");
  for (bool writer : {false, true}) {
    auto db = TryOpenAs(writer);
    ASSERT_TRUE(db) << db.error().debug_string();
    EXPECT_EQ(warning_, "");
    EXPECT_FALSE(db->damaged());
    EXPECT_EQ(db->get_node(1_node)->props, props);
    EXPECT_EQ(db->graph().node_count(), 2u);
  }
  // Had the record been taken for damage, the writer's opening would have cut the log at its start
  // and lost the good record behind it too.
  EXPECT_EQ(read_bytes(store() / "ostrune.wal"), log);
}

TEST_F(DbTest, ReadOnlyHandleBesideTheWriter) {
  Ostrune writer = Open();
  writer.insert_node("n", props_of(1)).value();
  writer.insert_node("n", props_of(2)).value();
  // A torn tail, as a writer killed mid-append leaves it.
  {
    std::vector<uint8_t> bytes = read_bytes(store() / "ostrune.wal");
    // Six bytes are less than a frame header, so no whole frame can begin there. They are added
    // behind the back of the open writer.
    bytes.insert(bytes.end(), {9, 0, 0, 0, 1, 2});
    write_bytes(store() / "ostrune.wal", bytes);
  }
  const auto size = std::filesystem::file_size(store() / "ostrune.wal");
  tessary::base::CollectedWarnings warnings;
  Ostrune reader = OpenReadOnly();
  // Reader and writer cut the same tail in their view, but here the file must keep it: the writer
  // may still be in the middle of that append.
  EXPECT_EQ(warnings.text(),
            "ostrune: WAL " + (store() / "ostrune.wal").string() +
                " had a torn/corrupt tail: dropped 6 bytes after LSN 2\n"
                "ostrune: opened read-only, so the log is left as it is; the next writer's "
                "opening cuts it there and keeps the cut bytes in a side file\n")
      << "warned, not repaired";
  EXPECT_EQ(std::filesystem::file_size(store() / "ostrune.wal"), size);
  ASSERT_TRUE(reader.log_damage());
  // The valid part ends where the six added bytes begin, so both good records are read.
  EXPECT_EQ(reader.log_damage()->valid_len, size - 6);
  EXPECT_EQ(reader.log_damage()->file_len, size);
  EXPECT_FALSE(writer.log_damage()) << "the writer opened a sound log";
  EXPECT_EQ(std::count_if(std::filesystem::directory_iterator(store()),
                          std::filesystem::directory_iterator(), [](const auto&) { return true; }),
            2)
      << "LOCK and the log, nothing beside them";
  EXPECT_TRUE(reader.is_read_only());
  EXPECT_EQ(reader.get_node(2_node)->props, props_of(2));

  const std::string refused =
      "store is open read-only (Ostrune::open_read_only): " + store().string();
  EXPECT_EQ(reader.insert_node("n", {}).error().message(), refused);
  EXPECT_EQ(reader.insert_weighted_edge(1_node, 2_node, "e", {}, 1).error().message(), refused);
  EXPECT_EQ(reader.update_props(1_node, {}).error().message(), refused);
  EXPECT_EQ(reader.set_embedding(1_node, {}).error().message(), refused);
  EXPECT_EQ(reader.remove_node(1_node).error().message(), refused);
  // There is no edge 1 in this store, yet the answer is the read-only error and not an empty
  // result: the check for writing comes before the lookup.
  EXPECT_EQ(reader.remove_edge(1_edge).error().message(), refused);
  EXPECT_EQ(reader.checkpoint().error().message(), refused);
  EXPECT_EQ(reader.ensure_writable().error().message(), refused);
  EXPECT_EQ(reader.insert_node("n", {}).error().kind(), ErrorKind::ReadOnly);
  // The refusals came before the graph was touched, so the reader still shows what it loaded.
  EXPECT_EQ(reader.graph().node_count(), 2u);
}

TEST_F(DbTest, ReadOnlyHandleAfterACheckpointAndOnAMissingDirectory) {
  {
    Ostrune writer = Open();
    writer.insert_node("n", props_of(1)).value();
    ASSERT_TRUE(writer.checkpoint());
    writer.insert_node("n", props_of(2)).value();
    Ostrune reader = OpenReadOnly();
    // One node from the snapshot and one from the log that followed it, read while the writer
    // still holds the lock.
    EXPECT_EQ(reader.graph().node_count(), 2u);
  }
  auto missing = Ostrune::open_read_only(dir_ / "none", kDim, 16, 200, Distance::Cosine);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening store read-only: " + (dir_ / "none").string());
  // The failed opening must not have created the directory, as a writer's opening would.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none"));

  // A directory holding only a log: nothing is created beside it.
  auto only_log = dir_ / "only-log";
  std::filesystem::create_directories(only_log);
  // The log kept by the checkpoint holds record 1, so it starts at the beginning and needs no
  // snapshot.
  std::filesystem::copy_file(store() / "ostrune.wal.prev", only_log / "ostrune.wal");
  auto reader = Ostrune::open_read_only(only_log, kDim, 16, 200, Distance::Cosine);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->graph().node_count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(only_log / "LOCK"));

  // The log that followed the checkpoint, without the snapshot that holds what came before.
  std::filesystem::copy_file(store() / "ostrune.wal", only_log / "ostrune.wal",
                             std::filesystem::copy_options::overwrite_existing);
  ::testing::internal::CaptureStderr();
  auto incomplete = Ostrune::open_read_only(only_log, kDim, 16, 200, Distance::Cosine);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(incomplete);
  // Record 2 is now the first one in the log and nothing holds record 1. The opening still
  // succeeds and leaves the judgement to the caller through warnings().
  EXPECT_EQ(incomplete->warnings(),
            std::vector<std::string>{"the log " + (only_log / "ostrune.wal").string() +
                                     " starts at LSN 2 with no snapshot to hold the records "
                                     "before it: records 1 to 1 are in neither file"});
}

// The writer of the crash test below, run in a fresh process (this test binary, exec'd with
// the variables set): it writes nodes and edges to a durable store and reports each
// acknowledged write on a pipe until it is killed.
struct Ack {
  uint8_t kind;  // 'n' node, 'e' edge
  // Number of the node in the child's writing order. It is stored as property i, so the parent can
  // rebuild the node's properties with props_of.
  int64_t seq;
  uint64_t id;
  // Endpoints of an edge; both are 0 in the record of a node.
  uint64_t from;
  uint64_t to;
};

TEST(DbCrashChild, WritesUntilKilled) {
  const char* dir = std::getenv("OSTRUNE_CRASH_CHILD_DIR");
  // In an ordinary run of the binary the variable is not set and the test steps aside; without
  // this it would loop forever.
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of the crash test";
  const int fd = std::atoi(std::getenv("OSTRUNE_CRASH_CHILD_FD"));
  const int64_t first_seq = std::atoll(std::getenv("OSTRUNE_CRASH_CHILD_SEQ"));
  auto db = Ostrune::open_with_sync(dir, kDim, 16, 200, Distance::Cosine, SyncMode::every_n(100));
  // Each failure has its own exit code, which the parent prints: 3 opening, 4 node, 5 pipe, 6
  // edge, 7 checkpoint.
  if (!db) ::_exit(3);
  NodeId prev;
  for (int64_t s = first_seq;; ++s) {
    auto id = db->insert_node("n", props_of(s));
    if (!id) ::_exit(4);
    Ack a{'n', s, id->value(), 0, 0};
    // Sent only after insert_node has returned, so a record on the pipe means that the write was
    // acknowledged. The struct is sent as raw bytes, which works because both ends run the same
    // binary.
    if (::write(fd, &a, sizeof a) != sizeof a) ::_exit(5);
    // The first node of each run has no predecessor, so each run starts its own chain of edges.
    if (prev.value() != 0) {
      auto e = db->insert_weighted_edge(prev, *id, "next", Props().insert("s", s), 1.0);
      if (!e || !e->has_value()) ::_exit(6);
      Ack b{'e', s, (*e)->value(), prev.value(), id->value()};
      if (::write(fd, &b, sizeof b) != sizeof b) ::_exit(5);
    }
    prev = *id;
    // Checkpoints now and then, so that some kills can fall into or just after one and not only
    // between appends.
    if (s % 700 == 0 && !db->checkpoint()) ::_exit(7);
  }
}

// The writer of the read-only test below, in a fresh process: inserts nodes one after
// another, checkpoints every 40 of them, and reports each acknowledged node id.
TEST(DbCheckpointingChild, WritesAndCheckpointsUntilKilled) {
  const char* dir = std::getenv("OSTRUNE_CHECKPOINT_CHILD_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of the read-only test";
  const int fd = std::atoi(std::getenv("OSTRUNE_CHECKPOINT_CHILD_FD"));
  auto db = Ostrune::open_with_sync(dir, kDim, 16, 200, Distance::Cosine, SyncMode::never());
  if (!db) ::_exit(3);
  for (int64_t s = 1;; ++s) {
    auto id = db->insert_node("n", props_of(s));
    if (!id) ::_exit(4);
    // The id's own bytes are sent, and the parent reads them as a uint64_t, so NodeId must have
    // the size and form of that type.
    if (::write(fd, &*id, sizeof *id) != sizeof *id) ::_exit(5);
    if (s % 40 == 0 && !db->checkpoint()) ::_exit(7);
  }
}

// Readers opened beside a writer that keeps checkpointing must each see a whole prefix of its
// writes: never fewer than were acknowledged before the reader started, never a gap.
TEST_F(DbTest, ReadOnlyHandlesBesideACheckpointingWriter) {
  int acks[2];
  ASSERT_EQ(::pipe(acks), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(acks[0]);
    // The child runs GoogleTest too, and its report would otherwise mix with the parent's.
    int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::setenv("OSTRUNE_CHECKPOINT_CHILD_DIR", store().c_str(), 1);
    ::setenv("OSTRUNE_CHECKPOINT_CHILD_FD", std::to_string(acks[1]).c_str(), 1);
    ::execl("/proc/self/exe", "ostrune_db_test",
            "--gtest_filter=DbCheckpointingChild.WritesAndCheckpointsUntilKilled",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(acks[1]);
  uint64_t acked = 0;
  // Reads up to n acknowledged ids and keeps the last, which is the highest because the child
  // inserts in order. It stops early when the pipe ends, which can happen only because the parent
  // has closed its own writing end.
  auto drain_some = [&](int n) {
    uint64_t id;
    for (int i = 0; i < n && ::read(acks[0], &id, sizeof id) == sizeof id; ++i) acked = id;
  };
  // The child checkpoints after 40 and after 80 inserts before it goes on, so an acknowledgement
  // of node 100 means that both are done.
  drain_some(100);  // the store exists and has been checkpointed at least twice
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    drain_some(37);
    // Taken before the opening starts. The writer goes on meanwhile, so the reader may see more
    // nodes than this but not fewer.
    const uint64_t before = acked;
    auto reader = Ostrune::open_read_only(store(), kDim, 16, 200, Distance::Cosine);
    ASSERT_TRUE(reader) << reader.error().debug_string();
    EXPECT_FALSE(reader->log_damage()) << "a frame being appended is no damage";
    const uint64_t seen = reader->graph().node_count();
    EXPECT_GE(seen, before);
    // The store began empty and nothing is removed, so a gapless prefix of `seen` nodes has
    // exactly the ids 1 to `seen`, and each id equals the number its properties were made from.
    for (uint64_t id = 1; id <= seen; ++id) {
      auto n = reader->get_node(NodeId(id));
      ASSERT_TRUE(n) << "gap at node " << id << " of " << seen;
      ASSERT_EQ(n->props, props_of(static_cast<int64_t>(id)));
    }
  }
  ::kill(pid, SIGKILL);
  ::close(acks[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child must have died by the signal. An exit of its own would mean that one of its writes
  // or checkpoints failed.
  EXPECT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
}

// The parent kills the writer with SIGKILL at random moments, several rounds on one store.
// Reopening must find every acknowledged write with its label and properties, no write
// twice, and fresh ids must continue above the highest.
TEST_F(DbTest, KilledWriterLosesNothingAcknowledged) {
  // Seeded afresh on each run, so the kills land at different points each time.
  std::mt19937_64 rng(std::random_device{}());
  // Both maps are kept over all rounds, so each round also checks what the earlier ones wrote.
  std::map<uint64_t, int64_t> acked_nodes;  // id -> seq
  std::map<uint64_t, Ack> acked_edges;
  // Highest sequence number used so far. The next child starts above it, which keeps the numbers
  // unique over the whole test.
  int64_t seq = 0;
  // Files an acknowledgement under its id and moves seq forward. Edges carry the number of their
  // later node, so they do not need to move it.
  auto note = [&](const Ack& a) {
    if (a.kind == 'n') {
      acked_nodes[a.id] = a.seq;
      seq = std::max(seq, a.seq);
    } else {
      acked_edges[a.id] = a;
    }
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    // Worked out before the fork and handed over in the environment, because the exec'd child
    // shares no memory with the parent.
    const std::string first_seq = std::to_string(seq + 1);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(acks[0]);
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDOUT_FILENO);  // the child's own test report would interleave with ours
      ::setenv("OSTRUNE_CRASH_CHILD_DIR", store().c_str(), 1);
      ::setenv("OSTRUNE_CRASH_CHILD_FD", std::to_string(acks[1]).c_str(), 1);
      ::setenv("OSTRUNE_CRASH_CHILD_SEQ", first_seq.c_str(), 1);
      ::execl("/proc/self/exe", "ostrune_db_test", "--gtest_filter=DbCrashChild.WritesUntilKilled",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(acks[1]);
    // Let the child get through a random number of acknowledged writes, then kill it.
    const size_t wanted = 50 + rng() % 3000;
    size_t got = 0;
    Ack a;
    // Between 50 and 3049 records. The loop also ends if the child dies early and the pipe closes;
    // the check of its exit status then reports that.
    while (got < wanted && ::read(acks[0], &a, sizeof a) == sizeof a) {
      ++got;
      note(a);
    }
    ::kill(pid, SIGKILL);
    while (::read(acks[0], &a, sizeof a) == sizeof a) note(a);  // acknowledged before the kill
    ::close(acks[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Reached after waitpid, so the child is fully gone, and the lock it held with it, before the
    // parent opens the store.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);

    Ostrune db = Open();
    for (const auto& [id, s] : acked_nodes) {
      auto n = db.get_node(NodeId(id));
      // More nodes than the acknowledged ones may exist, because the kill can fall between the
      // logging of a write and its report. Fewer may not.
      ASSERT_TRUE(n) << "acknowledged node " << id << " is missing";
      EXPECT_EQ(n->label, "n");
      ASSERT_EQ(n->props, props_of(s));
    }
    for (const auto& [id, e] : acked_edges) {
      auto edge = db.graph().get_edge(EdgeId(id));
      ASSERT_TRUE(edge) << "acknowledged edge " << id << " is missing";
      EXPECT_EQ(edge->from, NodeId(e.from));
      EXPECT_EQ(edge->to, NodeId(e.to));
    }
    // No duplicates: every stored node carries a distinct sequence number.
    std::set<int64_t> seen;
    uint64_t highest = 0;
    for (NodeId id : db.find_nodes(std::string("n"), std::nullopt)) {
      auto stored = db.get_node(id);
      ASSERT_TRUE(stored && stored->props.get("i"));
      // A null pointer means that the property is not an integer, so it is checked before the
      // value is read.
      const int64_t* s = stored->props.get("i")->as_int();
      ASSERT_TRUE(s);
      // insert reports false for a number that is already in the set, which is how a write applied
      // twice under two ids would show.
      EXPECT_TRUE(seen.insert(*s).second) << "sequence " << *s << " stored twice";
      seq = std::max(seq, *s);  // written but not acknowledged still counts as used
      // Compared below with the next id: the counter must stand just above the highest stored
      // node, even when that node was never acknowledged.
      highest = std::max(highest, id.value());
    }
    EXPECT_EQ(db.graph().next_node_id(), highest + 1);
    // The parent's own write uses up a sequence number as well, so the next child starts after it.
    // The handle closes at the end of the round, which frees the store for that child.
    EXPECT_EQ(db.insert_node("n", props_of(++seq)).value(), NodeId(highest + 1));
  }
  // Makes sure that the rounds did real work; with only a handful of writes the checks above would
  // show little.
  EXPECT_GT(acked_nodes.size(), 300u);
}

}  // namespace
}  // namespace ostrune
