// The graph's tables decoded in runs on the worker pool against the serial decoding: the same
// graph from the same bytes, and the same error from damaged ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/db.h"
#include "ostrune/graph.h"
#include "ostrune/record_codec.h"
#include "tessary-base/file_testing.h"

namespace ostrune {
namespace {

const char* const kNodeLabels[] = {"media", "idea", "entity", "idée"};
const char* const kEdgeLabels[] = {"cites", "mentions"};

// Enough records for several runs of each table, with every kind of field: texts, lists,
// vectors in the properties, embeddings, parallel and loop edges.
Graph sample_graph(size_t nodes, uint64_t seed, bool with_edges = true) {
  std::mt19937_64 rng(seed);
  Graph g;
  for (size_t i = 0; i < nodes; ++i) {
    Props props{{"title", Value("record " + std::to_string(i) + std::string(rng() % 40, 'x'))},
                {"n", Value(static_cast<int64_t>(rng() % 100000) - 50000)}};
    if (i % 3 == 0) props.set("score", Value(static_cast<double>(rng() % 1000) / 7));
    if (i % 5 == 0) {
      props.set("tags",
                Value::list({Value("a"), Value(int64_t{1}), Value::list({Value(true), Value()})}));
    }
    if (i % 11 == 0) props.set("v", Value::vector({0.5f, -1.0f, 2.0f}));
    NodeId id = g.insert_node(kNodeLabels[rng() % 4], std::move(props));
    if (i % 7 == 0) g.set_embedding(id, {1.0f, 2.0f, static_cast<float>(i)});
  }
  for (size_t i = 0; with_edges && i < nodes; ++i) {
    NodeId from(1 + rng() % nodes);
    NodeId to = i % 13 == 0 ? from : NodeId(1 + rng() % nodes);
    Props props;
    if (i % 2 == 0) props.set("at", Value(static_cast<int64_t>(i)));
    g.insert_edge(from, to, kEdgeLabels[rng() % 2], std::move(props),
                  static_cast<double>(rng() % 100) / 10);
  }
  return g;
}

std::vector<uint8_t> encoded(const Graph& g) {
  Encoder e;
  encode_into(e, g);
  return e.bytes();
}

// What a decoding leaves: whether it succeeded, its error, how far it read, and the graph as
// its encoding, its label indexes and the ids it hands out next.
struct Outcome {
  bool ok = false;
  std::string error;
  size_t consumed = 0;
  std::vector<uint8_t> bytes;
  std::vector<std::vector<NodeId>> node_labels;
  std::vector<std::vector<EdgeId>> edge_labels;
  NodeId next_node;
  std::optional<EdgeId> next_edge;

  bool operator==(const Outcome&) const = default;
};

Outcome decode_with(bool in_runs, std::span<const uint8_t> bytes) {
  Outcome out;
  Graph g;
  Decoder d(bytes);
  out.ok = in_runs ? Codec<Graph>::decode_in_runs(d, g) : Codec<Graph>::decode_serial(d, g);
  if (!out.ok) {
    out.error = d.error().to_error().message();
    return out;
  }
  out.consumed = d.consumed();
  out.bytes = encoded(g);
  for (const char* label : kNodeLabels) out.node_labels.push_back(g.nodes_with_label(label));
  for (const char* label : kEdgeLabels) out.edge_labels.push_back(g.edges_with_label(label));
  for (auto& ids : out.node_labels) std::sort(ids.begin(), ids.end());
  for (auto& ids : out.edge_labels) std::sort(ids.begin(), ids.end());
  out.next_node = g.insert_node("next", {});
  out.next_edge = g.insert_edge(out.next_node, out.next_node, "next", {}, 1);
  return out;
}

TEST(GraphSnapshot, RunsDecodeTheSameGraphAsTheSerialPass) {
  for (size_t nodes : {size_t{100}, size_t{11000}}) {
    SCOPED_TRACE(nodes);
    Graph g = sample_graph(nodes, nodes);
    std::vector<uint8_t> bytes = encoded(g);
    bytes.push_back(0x7f);  // what follows the graph in a snapshot is left unread
    Outcome serial = decode_with(false, bytes);
    ASSERT_TRUE(serial.ok) << serial.error;
    EXPECT_EQ(serial.consumed, bytes.size() - 1);
    EXPECT_EQ(serial.bytes, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    EXPECT_EQ(decode_with(true, bytes), serial);
  }
}

// The pooled decoding says, in file order, how far it is done with the bytes, ending where the
// tables end, so that the caller can let go of what lies before.
TEST(GraphSnapshot, RunsTellHowFarTheyAreDoneWithTheBytes) {
  std::vector<uint8_t> bytes = encoded(sample_graph(11000, 3));
  bytes.push_back(0x7f);
  std::vector<const uint8_t*> ends;
  Graph g;
  Decoder d(bytes);
  ASSERT_TRUE(Codec<Graph>::decode_in_runs(d, g, [&](const uint8_t* end) { ends.push_back(end); }));
  ASSERT_GE(ends.size(), 4u);  // several runs of each table
  EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end()));
  EXPECT_GT(ends.front(), bytes.data());
  EXPECT_EQ(ends.back(), bytes.data() + d.consumed());
  EXPECT_EQ(d.consumed(), bytes.size() - 1);
}

// A node id listed twice: the later record wins, in the place of the first, label index
// included. Two graphs without edges with the same ids, their node records one after the
// other: such a graph encodes as its node count, its node records and a zero edge count.
TEST(GraphSnapshot, RepeatedIdsResolveAsInTheSerialPass) {
  const size_t n = 9000;
  Graph first = sample_graph(n, 1, false);
  Graph second = sample_graph(n / 2, 2, false);
  auto node_records = [](const Graph& g) {
    std::vector<uint8_t> bytes = encoded(g);
    Encoder count;
    count.put_varint(g.node_count());
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(count.bytes().size()),
                                bytes.end() - 1);
  };
  Encoder joined;
  joined.put_varint(n + n / 2);
  std::vector<uint8_t> bytes = joined.bytes();
  for (const Graph* g : {&first, &second}) {
    std::vector<uint8_t> records = node_records(*g);
    bytes.insert(bytes.end(), records.begin(), records.end());
  }
  bytes.push_back(0);

  Outcome serial = decode_with(false, bytes);
  ASSERT_TRUE(serial.ok) << serial.error;
  EXPECT_EQ(decode_with(true, bytes), serial);
  Graph g;
  Decoder d(bytes);
  ASSERT_TRUE(Codec<Graph>::decode_in_runs(d, g));
  EXPECT_EQ(g.node_count(), n);
  for (auto [id, from] : {std::pair{NodeId{1}, &second}, std::pair{NodeId{n}, &first}}) {
    EXPECT_EQ(g.get_node(id)->label, from->get_node(id)->label);
    EXPECT_EQ(g.get_node(id)->props, from->get_node(id)->props);
  }
}

// Damage anywhere: cut short, bytes changed, a count that the bytes cannot hold. Each must
// fail with the serial pass's error, or (a changed byte that still decodes) give its graph.
TEST(GraphSnapshot, DamagedBytesGiveTheSerialPassesOutcome) {
  Graph g = sample_graph(8500, 3);
  const std::vector<uint8_t> good = encoded(g);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  std::vector<Case> cases = {
      {"cut in the first run", [](auto& b) { b.resize(100); }},
      {"cut in a later run", [](auto& b) { b.resize(b.size() / 3); }},
      {"cut before the edge table ends", [](auto& b) { b.resize(b.size() - 5); }},
      {"no edge table", [](auto& b) { b.resize(b.size() * 2 / 3); }},
      {"node count too large",
       [](auto& b) {
         b[0] |= 0x80;
         b.insert(b.begin() + 2, 0x7f);
       }},
  };
  std::mt19937_64 rng(4);
  for (int i = 0; i < 12; ++i) {
    size_t at = rng() % good.size();
    uint8_t to = static_cast<uint8_t>(rng());
    cases.push_back({"byte changed", [at, to](auto& b) { b[at] = to; }});
  }
  for (int i = 0; i < 4; ++i) {
    size_t at = good.size() / 2 + rng() % (good.size() / 2);
    cases.push_back({"invalid UTF-8 or a huge length", [at](auto& b) { b[at] = 0xff; }});
  }
  int failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    Outcome serial = decode_with(false, bytes);
    EXPECT_EQ(decode_with(true, bytes), serial) << serial.error;
    failures += serial.ok ? 0 : 1;
  }
  EXPECT_GT(failures, 8) << "the damage should mostly make the bytes fail to decode";
}

Result<Ostrune> open(const std::filesystem::path& dir) {
  return Ostrune::open_with_sync(dir, 3, 16, 200, Distance::Cosine, SyncMode::every_n(1000));
}

// A checkpointed store large enough for the runs and for the file to be read in pieces opens
// with the graph it was checkpointed with.
TEST(GraphSnapshot, CheckpointedStoreReopensWithItsGraph) {
  tessary::base::testing_support::TempDir dir;
  std::vector<uint8_t> before;
  {
    auto db = open(dir.path());
    ASSERT_TRUE(db) << db.error().message();
    std::mt19937_64 rng(5);
    for (int i = 0; i < 12000; ++i) {
      auto id = db->insert_node(i % 2 ? "idea" : "media",
                                {{"text", Value(std::string(200 + rng() % 200, 'a' + i % 26))}});
      ASSERT_TRUE(id);
      if (i > 0) {
        ASSERT_TRUE(db->insert_weighted_edge(*id, NodeId(id->value() - 1), "next", {}, 1.0));
      }
    }
    ASSERT_TRUE(db->checkpoint());
    before = encoded(db->graph());
  }
  auto db = open(dir.path());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(encoded(db->graph()), before);
}

}  // namespace
}  // namespace ostrune
