// Several threads inserting, updating, removing and querying one graph at once. Meant to run
// under ThreadSanitizer as well (ctest label "concurrency"); the checks at the end hold the
// graph's invariants against what the threads did.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "ostrune/graph.h"

namespace ostrune {
namespace {

// Fixed-seed writer threads change one shared Graph while readers query it, and the main thread
// then compares the result with what each writer recorded. Each writer removes only nodes it
// inserted itself, so its own record says which of them must still exist. Edges reach across
// threads, so removing a node can also take away an edge that another writer logged. The final
// checks need all threads joined first, because they read the logs without locks and expect a
// graph at rest.
constexpr int kWriters = 4;
constexpr int kReaders = 2;
constexpr int kOpsPerWriter = 1500;

// Filled by one writer alone and read after the join, so it needs no lock. `edges` keeps ids that
// were removed later, while `removed` holds only nodes whose removal succeeded.
struct WriterLog {
  std::vector<NodeId> inserted;
  std::vector<EdgeId> edges;
  std::set<NodeId> removed;
};

void writer(Graph& g, int tid, WriterLog& log) {
  std::mt19937_64 rng(tid * 7919 + 1);
  // Needs n >= 1, since n - 1 wraps around at 0; hence the empty checks before each draw from a
  // list.
  auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  // Nodes this thread inserted and has not removed. No other thread removes them, so each id here
  // still exists.
  std::vector<NodeId> live;
  // Gives each writer its own id range: tid 0 counts from 1,000,000 and tid 1 from 2,000,000, and
  // at most 1500 are used, so ids never collide.
  uint64_t next_hyper = 1'000'000ull * (tid + 1);
  for (int i = 0; i < kOpsPerWriter; ++i) {
    switch (below(10)) {
      case 0:
      case 1:
      case 2: {
        Props p = Props()
                      .insert("owner", tid)
                      .insert("seq", i)
                      .insert("v", "x" + std::to_string(below(10)));
        NodeId id = g.insert_node(below(2) ? "a" : "b", std::move(p));
        log.inserted.push_back(id);
        live.push_back(id);
        break;
      }
      case 3:
      case 4: {
        if (live.empty()) break;
        // Endpoints may belong to other threads and may be gone by now.
        NodeId from = live[below(live.size())];
        // Draws from 1 to 6000 (4 * 1500), the most node ids that can be issued. Many draws name
        // no node, and insert_edge then returns nothing.
        NodeId to(1 + below(kWriters * kOpsPerWriter));
        if (auto e = g.insert_edge(from, to, "e", {}, 1.0)) log.edges.push_back(*e);
        break;
      }
      case 5: {
        if (live.empty()) break;
        NodeId id = live[below(live.size())];
        // Replacing "v" must move the node within the property index while readers query it;
        // "owner" and "seq" stay as inserted.
        g.update_props(id, Props().insert("v", "x" + std::to_string(below(10))).insert("n", i));
        break;
      }
      case 6: {
        if (live.size() < 2) break;
        // Both draws may pick the same node, which then is a member twice.
        std::vector<HyperEdgeMember> m = {{"s", live[below(live.size())]},
                                          {"o", live[below(live.size())]}};
        g.insert_hyperedge_with_id(HyperEdgeId(next_hyper++), "h", m, {}, 1.0, std::nullopt,
                                   std::nullopt, 0);
        break;
      }
      case 7: {
        if (live.empty()) break;
        size_t at = below(live.size());
        NodeId id = live[at];
        live.erase(live.begin() + at);
        if (g.remove_node(id)) log.removed.insert(id);
        break;
      }
      case 8: {
        // The id stays in the log, so a later draw may name an edge already gone.
        if (!log.edges.empty()) g.remove_edge(log.edges[below(log.edges.size())]);
        break;
      }
      default: {
        if (!live.empty()) g.set_embedding(live[below(live.size())], {1.0f, float(i)});
        break;
      }
    }
  }
}

void reader(Graph& g, int tid, const std::atomic<bool>& stop, std::atomic<uint64_t>& seen) {
  std::mt19937_64 rng(tid);
  uint64_t hits = 0;
  // Testing `stop` last gives each reader at least one full pass, even if the writers finish
  // before it starts.
  do {
    std::string v = "x" + std::to_string(rng() % 10);
    Filter eq = Eq{"v", v};
    for (NodeId id : g.query_nodes("a", &eq)) {
      // A result may be removed right after the query; check only what is still there.
      if (auto n = g.get_node(id)) hits += n->label == "a";
    }
    Filter range = Gte{"seq", double(rng() % 1000)};
    hits += g.query_nodes("b", &range).size();
    NodeId probe(1 + rng() % (kWriters * kOpsPerWriter));
    hits += g.neighbors(probe, Direction::Both).size();
    hits += g.hyperedges_of(probe).size();
  } while (!stop.load());
  seen += hits;
}

TEST(GraphConcurrency, WritersAndReadersKeepTheInvariants) {
  Graph g;
  // Built before any thread starts, because a node inserted during a build would be missing from
  // the index.
  g.create_property_index("a", "v");
  g.create_property_index("b", "v");
  g.create_property_index("b", "seq");

  // Sized once, so the references handed to the writers stay valid.
  std::vector<WriterLog> logs(kWriters);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> seen{0};  // keeps the readers' work observable
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t)
    readers.emplace_back(reader, std::ref(g), t, std::cref(stop), std::ref(seen));
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t)
    writers.emplace_back(writer, std::ref(g), t, std::ref(logs[t]));
  // Writers are joined before `stop` is set, so the readers keep querying until the last write.
  for (auto& w : writers) w.join();
  stop = true;
  for (auto& r : readers) r.join();

  // Fresh ids were unique across threads.
  std::set<NodeId> all;
  size_t total = 0;
  std::set<NodeId> removed;
  for (const auto& log : logs) {
    all.insert(log.inserted.begin(), log.inserted.end());
    total += log.inserted.size();
    removed.insert(log.removed.begin(), log.removed.end());
  }
  ASSERT_EQ(all.size(), total);
  // Ids start at 1 and leave no gaps: three inserts give 1, 2, 3 and a counter of 4.
  EXPECT_EQ(g.next_node_id(), total + 1);
  EXPECT_EQ(g.node_count(), total - removed.size());

  // Adjacency: every listed edge exists and names the node; every edge is listed at both ends.
  std::set<NodeId> label_a, label_b;
  for (NodeId id : all) {
    auto n = g.get_node(id);
    ASSERT_EQ(n.has_value(), !removed.contains(id)) << id;
    if (!n) continue;
    (n->label == "a" ? label_a : label_b).insert(id);
    for (EdgeId e : n->out_edges) {
      auto edge = g.get_edge(e);
      ASSERT_TRUE(edge) << "node " << id << " lists missing edge " << e;
      ASSERT_EQ(edge->from, id);
    }
    for (EdgeId e : n->in_edges) {
      auto edge = g.get_edge(e);
      ASSERT_TRUE(edge);
      ASSERT_EQ(edge->to, id);
    }
    for (HyperEdgeId h : g.hyperedges_of(id)) {
      auto he = g.get_hyperedge(h);
      ASSERT_TRUE(he);
      ASSERT_TRUE(std::any_of(he->members.begin(), he->members.end(),
                              [&](const auto& m) { return m.second == id; }));
    }
  }
  for (const auto& log : logs) {
    for (EdgeId e : log.edges) {
      auto edge = g.get_edge(e);
      // Gone through remove_edge or with an endpoint; either is legitimate.
      if (!edge) continue;
      auto from = g.get_node(edge->from);
      auto to = g.get_node(edge->to);
      ASSERT_TRUE(from && to) << "edge " << e << " outlived an endpoint";
      ASSERT_EQ(std::count(from->out_edges.begin(), from->out_edges.end(), e), 1);
      ASSERT_EQ(std::count(to->in_edges.begin(), to->in_edges.end(), e), 1);
    }
  }
  auto as_set = [](std::vector<NodeId> v) { return std::set<NodeId>(v.begin(), v.end()); };
  EXPECT_EQ(as_set(g.nodes_with_label("a")), label_a);
  EXPECT_EQ(as_set(g.nodes_with_label("b")), label_b);

  // Indexes hold exactly the current values once the writers are done.
  for (const char* label : {"a", "b"}) {
    auto index = g.property_index(label, "v");
    ASSERT_TRUE(index);
    size_t listed = 0;
    for (const auto& [key, ids] : index->entries()) {
      for (NodeId id : ids) {
        auto n = g.get_node(id);
        ASSERT_TRUE(n) << "index lists removed node " << id;
        ASSERT_EQ(n->label, label);
        // Every insert sets "v" and nothing drops it, so get() finds it. An entry left under an
        // old value fails here.
        ASSERT_EQ(PropIndexKey::from_value(*n->props.get("v")), key);
        ++listed;
      }
    }
    // The entries above all proved current, so a smaller count means a live node is missing from
    // the index.
    EXPECT_EQ(listed, (std::string(label) == "a" ? label_a : label_b).size());
  }
}

}  // namespace
}  // namespace ostrune
