/*
 * Checks Graph on small hand-built graphs through its public calls, then the bytes that its
 * records and tables encode to. The tests share no state, so literal ids such as 1_node follow
 * from the order of inserts within one test. The earlier tests pin down how ids are handed out,
 * what a refused insert leaves behind and how removing a node reaches its edges and hyperedges.
 * The later ones load graphs from snapshots, compare the table codec with the GraphSnapshot codec
 * and fix the field order byte by byte.
 */
#include "ostrune/graph.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrune {
namespace {

using namespace ostrune::id_literals;

// Takes its argument by value, so a returned temporary can be sorted directly. For comparisons
// where the order of the ids is not part of what is checked.
template <class T>
std::vector<T> sorted(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Graph, FreshIdsStartAtOneInSeparateSpaces) {
  Graph g;
  EXPECT_EQ(g.insert_node("idea", {}), 1_node);
  EXPECT_EQ(g.insert_node("idea", {}), 2_node);
  EXPECT_EQ(g.insert_edge(1_node, 2_node, "cites", {}, 1.0), 1_edge);
  EXPECT_EQ(g.insert_edge(2_node, 1_node, "cites", {}, 1.0), 2_edge);
  // Two nodes and two edges have been added by now, and neither kind has moved the hyperedge
  // counter.
  EXPECT_EQ(g.next_hyperedge_id(), 1u);
}

TEST(Graph, NodesAreStoredAsGivenAndReadAsCopies) {
  Graph g;
  NodeId id = g.insert_node("media", Props().insert("title", "Talk").insert("year", 2024));
  auto n = g.get_node(id);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id, id);
  EXPECT_EQ(n->label, "media");
  EXPECT_EQ(*n->props.get("title"), Value("Talk"));
  EXPECT_FALSE(n->embedding);
  EXPECT_TRUE(n->out_edges.empty());
  // Changes only the returned record; the second get_node below must still see the stored title.
  n->props.set("title", "changed");
  EXPECT_EQ(*g.get_node(id)->props.get("title"), Value("Talk"));
  EXPECT_FALSE(g.get_node(99_node));
  EXPECT_EQ(g.nodes_with_label("media"), std::vector<NodeId>{id});
}

TEST(Graph, EdgeWithMissingEndpointChangesNothing) {
  Graph g;
  NodeId a = g.insert_node("n", {});
  EXPECT_FALSE(g.insert_edge(a, 42_node, "x", {}, 1.0));
  EXPECT_FALSE(g.insert_edge(42_node, a, "x", {}, 1.0));
  // Neither refusal may use up an id, so the loop edge below still gets id 1. Inserts that bring
  // their own id behave differently and raise the counter even when refused.
  EXPECT_EQ(g.next_edge_id(), 1u);
  EXPECT_TRUE(g.get_node(a)->out_edges.empty());
  EXPECT_EQ(g.insert_edge(a, a, "x", {}, 1.0), 1_edge);
}

TEST(Graph, LoopEdgeIsListedTwiceAndRemovedOnce) {
  Graph g;
  NodeId a = g.insert_node("n", {});
  NodeId b = g.insert_node("n", {});
  EdgeId loop = *g.insert_edge(a, a, "self", {}, 0.5);
  EdgeId ab = *g.insert_edge(a, b, "to", {}, 2.0);
  auto n = g.get_node(a);
  EXPECT_EQ(n->out_edges, (std::vector<EdgeId>{loop, ab}));
  EXPECT_EQ(n->in_edges, (std::vector<EdgeId>{loop}));
  // Both lists the outgoing edges first, then the incoming ones, without merging. The loop is in
  // both lists, so a appears twice: out gives (a, loop) and (b, ab), in gives (a, loop) again.
  EXPECT_EQ(g.neighbors(a, Direction::Both),
            (std::vector<Neighbor>{{a, loop}, {b, ab}, {a, loop}}));
  EXPECT_EQ(g.neighbors(a, Direction::Outgoing, "to"), (std::vector<Neighbor>{{b, ab}}));
  EXPECT_EQ(g.neighbors(b, Direction::Incoming), (std::vector<Neighbor>{{a, ab}}));
  EXPECT_EQ(g.neighbors(b, Direction::Outgoing), std::vector<Neighbor>{});
  EXPECT_EQ(g.neighbors(77_node, Direction::Both), std::vector<Neighbor>{});
  EXPECT_EQ(g.neighbors(a, Direction::Both, "t"), std::vector<Neighbor>{});  // exact label

  auto removed = g.remove_node(a);
  ASSERT_TRUE(removed);
  // The returned record keeps the edge lists as they were before the removal, although those edges
  // are gone from the graph by then.
  EXPECT_EQ(removed->out_edges, (std::vector<EdgeId>{loop, ab}));
  // The loop is reached from both lists of a but is one edge. Together with ab that makes two
  // edges, and the count must end at zero.
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_TRUE(g.get_node(b)->in_edges.empty());
  EXPECT_TRUE(g.edges_with_label("self").empty());
  EXPECT_TRUE(g.edges_with_label("to").empty());
}

TEST(Graph, InsertWithIdRaisesCountersEvenWhenRefused) {
  Graph g;
  EXPECT_TRUE(g.insert_node_with_id(50_node, "a", Props().insert("v", 1)));
  EXPECT_EQ(g.insert_node("a", {}), 51_node);
  // A taken id is refused and the stored record stays whole: neither the label nor the properties
  // of the second call may show up in it.
  EXPECT_FALSE(g.insert_node_with_id(50_node, "b", Props().insert("v", 2)));
  EXPECT_EQ(g.get_node(50_node)->label, "a");
  EXPECT_EQ(*g.get_node(50_node)->props.get("v"), Value(1));
  // Node 999 does not exist, so the edge is refused, yet id 100 counts as seen and the next fresh
  // id becomes 101.
  EXPECT_FALSE(g.insert_edge_with_id(100_edge, 50_node, 999_node, "x", {}, 1.0));
  EXPECT_EQ(g.next_edge_id(), 101u);
  // An unused id below the counter is accepted and leaves the counter at 101. The same id again is
  // refused, even with the endpoints swapped.
  EXPECT_TRUE(g.insert_edge_with_id(7_edge, 50_node, 51_node, "x", {}, 1.0));
  EXPECT_FALSE(g.insert_edge_with_id(7_edge, 51_node, 50_node, "x", {}, 1.0));
  EXPECT_EQ(g.next_edge_id(), 101u);
  EXPECT_EQ(g.insert_edge(50_node, 51_node, "x", {}, 1.0), 101_edge);
  // Counters never go down.
  EXPECT_TRUE(g.insert_node_with_id(3_node, "a", {}));
  // The highest node id so far is 51, from the fresh insert after 50, so adding node 3 leaves the
  // next id at 52.
  EXPECT_EQ(g.next_node_id(), 52u);
}

TEST(Graph, HyperedgeRefusalsStillRaiseTheCounter) {
  Graph g;
  NodeId a = g.insert_node("n", {});
  // A hyperedge without members is refused, but its id 5 still moves the counter to 6.
  EXPECT_FALSE(g.insert_hyperedge_with_id(5_hyperedge, "rel", {}, {}, 1.0, {}, {}, 0));
  EXPECT_EQ(g.next_hyperedge_id(), 6u);
  EXPECT_FALSE(
      g.insert_hyperedge_with_id(9_hyperedge, "rel", {{"r", 404_node}}, {}, 1.0, {}, {}, 0));
  EXPECT_EQ(g.next_hyperedge_id(), 10u);
  // Id 2 is below the counter and free, so it is accepted. The validity bounds 3 and -4 are stored
  // as given, although the start lies after the end.
  EXPECT_TRUE(g.insert_hyperedge_with_id(2_hyperedge, "rel", {{"r", a}}, {}, 1.0, 3, -4, 77));
  EXPECT_FALSE(g.insert_hyperedge_with_id(2_hyperedge, "rel", {{"r", a}}, {}, 1.0, {}, {}, 0));
  auto h = g.get_hyperedge(2_hyperedge);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->valid_from, 3);
  EXPECT_EQ(h->valid_to, -4);
  EXPECT_EQ(h->aux, 77u);
  EXPECT_EQ(g.next_hyperedge_id(), 10u);
}

TEST(Graph, RemovingANodeCascades) {
  Graph g;
  NodeId a = g.insert_node("n", {});
  NodeId b = g.insert_node("n", {});
  NodeId c = g.insert_node("n", {});
  EdgeId ab = *g.insert_edge(a, b, "e", {}, 1);
  EdgeId ca = *g.insert_edge(c, a, "e", {}, 1);
  EdgeId bc = *g.insert_edge(b, c, "e", {}, 1);
  // Node a is a member twice, with b in between, so the cascade has to drop both entries and keep
  // only y.
  ASSERT_TRUE(g.insert_hyperedge_with_id(1_hyperedge, "h", {{"x", a}, {"y", b}, {"z", a}}, {}, 1,
                                         {}, {}, 0));
  // Its only member is a, so removing a must remove this hyperedge as well instead of leaving it
  // empty.
  ASSERT_TRUE(g.insert_hyperedge_with_id(2_hyperedge, "h", {{"only", a}}, {}, 1, {}, {}, 0));
  ASSERT_TRUE(g.insert_hyperedge_with_id(3_hyperedge, "h", {{"x", b}, {"y", c}}, {}, 1, {}, {}, 0));

  ASSERT_TRUE(g.remove_node(a));
  EXPECT_FALSE(g.get_edge(ab));
  EXPECT_FALSE(g.get_edge(ca));
  // The edge between b and c does not touch a and must survive, as must its entry in the out list
  // of b.
  EXPECT_TRUE(g.get_edge(bc));
  EXPECT_EQ(g.get_node(b)->in_edges, std::vector<EdgeId>{});
  EXPECT_EQ(g.get_node(b)->out_edges, std::vector<EdgeId>{bc});
  EXPECT_EQ(g.get_node(c)->out_edges, std::vector<EdgeId>{});
  EXPECT_EQ(g.get_hyperedge(1_hyperedge)->members, (std::vector<HyperEdgeMember>{{"y", b}}));
  EXPECT_FALSE(g.get_hyperedge(2_hyperedge));
  EXPECT_TRUE(g.get_hyperedge(3_hyperedge));
  EXPECT_TRUE(g.hyperedges_of(a).empty());
  EXPECT_EQ(sorted(g.hyperedges_of(b)), (std::vector<HyperEdgeId>{1_hyperedge, 3_hyperedge}));
  EXPECT_EQ(g.edges_with_label("e"), std::vector<EdgeId>{bc});
  EXPECT_TRUE(g.nodes_with_label("n").size() == 2);
  EXPECT_FALSE(g.remove_node(a));
}

TEST(Graph, RemoveEdgeAndHyperedge) {
  Graph g;
  NodeId a = g.insert_node("n", {});
  NodeId b = g.insert_node("n", {});
  EdgeId e1 = *g.insert_edge(a, b, "e", Props().insert("w", 1), 1);
  // Same endpoints and label as e1, so only the id tells the two apart. Removing e1 must leave e2
  // in both adjacency lists and in the label index.
  EdgeId e2 = *g.insert_edge(a, b, "e", {}, 1);
  auto removed = g.remove_edge(e1);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed->props.get("w"), Value(1));
  EXPECT_EQ(g.get_node(a)->out_edges, std::vector<EdgeId>{e2});
  EXPECT_EQ(g.get_node(b)->in_edges, std::vector<EdgeId>{e2});
  EXPECT_FALSE(g.remove_edge(e1));
  EXPECT_EQ(g.edges_with_label("e"), std::vector<EdgeId>{e2});

  ASSERT_TRUE(g.insert_hyperedge_with_id(4_hyperedge, "h", {{"x", a}, {"y", b}}, {}, 1, {}, {}, 0));
  ASSERT_TRUE(g.remove_hyperedge(4_hyperedge));
  EXPECT_TRUE(g.hyperedges_of(a).empty());
  EXPECT_TRUE(g.hyperedges_of(b).empty());
  EXPECT_FALSE(g.remove_hyperedge(4_hyperedge));
}

TEST(Graph, UpdatePropsMergesAndSetEmbeddingReplaces) {
  Graph g;
  NodeId a = g.insert_node("n", Props().insert("k", 1).insert("j", "x"));
  // An update without properties succeeds on an existing node and changes nothing.
  EXPECT_TRUE(g.update_props(a, {}));
  EXPECT_EQ(g.get_node(a)->props, (Props{{"k", 1}, {"j", "x"}}));
  // Keys in the update overwrite or are added, and j, which it does not name, stays. A null Value
  // is stored under its key; it does not delete the key.
  EXPECT_TRUE(g.update_props(a, Props().insert("k", 2).insert("new", Value())));
  EXPECT_EQ(g.get_node(a)->props, (Props{{"k", 2}, {"j", "x"}, {"new", Value()}}));
  EXPECT_FALSE(g.update_props(99_node, Props().insert("k", 1)));
  EXPECT_TRUE(g.set_embedding(a, {1, 2, 3}));
  EXPECT_EQ(g.get_node(a)->embedding, (std::vector<float>{1, 2, 3}));
  // An empty embedding is still an embedding: the comparison below holds only if the optional has
  // a value, so this differs from a node that never had one.
  EXPECT_TRUE(g.set_embedding(a, {}));
  EXPECT_EQ(g.get_node(a)->embedding, std::vector<float>{});
  EXPECT_FALSE(g.set_embedding(99_node, {1}));
}

TEST(Graph, FromSnapshotDerivesCountersAndLabels) {
  GraphSnapshot snap;
  snap.nodes[7_node] = Node{7_node, "idea", Props().insert("id", "x"), std::nullopt, {3_edge}, {}};
  snap.nodes[2_node] = Node{2_node, "media", {}, std::vector<float>{1}, {}, {3_edge}};
  snap.edges[3_edge] = Edge{3_edge, "in_media", 7_node, 2_node, {}, 1.0};
  Graph g = Graph::from_snapshot(std::move(snap));
  // The snapshot holds records but no counters, so they come from the highest ids: node 7 gives 8
  // and edge 3 gives 4. A count of the two nodes would give 3 and later hand out an id in use.
  EXPECT_EQ(g.next_node_id(), 8u);
  EXPECT_EQ(g.next_edge_id(), 4u);
  EXPECT_EQ(g.next_hyperedge_id(), 1u);
  EXPECT_EQ(g.nodes_with_label("idea"), std::vector<NodeId>{7_node});
  EXPECT_EQ(g.edges_with_label("in_media"), std::vector<EdgeId>{3_edge});
  EXPECT_EQ(g.neighbors(7_node, Direction::Outgoing), (std::vector<Neighbor>{{2_node, 3_edge}}));
  EXPECT_EQ(g.insert_node("idea", {}), 8_node);
  Graph empty = Graph::from_snapshot({});
  EXPECT_EQ(empty.next_node_id(), 1u);
}

TEST(Graph, LoadHyperedgesReplacesAndRaises) {
  Graph g;
  NodeId a = g.insert_node("n", {});
  ASSERT_TRUE(g.insert_hyperedge_with_id(1_hyperedge, "old", {{"r", a}}, {}, 1, {}, {}, 0));
  HyperEdgeMap m;
  // Node 500 does not exist. insert_hyperedge_with_id would refuse such a member, whereas loading
  // keeps the hyperedge and indexes it under that id.
  m[12_hyperedge] = HyperEdge{12_hyperedge, "new", {{"r", a}, {"s", 500_node}}, {}, 2.0, {}, 9, 1};
  g.load_hyperedges(m);
  EXPECT_FALSE(g.get_hyperedge(1_hyperedge));
  EXPECT_EQ(g.get_hyperedge(12_hyperedge)->label, "new");
  EXPECT_EQ(g.hyperedges_of(a), std::vector<HyperEdgeId>{12_hyperedge});
  EXPECT_EQ(g.hyperedges_of(500_node),
            std::vector<HyperEdgeId>{12_hyperedge});  // kept without a node
  // Raised from the loaded id 12, not from the number of hyperedges in the map.
  EXPECT_EQ(g.next_hyperedge_id(), 13u);
}

TEST(Graph, SnapshotRecordsRoundTripThroughTheCodec) {
  Graph g;
  NodeId a = g.insert_node("idea", Props().insert("id", "k1").insert("n", 3));
  NodeId b = g.insert_node("media", {});
  g.set_embedding(a, {0.5f, -1});
  g.insert_edge(a, b, "in_media", Props().insert("w", 1.5), 0.25);
  // Goes through the GraphSnapshot types in both directions; the next test covers encoding the
  // tables directly.
  std::vector<uint8_t> bytes = encode_record(g.snapshot());
  auto back = decode_record<GraphSnapshot>(bytes);
  ASSERT_TRUE(back) << back.error().message();
  Graph h = Graph::from_snapshot(std::move(back->value));
  auto n = h.get_node(a);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->props, g.get_node(a)->props);
  EXPECT_EQ(n->embedding, g.get_node(a)->embedding);
  EXPECT_EQ(h.neighbors(a, Direction::Outgoing), g.neighbors(a, Direction::Outgoing));
  EXPECT_EQ(h.get_edge(1_edge)->weight, 0.25);
}

// The tables encode straight to the bytes of their GraphSnapshot and decode back to the same
// graph; both decoders accept and refuse the same bytes.
TEST(Graph, TablesEncodeAsTheirSnapshot) {
  Graph g;
  NodeId a = g.insert_node("idea", Props().insert("id", "k1").insert("n", 3));
  NodeId b = g.insert_node("media", {});
  g.set_embedding(b, {0.5f, -1});
  g.insert_edge(a, b, "in_media", Props().insert("w", 1.5), 0.25);
  g.insert_edge(b, b, "loop", {}, -2);
  std::vector<uint8_t> direct = encode_record(g);
  auto as_snapshot = decode_record<GraphSnapshot>(direct);
  ASSERT_TRUE(as_snapshot) << as_snapshot.error().message();
  // The snapshot decoder must use up all the bytes, so the direct encoding adds nothing after the
  // edge table.
  EXPECT_EQ(as_snapshot->consumed, direct.size());
  GraphSnapshot want = g.snapshot();
  ASSERT_EQ(as_snapshot->value.nodes.size(), want.nodes.size());
  for (const auto& [id, node] : want.nodes) {
    const Node& got = as_snapshot->value.nodes.at(id);
    EXPECT_EQ(std::tie(got.label, got.props, got.embedding, got.out_edges, got.in_edges),
              std::tie(node.label, node.props, node.embedding, node.out_edges, node.in_edges));
  }
  EXPECT_EQ(as_snapshot->value.edges.at(1_edge).weight, 0.25);

  Graph h;
  // The opposite direction: bytes written from the snapshot types are read straight into the
  // tables, where the label indexes and counters have to be rebuilt.
  std::vector<uint8_t> from_snapshot = encode_record(want);
  Decoder reader(from_snapshot);
  ASSERT_TRUE(decode_from(reader, h));
  EXPECT_EQ(h.get_node(a)->props, g.get_node(a)->props);
  EXPECT_EQ(h.get_node(b)->embedding, g.get_node(b)->embedding);
  EXPECT_EQ(h.neighbors(b, Direction::Both), g.neighbors(b, Direction::Both));
  EXPECT_EQ(h.nodes_with_label("media"), std::vector<NodeId>{b});
  EXPECT_EQ(h.edges_with_label("loop"), std::vector<EdgeId>{2_edge});
  EXPECT_EQ(h.next_node_id(), 3u);
  EXPECT_EQ(h.next_edge_id(), 3u);

  // Tries each proper prefix, from no bytes to one short of the whole, and requires both decoders
  // to agree on whether it decodes. The graph is new for each cut because a failed serial decoding
  // leaves the records it has already inserted.
  for (size_t cut = 0; cut < direct.size(); ++cut) {
    std::span<const uint8_t> part(direct.data(), cut);
    Graph partial;
    Decoder x(part);
    EXPECT_EQ(decode_from(x, partial), static_cast<bool>(try_decode_record<GraphSnapshot>(part)))
        << cut;
  }
}

// A repeated property key in a snapshot (never written by us) resolves as the map decoder
// does: the later entry wins.
TEST(Graph, SnapshotWithRepeatedPropertyKeyKeepsTheLaterValue) {
  // One node 1 "n" with {"k": 1, "k": 2}, no embedding, no edges; no edge table entries.
  std::vector<uint8_t> bytes = {1, 1, 1, 1, 'n', 2, 1, 'k', 2, 2, 1, 'k', 2, 4, 0, 0, 0, 0};
  // In the bytes above, each property is a key length, the key, a kind byte and the number. Signed
  // numbers are zigzag coded, so 2 stands for 1 and 4 for 2. The last four zeros are the embedding
  // tag, the two edge lists and the edge count.
  Graph g;
  Decoder d(bytes);
  ASSERT_TRUE(decode_from(d, g));
  EXPECT_EQ(g.get_node(1_node)->props, Props().insert("k", 2));
  // The filter must see the later value too, not just the record that get_node builds.
  EXPECT_EQ(g.query_nodes("n", Filter(Eq{"k", 2})), std::vector<NodeId>{1_node});
}

TEST(Graph, EncodedNodeAndEdgeFieldOrder) {
  // A record on its own writes its id once; in a snapshot map the id comes before it again as the
  // key. After the label come zero properties, no embedding, one out edge with id 2 and no in
  // edges.
  Node n{1_node, "idea", {}, std::nullopt, {2_edge}, {}};
  EXPECT_EQ(encode_record(n), (std::vector<uint8_t>{1, 4, 'i', 'd', 'e', 'a', 0, 0, 1, 2, 0}));
  // The weight takes the last eight bytes as a little-endian double: 1.0 is 0x3FF0000000000000, so
  // its bytes end in 0xF0, 0x3F.
  Edge e{3_edge, "e", 1_node, 2_node, {}, 1.0};
  EXPECT_EQ(encode_record(e),
            (std::vector<uint8_t>{3, 1, 'e', 1, 2, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  // Optional bounds carry a presence byte: -1 becomes 1, 1 (present, zigzag 1) and the missing end
  // a single 0. The value 300 does not fit the one-byte form, so 0xFB announces two bytes, low one
  // first: 0x2C + 0x01 * 256 = 44 + 256.
  HyperEdge h{5_hyperedge, "h", {{"r", 1_node}}, {}, 0.0, -1, std::nullopt, 300};
  EXPECT_EQ(encode_record(h), (std::vector<uint8_t>{5, 1, 'h', 1, 1, 'r', 1, 0, 0,    0,    0,
                                                    0, 0, 0,   0, 0, 1,   1, 0, 0xFB, 0x2C, 0x01}));
}

}  // namespace
}  // namespace ostrune
