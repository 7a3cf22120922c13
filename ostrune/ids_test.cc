#include "ostrune/ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ostrune/db.h"
#include "ostrune/graph.h"
#include "ostrune/record_codec.h"

namespace ostrune {
namespace {

using namespace ostrune::id_literals;

// The three id spaces do not mix, and a bare number becomes an id only when asked to.
static_assert(!std::is_convertible_v<EdgeId, NodeId>);
static_assert(!std::is_convertible_v<NodeId, EdgeId>);
static_assert(!std::is_convertible_v<HyperEdgeId, NodeId>);
static_assert(!std::is_convertible_v<NodeId, HyperEdgeId>);
static_assert(!std::is_convertible_v<uint64_t, NodeId>);
static_assert(!std::is_convertible_v<NodeId, uint64_t>);
static_assert(std::is_constructible_v<NodeId, uint64_t>);
static_assert(!std::is_constructible_v<NodeId, EdgeId>);
static_assert(sizeof(NodeId) == sizeof(uint64_t) && std::is_trivially_copyable_v<NodeId>);

// The graph's and the database's operations take the id of their own kind only.
template <class Id>
concept GetsNode = requires(const Graph& g, Id id) {
  g.get_node(id);
};
template <class Id>
concept GetsEdge = requires(const Graph& g, Id id) {
  g.get_edge(id);
};
template <class Id>
concept RemovesNode = requires(Ostrune& db, Id id) {
  db.remove_node(id);
};
template <class From>
concept LinksNodes = requires(Ostrune& db, From from) {
  db.insert_weighted_edge(from, from, "e", Props(), 1.0);
};
static_assert(GetsNode<NodeId> && !GetsNode<EdgeId> && !GetsNode<HyperEdgeId> &&
              !GetsNode<uint64_t>);
static_assert(GetsEdge<EdgeId> && !GetsEdge<NodeId> && !GetsEdge<uint64_t>);
static_assert(RemovesNode<NodeId> && !RemovesNode<EdgeId>);
static_assert(LinksNodes<NodeId> && !LinksNodes<EdgeId> && !LinksNodes<uint64_t>);

TEST(Ids, EncodeAndHashAsTheirNumber) {
  for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{127}, uint64_t{128}, uint64_t{300},
                     uint64_t{1} << 40, ~uint64_t{0}}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(encode_record(NodeId(v)), encode_record(v));
    EXPECT_EQ(encode_record(std::vector<EdgeId>{EdgeId(v), EdgeId(v)}),
              encode_record(std::vector<uint64_t>{v, v}));
    EXPECT_EQ(std::hash<HyperEdgeId>{}(HyperEdgeId(v)), std::hash<uint64_t>{}(v));
    auto back = try_decode_record<NodeId>(encode_record(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, NodeId(v));
  }
  // A hashed map of ids walks in the order the same map of numbers would, so a table
  // encoded from one keeps its bytes.
  std::unordered_map<NodeId, int> typed;
  std::unordered_map<uint64_t, int> plain;
  for (uint64_t v = 1; v < 200; v += 7) {
    typed[NodeId(v)] = static_cast<int>(v);
    plain[v] = static_cast<int>(v);
  }
  EXPECT_EQ(encode_record(typed), encode_record(plain));
}

TEST(Ids, CompareAndPrintAsTheirNumber) {
  EXPECT_LT(2_node, 10_node);
  EXPECT_EQ(NodeId(), 0_node);
  EXPECT_EQ(std::optional<EdgeId>(3_edge), EdgeId(3));
  EXPECT_EQ(::testing::PrintToString(42_hyperedge), "42");
}

}  // namespace
}  // namespace ostrune
