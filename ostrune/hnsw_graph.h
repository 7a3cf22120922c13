#pragma once
// The storage of the HNSW index (hnsw_index.h), private to its implementation: ids known by
// dense slot numbers, one neighbour list per node and layer, back links per layer, and the
// pooled scratch space of one search. Plain data; the index's lock guards all of it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrune::hnsw_detail {

// Inside the index every id is known by a dense slot number, so that vectors, lists and the
// visited marks of a search are plain arrays. The slot of an id stays fixed while anything
// (a vector, a level, a list, a link, the entry point) refers to the id; then it is reused.
using Slot = std::uint32_t;

// Bytes between software prefetches of a vector about to be read.
inline constexpr std::size_t kPrefetchStride = 64;
// Lists reserve room for their capacity up to this many links; longer ones grow as needed.
inline constexpr std::size_t kMaxReservedLinks = 256;

struct Link {
  Slot slot;
  float distance;
};

struct NodeList {
  std::vector<Link> links;
  bool present = false;  // a node can hold an empty list, which is not the same as none
};

struct Layer {
  std::vector<NodeList> lists;  // by slot; slots past the end have no list
  std::size_t node_count = 0;   // lists present

  const NodeList* find(Slot s) const {
    return s < lists.size() && lists[s].present ? &lists[s] : nullptr;
  }
  NodeList* find(Slot s) { return s < lists.size() && lists[s].present ? &lists[s] : nullptr; }
  NodeList& get_or_create(Slot s, std::size_t reserve) {
    if (s >= lists.size()) lists.resize(static_cast<std::size_t>(s) + 1);
    NodeList& list = lists[s];
    if (!list.present) {
      list.present = true;
      list.links.clear();
      // Capacities come from the parameters, which a snapshot may hold at any size.
      list.links.reserve(std::min<std::size_t>(reserve, kMaxReservedLinks));
      ++node_count;
    }
    return list;
  }
  void drop(Slot s) {
    NodeList& list = lists[s];
    list.present = false;
    list.links = {};
    --node_count;
  }
};

// sources[b] = every a whose list (in this layer) holds b. A set, kept as a small vector.
struct BackLinkLayer {
  std::vector<std::vector<Slot>> sources;

  void add(Slot target, Slot source) {
    if (target >= sources.size()) sources.resize(static_cast<std::size_t>(target) + 1);
    std::vector<Slot>& set = sources[target];
    if (std::find(set.begin(), set.end(), source) == set.end()) set.push_back(source);
  }
  void erase(Slot target, Slot source) {
    if (target >= sources.size()) return;
    std::vector<Slot>& set = sources[target];
    auto it = std::find(set.begin(), set.end(), source);
    if (it == set.end()) return;
    *it = set.back();
    set.pop_back();
  }
  std::vector<Slot> take(Slot target) {
    if (target >= sources.size()) return {};
    return std::exchange(sources[target], {});
  }
  bool empty_at(Slot target) const { return target >= sources.size() || sources[target].empty(); }
};

enum class VectorState : std::uint8_t { None, Flat, Odd };

// A query as the distance routines want it: its components and, for Cosine, its squared norm
// in the lane order (so the stored norm of the other side completes the exact same value).
struct Query {
  const float* data;
  std::size_t len;
  float norm;
};

// Scratch space of one search, pooled so that a search allocates nothing once warm.
struct Scratch {
  std::vector<std::uint32_t> marks;
  std::uint32_t epoch = 0;
  std::vector<Link> candidates;  // min-heap on distance
  std::vector<Link> results;     // max-heap on distance
  std::vector<Link> found;       // sorted output of the last layer search
  std::vector<Link> selected;
  std::vector<Link> discarded;
  std::vector<Slot> batch;
  std::vector<float> batch_distances;
  std::vector<std::vector<Link>> chosen;  // an insertion's links, by layer

  void begin(std::size_t slot_count) {
    if (marks.size() < slot_count) marks.resize(slot_count, 0);
    if (++epoch == 0) {
      std::fill(marks.begin(), marks.end(), 0);
      epoch = 1;
    }
  }
  // True when s was already visited in this search; marks it otherwise.
  bool visit(Slot s) {
    if (marks[s] == epoch) return true;
    marks[s] = epoch;
    return false;
  }
};

// Heap orders. Distances that do not compare (NaN) count as equal; the heap algorithms stay
// within bounds whatever the comparison answers.
struct NearerOnTop {
  bool operator()(const Link& a, const Link& b) const { return a.distance > b.distance; }
};
struct FartherOnTop {
  bool operator()(const Link& a, const Link& b) const { return a.distance < b.distance; }
};

// Stable sort by ascending distance. Lists are short and nearly sorted (a sorted run plus the
// links appended since), so insertion sort is the cheap choice, and it needs no consistent
// order to stay in bounds.
inline void stable_sort_by_distance(std::vector<Link>& links) {
  for (std::size_t i = 1; i < links.size(); ++i) {
    const Link x = links[i];
    std::size_t j = i;
    while (j > 0 && x.distance < links[j - 1].distance) {
      links[j] = links[j - 1];
      --j;
    }
    links[j] = x;
  }
}

}  // namespace ostrune::hnsw_detail
