/*
 * Checks the key mapping, the small id set and the index as a Graph uses it. Most graph tests go
 * through the IndexedGraph fixture, which feeds the same nodes to a graph with an index and to one
 * without. Tests then ask three things: whether the index can serve a filter at all, what the
 * indexed query returns, and in places what a plain scan returns. Where the last two differ, the
 * difference is asserted on purpose, as for huge floats in ranges and for null inside In.
 */
#include "ostrune/property_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrune/graph.h"

namespace ostrune {
namespace {

using namespace ostrune::id_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Query results are compared as sets of ids, so both sides are brought into one order first.
std::vector<NodeId> sorted(std::vector<NodeId> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Spells a key out with its alternative, so that a number and a text with the same digits cannot
// be confused, and prints 128-bit integers digit by digit.
std::string key_text(const std::optional<PropIndexKey>& k) {
  if (!k) return "none";
  switch (k->key.index()) {
    case 0:
      return std::get<0>(k->key) ? "Bool true" : "Bool false";
    case 1: {
      Int128 n = std::get<1>(k->key);
      bool neg = n < 0;
      // Negating in the unsigned type also works for kInt128Min, whose magnitude 2^127 has no
      // signed counterpart.
      unsigned __int128 u = neg ? -static_cast<unsigned __int128>(n) : n;
      std::string s;
      // The body runs at least once, so zero prints as "0" and not as nothing.
      do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
      } while (u != 0);
      return "Num " + std::string(neg ? "-" : "") + s;
    }
    default:
      return "Str " + std::get<2>(k->key);
  }
}

TEST(PropIndexKey, FromValue) {
  struct Case {
    const char* what;
    Value value;
    std::string key;
  };
  // Expected numbers are counts of millionths: 0.0000015 is 1.5 of them and rounds to 2. The long
  // value for 1e32 is the double nearest to 1e38, written out in full, because the product is
  // rounded to a double before it becomes an integer.
  const Case cases[] = {
      {"bool", Value(true), "Bool true"},
      {"int", Value(5), "Num 5000000"},
      {"float same as int", Value(5.0), "Num 5000000"},
      {"negative int", Value(-2), "Num -2000000"},
      {"int64 min exactly", Value(INT64_MIN), "Num -9223372036854775808000000"},
      {"int64 max exactly", Value(INT64_MAX), "Num 9223372036854775807000000"},
      {"half millionth rounds up", Value(0.0000005), "Num 1"},
      {"negative half rounds down", Value(-0.0000005), "Num -1"},
      {"tiny rounds to zero", Value(1e-9), "Num 0"},
      {"negative zero", Value(-0.0), "Num 0"},
      {"1.5 millionths", Value(0.0000015), "Num 2"},
      {"NaN", Value(kNaN), "none"},
      {"inf", Value(kInf), "none"},
      {"-inf", Value(-kInf), "none"},
      {"1e40", Value(1e40), "none"},
      {"-1e40", Value(-1e40), "none"},
      {"1e32 fits", Value(1e32), "Num 99999999999999997748809823456034029568"},
      {"2^127 saturates", Value(std::ldexp(1.0, 127) / 1e6),
       "Num 170141183460469231731687303715884105727"},
      {"text", Value("abc"), "Str abc"},
      {"null", Value(), "none"},
      {"vector", Value::vector({1}), "none"},
      {"list", Value::list({1}), "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(key_text(PropIndexKey::from_value(c.value)), c.key);
  }
}

// The two-byte text \xC3\xA9 must come after "b": its first byte is 0xC3 against 0x62, but as a
// signed char it would be negative and sort first.
TEST(PropIndexKey, OrderIsBoolThenNumThenStr) {
  std::vector<PropIndexKey> keys = {
      PropIndexKey::str("b"),        PropIndexKey::str("ab"),       PropIndexKey::str("a"),
      PropIndexKey::str("\xC3\xA9"), PropIndexKey::num(kInt128Max), PropIndexKey::num(-1),
      PropIndexKey::num(kInt128Min), PropIndexKey::boolean(true),   PropIndexKey::boolean(false),
      PropIndexKey::str(""),
  };
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> texts;
  for (const auto& k : keys) texts.push_back(key_text(k));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Bool false", "Bool true", "Num -170141183460469231731687303715884105728",
                       "Num -1", "Num 170141183460469231731687303715884105727", "Str ", "Str a",
                       "Str ab", "Str b", "Str \xC3\xA9"}));
}

// A graph with one indexed pair, and the same nodes in a graph without any index, so that
// every query can be compared with a plain scan.
class IndexedGraph : public testing::Test {
 protected:
  // The index exists before any node does, so these tests exercise its upkeep on each insert and
  // not its building from existing nodes.
  void SetUp() override { indexed_.create_property_index("n", "v"); }
  NodeId add(Value v, std::string_view label = "n") {
    NodeId id = indexed_.insert_node(label, Props().insert("v", v));
    // Reusing the id from the first graph lets results of the two graphs be compared directly. The
    // value is moved only here, after the first insert has taken its copy.
    plain_.insert_node_with_id(id, label, Props().insert("v", std::move(v)));
    return id;
  }
  std::vector<NodeId> query(const Filter& f, std::string_view label = "n") {
    return sorted(indexed_.query_nodes(label, &f));
  }
  std::vector<NodeId> scan(const Filter& f, std::string_view label = "n") {
    return sorted(plain_.query_nodes(label, &f));
  }
  // Tells whether the index could answer, not whether it found anything: an empty candidate list
  // counts as served.
  bool served(const Filter& f) { return indexed_.try_index_lookup("n", f).has_value(); }

  Graph indexed_;
  Graph plain_;
};

// Both 2 and 2.0 map to the key 2000000, so the index offers both nodes for either query, and the
// check of each candidate tells the types apart. The repeated 2 in the In list must not repeat a
// node in the result.
TEST_F(IndexedGraph, IntAndFloatShareAnEntryButEqStaysExact) {
  NodeId i = add(2);
  NodeId f = add(2.0);
  auto index = indexed_.property_index("n", "v");
  ASSERT_TRUE(index);
  ASSERT_EQ(index->entries().size(), 1u);
  EXPECT_EQ(index->entries()[0].second, (std::vector<NodeId>{i, f}));
  EXPECT_TRUE(served(Eq{"v", 2}));
  EXPECT_EQ(query(Eq{"v", 2}), std::vector<NodeId>{i});
  EXPECT_EQ(query(Eq{"v", 2.0}), std::vector<NodeId>{f});
  EXPECT_EQ(query(In{"v", {2, 2.0, 2}}), (std::vector<NodeId>{i, f}));
}

// Values without a key never enter the index, so an equality filter on one has to fall back to a
// scan, which still finds the infinite and the 1e40 node. 1e40 is 1e46 millionths, far above
// 2^127, or about 1.7e38. NaN equals nothing, itself included.
TEST_F(IndexedGraph, UnindexableValuesScan) {
  NodeId nan = add(kNaN);
  NodeId inf = add(kInf);
  NodeId huge = add(1e40);
  add(1);
  EXPECT_EQ(indexed_.property_index("n", "v")->key_count(), 1u);
  for (double d : {kNaN, kInf, 1e40}) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(served(Eq{"v", d}));
  }
  EXPECT_EQ(query(Eq{"v", kInf}), std::vector<NodeId>{inf});
  EXPECT_EQ(query(Eq{"v", 1e40}), std::vector<NodeId>{huge});
  EXPECT_EQ(query(Eq{"v", kNaN}), std::vector<NodeId>{});
  (void)nan;
  EXPECT_FALSE(served(Eq{"v", Value()}));
  EXPECT_FALSE(served(Gt{"v", kNaN}));
  EXPECT_FALSE(served(Lt{"v", kInf}));
}

// A present but empty list means that no node can match; an absent one would mean that the index
// cannot tell.
TEST_F(IndexedGraph, EqForAnUnknownValueIsAnEmptyCandidateList) {
  add("a");
  auto c = indexed_.try_index_lookup("n", Eq{"v", "zzz"});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->empty());
}

// 1.0000001 and 1.0000002 are 1000000.1 and 1000000.2 millionths, so they share the key 1000000
// with the integer 1. A strict Gt must therefore still take that key as a candidate and leave it
// to the check of real values to drop the first float and the 1.
TEST_F(IndexedGraph, RangeQueriesMatchTheScanInsideTheDocumentedLimits) {
  NodeId a = add(1.0000001);
  NodeId b = add(1.0000002);
  add(1);
  add(-5);
  add(true);
  add("9");
  NodeId big = add(1e40);
  Filter gt = Gt{"v", 1.0000001};
  EXPECT_TRUE(served(gt));
  EXPECT_EQ(query(gt), std::vector<NodeId>{b});
  EXPECT_EQ(scan(gt), (std::vector<NodeId>{b, big}));  // the scan also sees 1e40
  (void)a;
  struct Case {
    const char* what;
    Filter f;
  };
  // The thresholds of magnitude 1e300 lie beyond 128 bits and saturate, so they are still served,
  // unlike the infinite one in the test above.
  const Case cases[] = {
      {"Gte 1", Gte{"v", 1.0}},    {"Lte 1", Lte{"v", 1.0}},
      {"Lt 0", Lt{"v", 0.0}},      {"Gt -inf-ish", Gt{"v", -1e300}},
      {"Lt huge", Lt{"v", 1e300}}, {"Gte 1.00000015", Gte{"v", 1.00000015}},
      {"Lte -5", Lte{"v", -5.0}},  {"Lt -5", Lt{"v", -5.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(served(c.f));
    std::vector<NodeId> expect = scan(c.f);
    std::erase(expect, big);  // floats beyond about 1.7e32 are never range candidates
    EXPECT_EQ(query(c.f), expect);
  }
}

// One usable part is enough for an And, since every match must satisfy that part too. An Or is not
// served even with a single Eq inside, and an And without parts offers nothing to look up.
TEST_F(IndexedGraph, WhichFiltersAnIndexServes) {
  add("x");
  EXPECT_TRUE(served(And{{Exists{"v"}, Eq{"v", "x"}}}));
  EXPECT_EQ(*indexed_.try_index_lookup("n", And{{Exists{"v"}, Eq{"v", "x"}}}),
            std::vector<NodeId>{1_node});
  EXPECT_FALSE(served(Or{{Eq{"v", "x"}}}));
  EXPECT_FALSE(served(negate(Eq{"v", "x"})));
  EXPECT_FALSE(served(Contains{"v", "x"}));
  EXPECT_FALSE(served(Exists{"v"}));
  EXPECT_FALSE(served(And{}));
  EXPECT_FALSE(served(Eq{"other", "x"}));
  EXPECT_FALSE(indexed_.try_index_lookup("m", Eq{"v", "x"}));
  EXPECT_FALSE(Graph().try_index_lookup("n", Eq{"v", "x"}));
  // Not being served only means a scan: the Or still finds its node.
  EXPECT_EQ(query(Or{{Eq{"v", "x"}, Eq{"v", "y"}}}), std::vector<NodeId>{1_node});
}

// The null in the list has no key and adds no candidates, so the indexed query returns only the
// node with 1, while the scan also matches the null node.
TEST_F(IndexedGraph, InSkipsUnindexableListedValues) {
  NodeId null = add(Value());
  NodeId one = add(1);
  Filter f = In{"v", {Value(), 1}};
  EXPECT_EQ(query(f), std::vector<NodeId>{one});
  EXPECT_EQ(scan(f), (std::vector<NodeId>{null, one}));
  EXPECT_EQ(query(In{"v", {}}), std::vector<NodeId>{});
}

// Follows one index through changes of text, a change to a value without a key, a change back to a
// number, and a removal. Each step must take the id out from under its old key.
TEST_F(IndexedGraph, MaintainedOnUpdateAndRemoval) {
  NodeId a = add("old");
  NodeId b = add("shared");
  NodeId c = add("shared");
  ASSERT_TRUE(indexed_.update_props(a, Props().insert("v", "new")));
  EXPECT_EQ(query(Eq{"v", "old"}), std::vector<NodeId>{});
  EXPECT_EQ(query(Eq{"v", "new"}), std::vector<NodeId>{a});
  auto keys = [&] {
    std::vector<std::string> out;
    // entries() returns a vector of its own, so the loop does not depend on the temporary that
    // property_index() hands back.
    for (const auto& [k, ids] : indexed_.property_index("n", "v")->entries()) {
      out.push_back(key_text(k));
    }
    return out;
  };
  EXPECT_EQ(keys(), (std::vector<std::string>{"Str new", "Str shared"}));
  ASSERT_TRUE(indexed_.update_props(b, Props().insert("v", Value::list({}))));  // unindexable
  EXPECT_EQ(query(Eq{"v", "shared"}), std::vector<NodeId>{c});
  // The previous value, a list, had no key, so there is nothing to take out before 7 goes in as
  // 7000000.
  ASSERT_TRUE(indexed_.update_props(b, Props().insert("v", 7)));
  EXPECT_EQ(query(Gte{"v", 7.0}), std::vector<NodeId>{b});
  ASSERT_TRUE(indexed_.remove_node(c));
  // Node c was the last one under "shared", so the key itself has to be gone.
  EXPECT_EQ(keys(), (std::vector<std::string>{"Num 7000000", "Str new"}));
  // Unrelated keys and labels leave the index alone.
  ASSERT_TRUE(indexed_.update_props(a, Props().insert("w", "new")));
  NodeId other = add("new", "m");
  EXPECT_EQ(query(Eq{"v", "new"}), std::vector<NodeId>{a});
  EXPECT_EQ(query(Eq{"v", "new"}, "m"), std::vector<NodeId>{other});
}

// Of the three nodes only the first has both the label and the property. Creating the index again
// must leave just "m2", with no trace of "m1", and an index for a label that has no nodes yet
// exists but is empty.
TEST(PropertyIndexCreation, ReplacesAndCoversExistingNodes) {
  Graph g;
  NodeId a = g.insert_node("idea", Props().insert("media_id", "m1"));
  g.insert_node("idea", Props().insert("other", "m1"));
  g.insert_node("media", Props().insert("media_id", "m1"));
  g.create_property_index("idea", "media_id");
  EXPECT_EQ(g.property_index("idea", "media_id")->entries().size(), 1u);
  g.update_props(a, Props().insert("media_id", "m2"));
  g.create_property_index("idea", "media_id");  // rebuilt from the nodes as they are now
  auto entries = g.property_index("idea", "media_id")->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, PropIndexKey::str("m2"));
  g.create_property_index("danmaku", "id");
  ASSERT_TRUE(g.property_index("danmaku", "id"));
  EXPECT_EQ(g.property_index("danmaku", "id")->key_count(), 0u);
  EXPECT_FALSE(g.property_index("danmaku", "media_id"));
  // New nodes of the label join it.
  NodeId d = g.insert_node("danmaku", Props().insert("id", "d1"));
  EXPECT_EQ(g.query_nodes("danmaku", Filter(Eq{"id", "d1"})), std::vector<NodeId>{d});
}

// A missing label means every label and a null filter means every node; an unknown label gives an
// empty result and no error.
TEST(QueryNodes, WithoutLabelOrFilter) {
  Graph g;
  NodeId a = g.insert_node("x", Props().insert("k", 1));
  NodeId b = g.insert_node("y", {});
  EXPECT_EQ(sorted(g.query_nodes(std::nullopt, nullptr)), (std::vector<NodeId>{a, b}));
  EXPECT_EQ(g.query_nodes("x", nullptr), std::vector<NodeId>{a});
  EXPECT_EQ(g.query_nodes("nope", nullptr), std::vector<NodeId>{});
  Filter f = Exists{"k"};
  EXPECT_EQ(g.query_nodes(std::nullopt, &f), std::vector<NodeId>{a});
  g.remove_node(a);
  EXPECT_EQ(g.query_nodes("x", nullptr), std::vector<NodeId>{});
}

TEST(IdSet, GrowsPastItsSmallFormAndShrinks) {
  IdSet s;
  for (uint64_t i = 1; i <= 20; ++i) s.insert(NodeId(i));
  s.insert(5_node);
  EXPECT_EQ(s.size(), 20u);
  // Erasing 1 to 18 leaves {19, 20}, which moves back inline, so erasing 19 already runs on the
  // inline array.
  for (uint64_t i = 1; i <= 19; ++i) s.erase(NodeId(i));
  EXPECT_EQ(s.size(), 1u);
  EXPECT_TRUE(s.contains(20_node));
  s.erase(20_node);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace ostrune
