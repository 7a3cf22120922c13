// Long random sequences of graph operations checked against a plain reference model after
// every step: ids and counters, adjacency lists in order, label sets, hyperedge membership,
// property-index contents, and node queries against an unindexed scan.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "ostrune/graph.h"

namespace ostrune {
namespace {

struct ModelNode {
  std::string label;
  std::map<std::string, Value> props;
  std::optional<std::vector<float>> embedding;
  // Edge ids in insertion order, compared with the graph's lists element by element. A self-loop
  // appears in both.
  std::vector<EdgeId> out, in;
};

// Ordered maps make every walk go by ascending id, and the checks rely on this for their expected
// id lists.
struct Model {
  std::map<NodeId, ModelNode> nodes;
  std::map<EdgeId, Edge> edges;
  std::map<HyperEdgeId, HyperEdge> hyper;
  // Ids start at 1. An insert with a chosen id moves its counter past that id: with the counter at
  // 5, id 9 makes it 10.
  uint64_t next_node = 1, next_edge = 1, next_hyper = 1;
};

// Label "c" has no index, so its queries exercise the label scan.
const std::vector<std::string> kLabels = {"a", "b", "c"};
const std::vector<std::string> kKeys = {"v", "w"};
// Indexed pairs: ("a", "v"), ("b", "v"), ("b", "w").
bool indexed(const std::string& label, const std::string& key) {
  // Must agree with the pairs created in SetUp. Testing the label alone is enough for "b" because
  // both entries of kKeys are indexed there.
  return (label == "a" && key == "v") || (label == "b");
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  // The distribution includes both ends, so below(4) gives 0 to 3. n must not be 0, since n - 1
  // would wrap to the largest value.
  uint64_t below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(g_); }
  bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // The vector must not be empty, and the returned reference lives only as long as the vector.
    return v[below(v.size())];
  }

 private:
  std::mt19937_64 g_;
};

// The pool is small so that values repeat and share index keys. It mixes equal integers and
// doubles, two doubles less than a millionth apart, signed zero, non-finite and very large
// numbers, and non-numeric kinds.
Value random_value(Rng& r) {
  static const std::vector<Value> pool = {Value(0),
                                          Value(1),
                                          Value(2),
                                          Value(-3),
                                          Value(INT64_MAX),
                                          Value(0.5),
                                          Value(1.0),
                                          Value(2.0),
                                          Value(1.0000001),
                                          Value(1.0000002),
                                          Value(-0.0),
                                          Value(std::numeric_limits<double>::quiet_NaN()),
                                          Value(std::numeric_limits<double>::infinity()),
                                          Value(1e40),
                                          Value(-1e40),
                                          Value("x"),
                                          Value("xy"),
                                          Value("y"),
                                          Value(""),
                                          Value(true),
                                          Value(false),
                                          Value(),
                                          Value::vector({0.0f}),
                                          Value::list({1})};
  return r.pick(pool);
}

// 1.00000015 lies between two values of the other pool, so a result can be right only if the
// filter compares the real doubles after the index lookup. The non-finite entries force the scan
// path.
double random_threshold(Rng& r) {
  static const std::vector<double> pool = {0.0,
                                           0.5,
                                           1.0,
                                           1.0000001,
                                           1.00000015,
                                           2.0,
                                           -3.0,
                                           1e35,
                                           -1e300,
                                           std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity()};
  return r.pick(pool);
}

Filter random_filter(Rng& r, int depth) {
  const std::string& k = r.pick(kKeys);
  // Past depth 1 only the eight leaf kinds are drawn, so Not, And and Or nest at most two deep and
  // the recursion ends.
  switch (r.below(depth > 1 ? 8 : 11)) {
    case 0:
      return Eq{k, random_value(r)};
    case 1:
      return Gt{k, random_threshold(r)};
    case 2:
      return Lt{k, random_threshold(r)};
    case 3:
      return Gte{k, random_threshold(r)};
    case 4:
      return Lte{k, random_threshold(r)};
    case 5:
      return Contains{k, r.chance(30) ? "" : "x"};
    case 6:
      return Exists{k};
    case 7: {
      std::vector<Value> vs;
      // Zero to three values, so an empty In is generated too.
      for (uint64_t i = r.below(4); i > 0; --i) vs.push_back(random_value(r));
      return In{k, std::move(vs)};
    }
    case 8:
      return negate(random_filter(r, depth + 1));
    case 9: {
      And a;
      // Zero to two elements; the empty And is a case of its own, as it has no element for an
      // index to serve.
      for (uint64_t i = r.below(3); i > 0; --i) a.filters.push_back(random_filter(r, depth + 1));
      return a;
    }
    default: {
      Or o;
      for (uint64_t i = r.below(3); i > 0; --i) o.filters.push_back(random_filter(r, depth + 1));
      return o;
    }
  }
}

Props to_props(const std::map<std::string, Value>& m) {
  Props p;
  for (const auto& [k, v] : m) p.set(k, v);
  return p;
}

// The element of `f` that an index serves (the first serving element of an And), if any.
const Filter* serving_element(const std::string& label, const Filter& f) {
  // Mirrors the choices of Graph::lookup_locked and must change together with it, since
  // check_queries uses the result to predict both the route and the candidates.
  return std::visit(
      [&](const auto& x) -> const Filter* {
        using F = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<F, Eq>) {
          // An Eq whose value maps to no key is not served even on an indexed pair; the graph
          // scans instead.
          return indexed(label, x.key) && PropIndexKey::from_value(x.value) ? &f : nullptr;
        } else if constexpr (std::is_same_v<F, Gt> || std::is_same_v<F, Lt> ||
                             std::is_same_v<F, Gte> || std::is_same_v<F, Lte>) {
          return indexed(label, x.key) && std::isfinite(x.threshold) ? &f : nullptr;
        } else if constexpr (std::is_same_v<F, In>) {
          // In counts as served whatever it lists. With an empty list the index answers with no
          // candidates.
          return indexed(label, x.key) ? &f : nullptr;
        } else if constexpr (std::is_same_v<F, And>) {
          for (const Filter& e : x.filters) {
            // The order matters: when two elements could be served, the graph uses the first, and
            // its candidates shape the expected result.
            if (const Filter* s = serving_element(label, e)) return s;
          }
          return nullptr;
        } else {
          return nullptr;
        }
      },
      f.node);
}

// Whether the index would list the node as a candidate for the serving element: its value
// must map to a key, and that key must be the element's (Eq), inside its range, or one of the
// listed values' keys (In).
bool index_candidate(const Filter& element, const ModelNode& n) {
  return std::visit(
      [&](const auto& x) -> bool {
        using F = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<F, And> || std::is_same_v<F, Or> || std::is_same_v<F, Not> ||
                      std::is_same_v<F, Contains> || std::is_same_v<F, Exists>) {
          // serving_element looks through an And and returns the leaf inside it, so none of these
          // kinds is ever a serving element.
          return false;
        } else {
          auto it = n.props.find(x.key);
          if (it == n.props.end()) return false;
          auto key = PropIndexKey::from_value(it->second);
          if (!key) return false;
          if constexpr (std::is_same_v<F, Eq>) {
            // The right side is dereferenced unchecked because serving_element accepts an Eq only
            // if its value maps to a key.
            return *key == *PropIndexKey::from_value(x.value);
          } else if constexpr (std::is_same_v<F, In>) {
            for (const Value& v : x.values) {
              auto k = PropIndexKey::from_value(v);
              if (k && *k == *key) return true;
            }
            return false;
          } else {
            // Alternative 1 is the Int128 one read below. Keys of other kinds never fall in a
            // numeric range.
            if (key->key.index() != 1) return false;
            Int128 held = std::get<1>(key->key);
            Int128 t = threshold_millionths(x.threshold);
            // Gt and Lt include the threshold's own key, as the graph's range lookup does;
            // f.matches decides the strict comparison afterwards.
            return (std::is_same_v<F, Gt> || std::is_same_v<F, Gte>) ? held >= t : held <= t;
          }
        }
      },
      element.node);
}

class GraphModel : public testing::Test {
 protected:
  // The indexes are created while the graph is empty, so everything they hold later comes from the
  // upkeep done by inserts, updates and removals. The test body also calls this directly for each
  // new graph.
  void SetUp() override {
    g_.create_property_index("a", "v");
    g_.create_property_index("b", "v");
    g_.create_property_index("b", "w");
  }

  std::map<std::string, Value> random_props() {
    std::map<std::string, Value> p;
    for (const auto& k : kKeys) {
      // Each key is drawn on its own, so about 49% of the maps hold both keys and 9% hold none.
      if (r_.chance(70)) p[k] = random_value(r_);
    }
    return p;
  }
  // Mostly picks a live node, otherwise any id from 0 to next_node + 2. With next_node at 4 that
  // is 0 to 6, which covers removed ids and ids not yet given out.
  NodeId existing_or_random_node() {
    if (!m_.nodes.empty() && r_.chance(85)) {
      auto it = m_.nodes.begin();
      std::advance(it, r_.below(m_.nodes.size()));
      return it->first;
    }
    return NodeId(r_.below(m_.next_node + 3));
  }
  EdgeId existing_or_random_edge() {
    if (!m_.edges.empty() && r_.chance(85)) {
      auto it = m_.edges.begin();
      std::advance(it, r_.below(m_.edges.size()));
      return it->first;
    }
    return EdgeId(r_.below(m_.next_edge + 3));
  }

  // Replaces whatever the slot holds and clears its edge lists, so the id must be free.
  void model_add_node(NodeId id, const std::string& label, std::map<std::string, Value> props) {
    m_.nodes[id] = ModelNode{label, std::move(props), std::nullopt, {}, {}};
  }
  bool model_add_edge(EdgeId id, NodeId from, NodeId to, const std::string& label, double w) {
    if (!m_.nodes.contains(from) || !m_.nodes.contains(to)) return false;
    // Appending keeps the lists in insertion order, which check_state compares exactly.
    m_.nodes[from].out.push_back(id);
    m_.nodes[to].in.push_back(id);
    m_.edges[id] = Edge{id, label, from, to, {}, w};
    return true;
  }
  // Either endpoint may already be gone: node removal erases the node first and then unlinks its
  // edges from the node at the other end.
  void model_remove_edge_links(const Edge& e) {
    if (auto f = m_.nodes.find(e.from); f != m_.nodes.end()) std::erase(f->second.out, e.id);
    if (auto t = m_.nodes.find(e.to); t != m_.nodes.end()) std::erase(t->second.in, e.id);
  }

  // Applies one random operation to the graph, compares its result with what the model predicts,
  // then updates the model. Draws 0 and 1 both insert nodes, and 3 and 4 both insert edges, so
  // those are twice as likely as the rest.
  void step() {
    switch (r_.below(12)) {
      case 0:
      case 1: {
        const std::string& label = r_.pick(kLabels);
        auto props = random_props();
        NodeId id = g_.insert_node(label, to_props(props));
        ASSERT_EQ(id, NodeId(m_.next_node));
        m_.next_node++;
        model_add_node(id, label, std::move(props));
        break;
      }
      case 2: {
        // The range overlaps ids in use and reaches past the counter, so refusals, reuse of
        // removed ids and gaps all occur.
        NodeId id(1 + r_.below(m_.next_node + 5));
        const std::string& label = r_.pick(kLabels);
        auto props = random_props();
        bool taken = m_.nodes.contains(id);
        ASSERT_EQ(g_.insert_node_with_id(id, label, to_props(props)), !taken);
        // A refused id is already below the counter, so the maximum changes nothing in that case.
        m_.next_node = std::max(m_.next_node, id.value() + 1);
        if (!taken) model_add_node(id, label, std::move(props));
        break;
      }
      case 3:
      case 4: {
        NodeId from = existing_or_random_node(), to = existing_or_random_node();
        auto id = g_.insert_edge(from, to, r_.chance(50) ? "e" : "f", {}, 1.5);
        bool ok = m_.nodes.contains(from) && m_.nodes.contains(to);
        ASSERT_EQ(id.has_value(), ok);
        if (ok) {
          ASSERT_EQ(*id, EdgeId(m_.next_edge));
          m_.next_edge++;
          // The label was drawn inside the insert call, so it is read back from the graph rather
          // than drawn again.
          model_add_edge(*id, from, to, g_.get_edge(*id)->label, 1.5);
        }
        break;
      }
      case 5: {
        EdgeId id(1 + r_.below(m_.next_edge + 5));
        NodeId from = existing_or_random_node(), to = existing_or_random_node();
        bool ok = !m_.edges.contains(id) && m_.nodes.contains(from) && m_.nodes.contains(to);
        ASSERT_EQ(g_.insert_edge_with_id(id, from, to, "e", {}, -2.0), ok);
        // The counter moves even when the insert is refused. With next_edge at 5, id 9 with a
        // missing endpoint still makes it 10.
        m_.next_edge = std::max(m_.next_edge, id.value() + 1);
        if (ok) model_add_edge(id, from, to, "e", -2.0);
        break;
      }
      case 6: {
        HyperEdgeId id(1 + r_.below(m_.next_hyper + 5));
        std::vector<HyperEdgeMember> members;
        for (uint64_t i = r_.below(4); i > 0; --i) {
          members.emplace_back(r_.chance(50) ? "subject" : "object", existing_or_random_node());
        }
        // A hyperedge needs at least one member, a free id and live nodes only. The same node may
        // appear more than once.
        bool ok = !members.empty() && !m_.hyper.contains(id) &&
                  std::all_of(members.begin(), members.end(),
                              [&](const auto& m) { return m_.nodes.contains(m.second); });
        ASSERT_EQ(g_.insert_hyperedge_with_id(id, "h", members, {}, 0.5, 1, std::nullopt, 9), ok);
        m_.next_hyper = std::max(m_.next_hyper, id.value() + 1);
        if (ok) m_.hyper[id] = HyperEdge{id, "h", members, {}, 0.5, 1, std::nullopt, 9};
        break;
      }
      case 7: {
        NodeId id = existing_or_random_node();
        auto removed = g_.remove_node(id);
        auto it = m_.nodes.find(id);
        ASSERT_EQ(removed.has_value(), it != m_.nodes.end());
        if (!removed) break;
        // Compared before the model's lists are moved out below.
        EXPECT_EQ(removed->out_edges, it->second.out);
        EXPECT_EQ(removed->in_edges, it->second.in);
        // The lists are taken out and the node erased first, because unlinking an edge edits the
        // lists of nodes still in the model.
        ModelNode gone = std::move(it->second);
        m_.nodes.erase(it);
        for (const auto& list : {gone.out, gone.in}) {
          for (EdgeId e : list) {
            auto edge = m_.edges.find(e);
            // A self-loop is in both lists, so on the second pass its edge is already gone.
            if (edge == m_.edges.end()) continue;
            // Copied because erasing the map entry destroys the edge that the unlinking still
            // needs.
            Edge copy = edge->second;
            m_.edges.erase(edge);
            model_remove_edge_links(copy);
          }
        }
        for (auto h = m_.hyper.begin(); h != m_.hyper.end();) {
          // Drops every membership of the node. A hyperedge with members subject 3 and object 3
          // becomes empty when node 3 goes, and is then erased.
          std::erase_if(h->second.members, [&](const auto& m) { return m.second == id; });
          h = h->second.members.empty() ? m_.hyper.erase(h) : std::next(h);
        }
        break;
      }
      case 8: {
        EdgeId id = existing_or_random_edge();
        auto removed = g_.remove_edge(id);
        auto it = m_.edges.find(id);
        ASSERT_EQ(removed.has_value(), it != m_.edges.end());
        if (!removed) break;
        Edge copy = it->second;
        m_.edges.erase(it);
        model_remove_edge_links(copy);
        break;
      }
      case 9: {
        HyperEdgeId id(1 + r_.below(m_.next_hyper + 2));
        // The assertion evaluates each argument once, so erasing from the model inside it is
        // sound.
        ASSERT_EQ(g_.remove_hyperedge(id).has_value(), m_.hyper.erase(id) == 1);
        break;
      }
      case 10: {
        NodeId id = existing_or_random_node();
        auto props = random_props();
        auto it = m_.nodes.find(id);
        ASSERT_EQ(g_.update_props(id, to_props(props)), it != m_.nodes.end());
        if (it != m_.nodes.end()) {
          // An update merges: given keys are overwritten and the others stay.
          for (auto& [k, v] : props) it->second.props[k] = v;
        }
        break;
      }
      default: {
        NodeId id = existing_or_random_node();
        // Zero to three floats. An empty embedding is still a set one, distinct from the nullopt
        // of a new node.
        std::vector<float> v(r_.below(4), 0.25f);
        auto it = m_.nodes.find(id);
        ASSERT_EQ(g_.set_embedding(id, v), it != m_.nodes.end());
        if (it != m_.nodes.end()) it->second.embedding = v;
        break;
      }
    }
  }

  // Compares everything readable through the graph's methods with the model. Counters and sizes
  // come first, so a missing or extra element shows up before the details.
  void check_state() {
    ASSERT_EQ(g_.next_node_id(), m_.next_node);
    ASSERT_EQ(g_.next_edge_id(), m_.next_edge);
    ASSERT_EQ(g_.next_hyperedge_id(), m_.next_hyper);
    ASSERT_EQ(g_.node_count(), m_.nodes.size());
    ASSERT_EQ(g_.edge_count(), m_.edges.size());
    ASSERT_EQ(g_.hyperedge_count(), m_.hyper.size());
    std::map<std::string, std::set<NodeId>> by_label;
    std::map<NodeId, std::set<HyperEdgeId>> membership;
    for (const auto& [hid, h] : m_.hyper) {
      // The set keeps one entry when a node appears several times in the same hyperedge.
      for (const auto& m : h.members) membership[m.second].insert(hid);
    }
    for (const auto& [id, n] : m_.nodes) {
      auto got = g_.get_node(id);
      ASSERT_TRUE(got) << id;
      ASSERT_EQ(got->id, id);
      ASSERT_EQ(got->label, n.label);
      ASSERT_EQ(got->out_edges, n.out) << id;
      ASSERT_EQ(got->in_edges, n.in) << id;
      ASSERT_EQ(got->embedding, n.embedding);
      ASSERT_EQ(got->props.size(), n.props.size());
      for (const auto& [k, v] : n.props) {
        const Value* gv = got->props.get(k);
        ASSERT_NE(gv, nullptr);
        ASSERT_EQ(encode_record(*gv), encode_record(v));  // bitwise, so NaN compares too
      }
      auto hs = g_.hyperedges_of(id);
      // operator[] supplies an empty set for nodes in no hyperedge. Comparing as sets leaves the
      // order free, unlike the edge lists above.
      ASSERT_EQ(std::set<HyperEdgeId>(hs.begin(), hs.end()), membership[id]) << id;
      by_label[n.label].insert(id);
    }
    for (const auto& label : kLabels) {
      auto ids = g_.nodes_with_label(label);
      ASSERT_EQ(std::set<NodeId>(ids.begin(), ids.end()), by_label[label]) << label;
    }
    std::map<std::string, std::set<EdgeId>> edge_labels;
    for (const auto& [id, e] : m_.edges) {
      auto got = g_.get_edge(id);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->from, e.from);
      ASSERT_EQ(got->to, e.to);
      ASSERT_EQ(got->label, e.label);
      ASSERT_EQ(got->weight, e.weight);
      edge_labels[e.label].insert(id);
    }
    // These are the two labels that step gives to edges.
    for (const char* label : {"e", "f"}) {
      auto ids = g_.edges_with_label(label);
      ASSERT_EQ(std::set<EdgeId>(ids.begin(), ids.end()), edge_labels[label]) << label;
    }
    for (const auto& [id, h] : m_.hyper) {
      auto got = g_.get_hyperedge(id);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->members, h.members);
    }
    // Index contents: every indexable value of a node of the label, and nothing else.
    for (const auto& label : kLabels) {
      for (const auto& key : kKeys) {
        auto index = g_.property_index(label, key);
        // Pairs without an index, such as "a" with "w", must report none.
        ASSERT_EQ(index.has_value(), indexed(label, key));
        if (!index) continue;
        // Sorted by key, with ids ascending inside each key because the nodes are walked by id;
        // entries() must return this same order.
        std::map<PropIndexKey, std::vector<NodeId>> expect;
        for (const auto& [id, n] : m_.nodes) {
          if (n.label != label) continue;
          auto v = n.props.find(key);
          if (v == n.props.end()) continue;
          if (auto k = PropIndexKey::from_value(v->second)) expect[*k].push_back(id);
        }
        std::vector<std::pair<PropIndexKey, std::vector<NodeId>>> want(expect.begin(),
                                                                       expect.end());
        ASSERT_EQ(index->entries(), want) << label << "/" << key;
      }
    }
  }

  void check_queries() {
    for (int q = 0; q < 6; ++q) {
      Filter f = random_filter(r_, 0);
      std::optional<std::string> label;
      if (r_.chance(85)) label = r_.pick(kLabels);
      std::vector<NodeId> want;
      // Without a label no index is used, so nothing restricts the expected result.
      const Filter* serving = label ? serving_element(*label, f) : nullptr;
      for (const auto& [id, n] : m_.nodes) {
        if (label && n.label != *label) continue;
        // A served query looks only at the index's candidates, so a node the index would not list
        // is not expected, whatever the filter says about it.
        if (serving && !index_candidate(*serving, n)) continue;
        if (f.matches(to_props(n.props))) want.push_back(id);
      }
      std::optional<std::string_view> lv;
      if (label) lv = *label;
      auto got = g_.query_nodes(lv, &f);
      // The graph promises no order here, while want is already ascending from the model's map.
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << "query " << q << " label " << label.value_or("<none>");
      if (label) {
        // Checks the route as well as the result, since a scan could return the same ids with the
        // index unused.
        ASSERT_EQ(g_.try_index_lookup(*label, f).has_value(), serving != nullptr);
      }
    }
  }

  Graph g_;
  Model m_;
  // The seed here is replaced before the first draw.
  Rng r_{0};
};

TEST_F(GraphModel, RandomOperationSequences) {
  for (uint64_t seed : {1, 2, 3, 4}) {
    SCOPED_TRACE(seed);
    // Each seed starts from an empty graph, and SetUp must follow because the new graph has no
    // indexes.
    g_ = Graph();
    SetUp();
    m_ = Model();
    r_ = Rng(seed);
    for (int i = 0; i < 1500; ++i) {
      // A failed ASSERT inside a helper returns from that helper only; this wrapper ends the whole
      // test, so later steps do not run on a diverged model.
      ASSERT_NO_FATAL_FAILURE(step()) << "step " << i;
      ASSERT_NO_FATAL_FAILURE(check_state()) << "step " << i;
      ASSERT_NO_FATAL_FAILURE(check_queries()) << "step " << i;
    }
  }
}

}  // namespace
}  // namespace ostrune
