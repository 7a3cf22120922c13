#include "ostrune/hnsw_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>

#include "ostrune/distance_kernels.h"

namespace ostrune {
namespace {

// Inside the index every id is known by a dense slot number, so that vectors, lists and the
// visited marks of a search are plain arrays. The slot of an id stays fixed while anything
// (a vector, a level, a list, a link, the entry point) refers to the id; then it is reused.
using Slot = std::uint32_t;

// Bytes between software prefetches of a vector about to be read.
constexpr std::size_t kPrefetchStride = 64;
// Lists reserve room for their capacity up to this many links; longer ones grow as needed.
constexpr std::size_t kMaxReservedLinks = 256;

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
void stable_sort_by_distance(std::vector<Link>& links) {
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

std::uint64_t random_word() {
  thread_local std::mt19937_64 generator([] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }());
  return generator();
}

}  // namespace

struct HnswIndex::Impl {
  Impl(std::size_t dim_, std::size_t m_, std::size_t m_max0_, std::size_t ef_, Distance d)
      : dim(dim_),
        upper_capacity(std::max<std::size_t>(m_, 1)),
        m_max0(m_max0_),
        ef_construction(ef_),
        distance(d),
        kernels(detail::distance_kernels()) {}

  const std::size_t dim;
  const std::size_t upper_capacity;
  const std::size_t m_max0;
  const std::size_t ef_construction;
  const Distance distance;
  const detail::DistanceKernels& kernels;

  // Guarded by vectors_mutex: the id table and the vectors.
  mutable std::shared_mutex vectors_mutex;
  std::unordered_map<std::uint64_t, Slot> slot_of;
  std::vector<std::uint64_t> id_of;
  std::vector<Slot> free_slots;
  std::vector<VectorState> vector_state;
  std::vector<float> flat;   // dim floats per slot, for vectors of length dim
  std::vector<float> norms;  // squared norms of the flat vectors (Cosine only)
  std::unordered_map<Slot, std::vector<float>> odd;  // other lengths (only from snapshots)
  std::size_t vector_count = 0;

  // Guarded by levels_mutex.
  mutable std::shared_mutex levels_mutex;
  std::vector<std::uint64_t> levels;
  std::vector<std::uint8_t> has_level;

  // Guarded by layers_mutex.
  mutable std::shared_mutex layers_mutex;
  std::vector<Layer> layers;

  // Guarded by back_links_mutex; always as long as `layers`.
  mutable std::shared_mutex back_links_mutex;
  std::vector<BackLinkLayer> back_links;

  // Guarded by entry_mutex.
  mutable std::shared_mutex entry_mutex;
  std::optional<std::uint64_t> entry_point;

  mutable std::mutex pool_mutex;
  mutable std::vector<std::unique_ptr<Scratch>> pool;

  // --- scratch pool ---
  struct ScratchLease {
    const Impl* owner;
    std::unique_ptr<Scratch> scratch;
    ~ScratchLease() {
      std::lock_guard lock(owner->pool_mutex);
      owner->pool.push_back(std::move(scratch));
    }
    Scratch& operator*() { return *scratch; }
  };
  ScratchLease lease() const {
    std::unique_ptr<Scratch> s;
    {
      std::lock_guard lock(pool_mutex);
      if (!pool.empty()) {
        s = std::move(pool.back());
        pool.pop_back();
      }
    }
    if (!s) s = std::make_unique<Scratch>();
    return ScratchLease{this, std::move(s)};
  }

  // --- id table (vectors_mutex held for writing) ---
  Slot slot_for(std::uint64_t id) {
    auto it = slot_of.find(id);
    if (it != slot_of.end()) return it->second;
    Slot s;
    if (!free_slots.empty()) {
      s = free_slots.back();
      free_slots.pop_back();
      id_of[s] = id;
    } else {
      s = static_cast<Slot>(id_of.size());
      id_of.push_back(id);
      vector_state.push_back(VectorState::None);
      norms.push_back(0.0f);
    }
    slot_of.emplace(id, s);
    return s;
  }
  std::optional<Slot> find_slot(std::uint64_t id) const {
    auto it = slot_of.find(id);
    if (it == slot_of.end()) return std::nullopt;
    return it->second;
  }

  // vectors_mutex held for writing.
  void store_vector(Slot s, std::vector<float>&& v) {
    if (vector_state[s] == VectorState::Odd) odd.erase(s);
    if (vector_state[s] == VectorState::None) ++vector_count;
    if (v.size() == dim) {
      // Room is made only for vectors that exist, so a dimension read from a damaged
      // snapshot costs no more memory than the vectors it came with.
      if (flat.size() < (static_cast<std::size_t>(s) + 1) * dim) {
        flat.resize((static_cast<std::size_t>(s) + 1) * dim);
      }
      std::copy(v.begin(), v.end(), flat.begin() + static_cast<std::ptrdiff_t>(s * dim));
      norms[s] = distance == Distance::Cosine ? squared_norm(v) : 0.0f;
      vector_state[s] = VectorState::Flat;
    } else {
      odd[s] = std::move(v);
      vector_state[s] = VectorState::Odd;
    }
  }
  void drop_vector(Slot s) {
    if (vector_state[s] == VectorState::None) return;
    if (vector_state[s] == VectorState::Odd) odd.erase(s);
    vector_state[s] = VectorState::None;
    --vector_count;
  }

  // levels_mutex held for writing.
  void set_level(Slot s, std::uint64_t level) {
    if (s >= levels.size()) {
      levels.resize(static_cast<std::size_t>(s) + 1, 0);
      has_level.resize(static_cast<std::size_t>(s) + 1, 0);
    }
    levels[s] = level;
    has_level[s] = 1;
  }

  // layers_mutex and back_links_mutex held for writing.
  void grow_layers(std::size_t count) {
    while (layers.size() < count) {
      layers.emplace_back();
      back_links.emplace_back();
    }
  }
  std::size_t capacity(std::size_t layer) const { return layer == 0 ? m_max0 : upper_capacity; }

  // --- distances (vectors_mutex held) ---
  Query query_of(std::span<const float> v) const {
    return Query{v.data(), v.size(), distance == Distance::Cosine ? squared_norm(v) : 0.0f};
  }
  Query query_of_slot(Slot s) const {
    switch (vector_state[s]) {
      case VectorState::Flat:
        return Query{flat.data() + s * dim, dim, norms[s]};
      case VectorState::Odd: {
        const std::vector<float>& v = odd.at(s);
        return query_of(v);
      }
      case VectorState::None:
        break;
    }
    return Query{nullptr, 0, 0.0f};
  }

  float distance_to(const Query& q, Slot s) const {
    switch (vector_state[s]) {
      case VectorState::None:
        return kFarDistance;
      case VectorState::Flat: {
        if (q.len != dim) return kFarDistance;
        const float* v = flat.data() + s * dim;
        switch (distance) {
          case Distance::Cosine:
            return cosine_from_sums(kernels.dot(q.data, v, dim), q.norm, norms[s]);
          case Distance::DotProduct:
            return -kernels.dot(q.data, v, dim);
          default:
            return compute_distance(distance, std::span(q.data, q.len), std::span(v, dim));
        }
      }
      case VectorState::Odd:
        return compute_distance(distance, std::span(q.data, q.len), odd.at(s));
    }
    return kFarDistance;
  }

  // out[i] = distance_to(q, slots[i]); four at a time where the dot product kernel applies.
  // The vectors are read from memory that is mostly out of cache, so the next group's rows
  // are prefetched while the current group is computed.
  void distances_to(const Query& q, const Slot* slots, std::size_t n, float* out) const {
    const bool dot_metric = distance == Distance::Cosine || distance == Distance::DotProduct;
    if (!dot_metric || q.len != dim || n < 2) {
      for (std::size_t i = 0; i < n; ++i) out[i] = distance_to(q, slots[i]);
      return;
    }
    const std::size_t row_bytes = dim * sizeof(float);
    auto prefetch_rows = [&](std::size_t from) {
      const std::size_t to = std::min(n, from + 4);
      for (std::size_t j = from; j < to; ++j) {
        if (vector_state[slots[j]] != VectorState::Flat) continue;
        const char* p = reinterpret_cast<const char*>(flat.data() + slots[j] * dim);
        for (std::size_t off = 0; off < row_bytes; off += kPrefetchStride) {
          __builtin_prefetch(p + off, 0, 3);
        }
      }
    };
    prefetch_rows(0);
    for (std::size_t i = 0; i < n; i += 4) {
      const std::size_t count = std::min<std::size_t>(4, n - i);
      const Slot* s = slots + i;
      bool all_flat = count >= 2;
      for (std::size_t j = 0; j < count && all_flat; ++j) {
        all_flat = vector_state[s[j]] == VectorState::Flat;
      }
      prefetch_rows(i + 4);
      if (!all_flat) {
        for (std::size_t j = 0; j < count; ++j) out[i + j] = distance_to(q, s[j]);
        continue;
      }
      // A short last group repeats its last row; the extra results are dropped.
      const float* rows[4];
      for (std::size_t j = 0; j < 4; ++j) rows[j] = flat.data() + s[std::min(j, count - 1)] * dim;
      float dots[4];
      kernels.dot4(q.data, rows, dim, dots);
      for (std::size_t j = 0; j < count; ++j) {
        out[i + j] = distance == Distance::Cosine ? cosine_from_sums(dots[j], q.norm, norms[s[j]])
                                                  : -dots[j];
      }
    }
  }

  // --- the two searches (vectors_mutex and layers_mutex held for reading) ---
  Slot greedy(const Query& q, Slot entry, std::size_t layer, Scratch& sc) const {
    Slot cur = entry;
    float d = distance_to(q, cur);
    if (layer >= layers.size() || layers[layer].node_count == 0) return cur;
    const Layer& lay = layers[layer];
    for (;;) {
      const NodeList* list = lay.find(cur);
      if (list == nullptr || list->links.empty()) return cur;
      sc.batch.clear();
      for (const Link& n : list->links) sc.batch.push_back(n.slot);
      sc.batch_distances.resize(sc.batch.size());
      distances_to(q, sc.batch.data(), sc.batch.size(), sc.batch_distances.data());
      bool changed = false;
      for (std::size_t i = 0; i < sc.batch.size(); ++i) {
        if (sc.batch_distances[i] < d) {
          cur = sc.batch[i];
          d = sc.batch_distances[i];
          changed = true;
        }
      }
      if (!changed) return cur;
    }
  }

  // Leaves the result, sorted by ascending distance, in sc.found.
  void search_layer(const Query& q, Slot entry, std::size_t ef, std::size_t layer,
                    Scratch& sc) const {
    sc.begin(id_of.size());
    sc.candidates.clear();
    sc.results.clear();
    sc.visit(entry);
    const float d0 = distance_to(q, entry);
    sc.candidates.push_back({entry, d0});
    sc.results.push_back({entry, d0});
    const Layer* lay =
        layer < layers.size() && layers[layer].node_count > 0 ? &layers[layer] : nullptr;
    while (!sc.candidates.empty()) {
      std::pop_heap(sc.candidates.begin(), sc.candidates.end(), NearerOnTop{});
      const Link c = sc.candidates.back();
      sc.candidates.pop_back();
      if (!sc.results.empty() && c.distance > sc.results.front().distance &&
          sc.results.size() >= ef) {
        break;
      }
      if (lay == nullptr) continue;
      const NodeList* list = lay->find(c.slot);
      if (list == nullptr) continue;
      sc.batch.clear();
      for (const Link& n : list->links) {
        if (!sc.visit(n.slot)) sc.batch.push_back(n.slot);
      }
      // The list of the candidate most likely to come next is read after these distances;
      // start fetching it now.
      if (!sc.candidates.empty()) {
        const NodeList* next = lay->find(sc.candidates.front().slot);
        if (next != nullptr && !next->links.empty()) __builtin_prefetch(next->links.data());
      }
      sc.batch_distances.resize(sc.batch.size());
      distances_to(q, sc.batch.data(), sc.batch.size(), sc.batch_distances.data());
      for (std::size_t i = 0; i < sc.batch.size(); ++i) {
        const float dn = sc.batch_distances[i];
        if (sc.results.size() >= ef && !(dn < sc.results.front().distance)) continue;
        sc.candidates.push_back({sc.batch[i], dn});
        std::push_heap(sc.candidates.begin(), sc.candidates.end(), NearerOnTop{});
        sc.results.push_back({sc.batch[i], dn});
        std::push_heap(sc.results.begin(), sc.results.end(), FartherOnTop{});
        if (sc.results.size() > ef) {
          std::pop_heap(sc.results.begin(), sc.results.end(), FartherOnTop{});
          sc.results.pop_back();
        }
      }
    }
    std::sort_heap(sc.results.begin(), sc.results.end(), FartherOnTop{});
    sc.found.assign(sc.results.begin(), sc.results.end());
  }

  // Chooses up to `cap` links from sc.found into sc.selected: the nearest candidate first,
  // then each candidate that is nearer to the new vector than to every one already chosen,
  // then discarded candidates in order until `cap` is reached.
  void select_neighbors(std::size_t cap, Scratch& sc) const {
    std::vector<Link>& r = sc.selected;
    r.clear();
    if (sc.found.size() <= cap) {
      r = sc.found;
      return;
    }
    sc.discarded.clear();
    float dists[4];
    for (const Link& c : sc.found) {
      if (r.size() >= cap) break;
      if (vector_state[c.slot] == VectorState::None) continue;
      if (r.empty()) {
        r.push_back(c);
        continue;
      }
      const Query cq = query_of_slot(c.slot);
      bool dominated = false;
      for (std::size_t i = 0; i < r.size() && !dominated; i += 4) {
        const std::size_t count = std::min<std::size_t>(4, r.size() - i);
        Slot group[4];
        for (std::size_t j = 0; j < count; ++j) group[j] = r[i + j].slot;
        distances_to(cq, group, count, dists);
        for (std::size_t j = 0; j < count; ++j) {
          if (vector_state[group[j]] == VectorState::None) continue;
          if (dists[j] < c.distance) {
            dominated = true;
            break;
          }
        }
      }
      if (dominated) {
        sc.discarded.push_back(c);
      } else {
        r.push_back(c);
      }
    }
    for (const Link& d : sc.discarded) {
      if (r.size() >= cap) break;
      r.push_back(d);
    }
  }

  // Links `s` to sc.selected in `layer` (layers_mutex and back_links_mutex held for writing).
  void link(Slot s, std::size_t layer, const std::vector<Link>& chosen) {
    Layer& lay = layers[layer];
    BackLinkLayer& back = back_links[layer];
    const std::size_t cap = capacity(layer);
    for (const Link& n : chosen) back.add(n.slot, s);
    NodeList& own = lay.get_or_create(s, cap);
    own.links.insert(own.links.end(), chosen.begin(), chosen.end());
    for (const Link& n : chosen) {
      NodeList& list = lay.get_or_create(n.slot, cap + 1);
      list.links.push_back({s, n.distance});
      back.add(s, n.slot);
      if (list.links.size() <= cap) continue;
      stable_sort_by_distance(list.links);
      for (std::size_t i = cap; i < list.links.size(); ++i) {
        const Slot x = list.links[i].slot;
        // A list read from a snapshot may hold x twice; its back link stays while x is kept.
        const auto kept_end = list.links.begin() + static_cast<std::ptrdiff_t>(cap);
        const bool still_listed =
            std::any_of(list.links.begin(), kept_end, [x](const Link& l) { return l.slot == x; });
        if (!still_listed) back.erase(x, n.slot);
      }
      list.links.resize(cap);
    }
  }

  // Gives `s` an empty list in layers 0..top (layers_mutex and back_links_mutex held).
  void reset_lists(Slot s, std::size_t top) {
    for (std::size_t l = 0; l <= top; ++l) {
      NodeList* old = layers[l].find(s);
      if (old != nullptr) {
        for (const Link& n : old->links) back_links[l].erase(n.slot, s);
        old->links.clear();
      } else {
        layers[l].get_or_create(s, capacity(l));
      }
    }
  }

  // Frees the slot of `id` when nothing refers to it any more.
  void release_if_unused(std::uint64_t id) {
    std::unique_lock vectors_lock(vectors_mutex);
    std::shared_lock levels_lock(levels_mutex);
    std::shared_lock layers_lock(layers_mutex);
    std::shared_lock back_lock(back_links_mutex);
    std::shared_lock entry_lock(entry_mutex);
    const std::optional<Slot> s = find_slot(id);
    if (!s) return;
    if (vector_state[*s] != VectorState::None) return;
    if (*s < has_level.size() && has_level[*s]) return;
    if (entry_point == id) return;
    for (std::size_t l = 0; l < layers.size(); ++l) {
      if (layers[l].find(*s) != nullptr || !back_links[l].empty_at(*s)) return;
    }
    slot_of.erase(id);
    free_slots.push_back(*s);
  }
};

// ---------------------------------------------------------------------------------------------

HnswIndex::HnswIndex(std::size_t dim, std::size_t m, std::size_t ef_construction, Distance distance)
    : HnswIndex(std::make_unique<Impl>(dim, m, 2 * std::max<std::size_t>(m, 1), ef_construction,
                                       distance)) {
  m_ = m;
  level_mult_ = 1.0 / std::log(static_cast<double>(std::max<std::size_t>(m, 2)));
}

HnswIndex::HnswIndex(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)),
      dim_(impl_->dim),
      m_(impl_->upper_capacity),
      m_max0_(impl_->m_max0),
      ef_construction_(impl_->ef_construction),
      level_mult_(0.0),
      distance_(impl_->distance) {}

HnswIndex::HnswIndex(HnswIndex&& other) noexcept = default;
HnswIndex& HnswIndex::operator=(HnswIndex&& other) noexcept = default;
HnswIndex::~HnswIndex() = default;

std::uint64_t HnswIndex::level_for_word(std::uint64_t r, double level_mult) {
  double u = static_cast<double>(r >> 11) * 0x1.0p-53;
  if (u < std::numeric_limits<double>::min()) u = std::numeric_limits<double>::min();
  const double level = std::floor(-std::log(u) * level_mult);
  if (!(level < static_cast<double>(kMaxLevel))) return kMaxLevel;
  return level > 0.0 ? static_cast<std::uint64_t>(level) : 0;
}

HnswIndex HnswIndex::from_snapshot(HnswSnapshot snap) {
  const std::size_t m = static_cast<std::size_t>(snap.m);
  HnswIndex index(std::make_unique<Impl>(
      static_cast<std::size_t>(snap.dim), m, static_cast<std::size_t>(snap.m_max0),
      static_cast<std::size_t>(snap.ef_construction), snap.distance));
  index.m_ = m;
  index.level_mult_ = 1.0 / std::log(static_cast<double>(std::max<std::size_t>(m, 2)));
  Impl& im = *index.impl_;
  for (auto& [id, v] : snap.vectors) im.store_vector(im.slot_for(id), std::move(v));
  for (const auto& [id, level] : snap.node_levels) im.set_level(im.slot_for(id), level);
  im.grow_layers(snap.layers.size());
  for (std::size_t l = 0; l < snap.layers.size(); ++l) {
    Layer& lay = im.layers[l];
    for (const auto& [id, list] : snap.layers[l].neighbors) {
      const Slot a = im.slot_for(id);
      std::vector<Link> links;
      links.reserve(list.size());
      for (const auto& [nid, d] : list) links.push_back({im.slot_for(nid), d});
      NodeList& own = lay.get_or_create(a, 0);
      own.links = std::move(links);
    }
    BackLinkLayer& back = im.back_links[l];
    for (Slot a = 0; a < lay.lists.size(); ++a) {
      if (!lay.lists[a].present) continue;
      for (const Link& b : lay.lists[a].links) back.add(b.slot, a);
    }
  }
  if (snap.entry_point) im.slot_for(*snap.entry_point);
  im.entry_point = snap.entry_point;
  return index;
}

void HnswIndex::insert(std::uint64_t id, std::vector<float> vector) {
  Impl& im = *impl_;
  if (vector.size() != dim_) return;
  if (contains(id)) remove(id);
  const std::uint64_t level = level_for_word(random_word(), level_mult_);
  const std::size_t lv = static_cast<std::size_t>(level);

  Slot slot;
  {
    std::unique_lock lock(im.vectors_mutex);
    slot = im.slot_for(id);
    std::vector<float> copy = vector;
    im.store_vector(slot, std::move(copy));
  }
  {
    std::unique_lock lock(im.levels_mutex);
    im.set_level(slot, level);
  }
  std::optional<std::uint64_t> entry;
  {
    std::shared_lock lock(im.entry_mutex);
    entry = im.entry_point;
  }
  std::optional<Slot> entry_slot;
  if (entry) {
    std::shared_lock lock(im.vectors_mutex);
    entry_slot = im.find_slot(*entry);
  }
  if (!entry_slot) {
    // The first node: it gets empty lists in layers 0..level and becomes the entry point.
    std::unique_lock layers_lock(im.layers_mutex);
    std::unique_lock back_lock(im.back_links_mutex);
    std::unique_lock entry_lock(im.entry_mutex);
    im.grow_layers(lv + 1);
    im.reset_lists(slot, lv);
    im.entry_point = id;
    return;
  }

  // The descent starts at the entry point's own level. Layers above it can only be left over
  // from removed nodes; descending through them would link this node to the entry point in
  // layers above the entry point's level, where removing the entry point never looks, and a
  // node of such a level would not take over as the entry point.
  std::optional<std::uint64_t> entry_level;
  {
    std::shared_lock lock(im.levels_mutex);
    if (*entry_slot < im.has_level.size() && im.has_level[*entry_slot]) {
      entry_level = im.levels[*entry_slot];
    }
  }
  std::size_t top;
  {
    std::unique_lock layers_lock(im.layers_mutex);
    std::unique_lock back_lock(im.back_links_mutex);
    top = im.layers.empty() ? 0 : im.layers.size() - 1;
    if (entry_level && *entry_level < top) top = static_cast<std::size_t>(*entry_level);
    im.grow_layers(lv + 1);
  }

  auto lease = im.lease();
  Scratch& sc = *lease;
  const Query q = im.query_of(vector);
  Slot ep = *entry_slot;
  if (top > lv) {
    std::shared_lock vectors_lock(im.vectors_mutex);
    std::shared_lock layers_lock(im.layers_mutex);
    for (std::size_t l = top; l > lv; --l) ep = im.greedy(q, ep, l, sc);
  }
  for (std::size_t lc = std::min(lv, top) + 1; lc-- > 0;) {
    {
      std::shared_lock vectors_lock(im.vectors_mutex);
      std::shared_lock layers_lock(im.layers_mutex);
      im.search_layer(q, ep, im.ef_construction, lc, sc);
      im.select_neighbors(im.capacity(lc), sc);
    }
    {
      std::unique_lock layers_lock(im.layers_mutex);
      std::unique_lock back_lock(im.back_links_mutex);
      im.link(slot, lc, sc.selected);
    }
    if (!sc.found.empty()) ep = sc.found.front().slot;
  }
  if (lv > top) {
    std::unique_lock lock(im.entry_mutex);
    im.entry_point = id;
  }
}

void HnswIndex::remove(std::uint64_t id) {
  Impl& im = *impl_;
  Slot slot;
  {
    std::unique_lock lock(im.vectors_mutex);
    const std::optional<Slot> s = im.find_slot(id);
    if (!s) return;
    slot = *s;
    im.drop_vector(slot);
  }
  std::uint64_t level;
  {
    std::unique_lock lock(im.levels_mutex);
    if (slot >= im.has_level.size() || !im.has_level[slot]) {
      lock.unlock();
      im.release_if_unused(id);
      return;
    }
    level = im.levels[slot];
    im.has_level[slot] = 0;
  }
  {
    std::unique_lock layers_lock(im.layers_mutex);
    std::unique_lock back_lock(im.back_links_mutex);
    if (!im.layers.empty()) {
      const std::size_t limit =
          static_cast<std::size_t>(std::min<std::uint64_t>(level, im.layers.size() - 1));
      for (std::size_t i = 0; i <= limit; ++i) {
        Layer& lay = im.layers[i];
        BackLinkLayer& back = im.back_links[i];
        if (NodeList* own = lay.find(slot)) {
          for (const Link& n : own->links) back.erase(n.slot, slot);
          lay.drop(slot);
        }
        for (Slot source : back.take(slot)) {
          NodeList* list = lay.find(source);
          if (list == nullptr) continue;
          std::erase_if(list->links, [slot](const Link& l) { return l.slot == slot; });
        }
      }
    }
  }
  {
    std::shared_lock vectors_lock(im.vectors_mutex);
    std::shared_lock levels_lock(im.levels_mutex);
    std::unique_lock entry_lock(im.entry_mutex);
    if (im.entry_point == id) {
      std::optional<Slot> best;
      for (Slot s = 0; s < im.has_level.size(); ++s) {
        if (im.has_level[s] && (!best || im.levels[s] > im.levels[*best])) best = s;
      }
      im.entry_point = best ? std::optional(im.id_of[*best]) : std::nullopt;
    }
  }
  im.release_if_unused(id);
}

bool HnswIndex::contains(std::uint64_t id) const {
  std::shared_lock lock(impl_->vectors_mutex);
  const std::optional<Slot> s = impl_->find_slot(id);
  return s && impl_->vector_state[*s] != VectorState::None;
}

std::size_t HnswIndex::size() const {
  std::shared_lock lock(impl_->vectors_mutex);
  return impl_->vector_count;
}

std::vector<HnswHit> HnswIndex::search(std::span<const float> query, std::size_t k,
                                       std::size_t ef) const {
  const Impl& im = *impl_;
  if (k == 0 || query.size() != dim_) return {};
  std::shared_lock vectors_lock(im.vectors_mutex);
  std::shared_lock layers_lock(im.layers_mutex);
  std::optional<std::uint64_t> entry;
  {
    std::shared_lock lock(im.entry_mutex);
    entry = im.entry_point;
  }
  if (!entry) return {};
  const std::optional<Slot> start = im.find_slot(*entry);
  if (!start) return {};
  auto lease = im.lease();
  Scratch& sc = *lease;
  const Query q = im.query_of(query);
  Slot ep = *start;
  for (std::size_t l = im.layers.size(); l-- > 1;) ep = im.greedy(q, ep, l, sc);
  im.search_layer(q, ep, std::max(ef, k), 0, sc);
  std::vector<HnswHit> hits;
  for (const Link& f : sc.found) {
    if (hits.size() == k) break;
    if (im.vector_state[f.slot] == VectorState::None) continue;
    hits.push_back({im.id_of[f.slot], f.distance});
  }
  return hits;
}

std::vector<HnswHit> HnswIndex::search_layer(std::span<const float> query, std::uint64_t entry,
                                             std::size_t ef, std::size_t layer) const {
  const Impl& im = *impl_;
  std::shared_lock vectors_lock(im.vectors_mutex);
  std::shared_lock layers_lock(im.layers_mutex);
  const std::optional<Slot> start = im.find_slot(entry);
  if (!start) return {{entry, kFarDistance}};
  auto lease = im.lease();
  Scratch& sc = *lease;
  im.search_layer(im.query_of(query), *start, ef, layer, sc);
  std::vector<HnswHit> hits;
  hits.reserve(sc.found.size());
  for (const Link& f : sc.found) hits.push_back({im.id_of[f.slot], f.distance});
  return hits;
}

std::uint64_t HnswIndex::greedy_search(std::span<const float> query, std::uint64_t entry,
                                       std::size_t layer) const {
  const Impl& im = *impl_;
  std::shared_lock vectors_lock(im.vectors_mutex);
  std::shared_lock layers_lock(im.layers_mutex);
  const std::optional<Slot> start = im.find_slot(entry);
  if (!start) return entry;
  auto lease = im.lease();
  return im.id_of[im.greedy(im.query_of(query), *start, layer, *lease)];
}

HnswSnapshot HnswIndex::snapshot() const {
  const Impl& im = *impl_;
  std::shared_lock vectors_lock(im.vectors_mutex);
  std::shared_lock levels_lock(im.levels_mutex);
  std::shared_lock layers_lock(im.layers_mutex);
  std::shared_lock entry_lock(im.entry_mutex);
  HnswSnapshot snap;
  snap.layers.resize(im.layers.size());
  for (std::size_t l = 0; l < im.layers.size(); ++l) {
    const Layer& lay = im.layers[l];
    auto& out = snap.layers[l].neighbors;
    out.reserve(lay.node_count);
    for (Slot a = 0; a < lay.lists.size(); ++a) {
      if (!lay.lists[a].present) continue;
      std::vector<HnswNeighbor>& list = out[im.id_of[a]];
      list.reserve(lay.lists[a].links.size());
      for (const Link& n : lay.lists[a].links) list.emplace_back(im.id_of[n.slot], n.distance);
    }
  }
  snap.entry_point = im.entry_point;
  snap.vectors.reserve(im.vector_count);
  for (Slot s = 0; s < im.vector_state.size(); ++s) {
    switch (im.vector_state[s]) {
      case VectorState::None:
        break;
      case VectorState::Flat: {
        const float* v = im.flat.data() + s * dim_;
        snap.vectors.emplace(im.id_of[s], std::vector<float>(v, v + dim_));
        break;
      }
      case VectorState::Odd:
        snap.vectors.emplace(im.id_of[s], im.odd.at(s));
        break;
    }
  }
  for (Slot s = 0; s < im.has_level.size(); ++s) {
    if (im.has_level[s]) snap.node_levels.emplace(im.id_of[s], im.levels[s]);
  }
  snap.m = m_;
  snap.m_max0 = m_max0_;
  snap.ef_construction = ef_construction_;
  snap.dim = dim_;
  snap.distance = distance_;
  return snap;
}

std::optional<std::uint64_t> HnswIndex::entry_point() const {
  std::shared_lock lock(impl_->entry_mutex);
  return impl_->entry_point;
}

std::size_t HnswIndex::layer_count() const {
  std::shared_lock lock(impl_->layers_mutex);
  return impl_->layers.size();
}

std::optional<std::uint64_t> HnswIndex::node_level(std::uint64_t id) const {
  const Impl& im = *impl_;
  std::shared_lock vectors_lock(im.vectors_mutex);
  std::shared_lock levels_lock(im.levels_mutex);
  const std::optional<Slot> s = im.find_slot(id);
  if (!s || *s >= im.has_level.size() || !im.has_level[*s]) return std::nullopt;
  return im.levels[*s];
}

std::optional<std::vector<float>> HnswIndex::vector(std::uint64_t id) const {
  const Impl& im = *impl_;
  std::shared_lock lock(im.vectors_mutex);
  const std::optional<Slot> s = im.find_slot(id);
  if (!s) return std::nullopt;
  switch (im.vector_state[*s]) {
    case VectorState::None:
      return std::nullopt;
    case VectorState::Flat: {
      const float* v = im.flat.data() + *s * dim_;
      return std::vector<float>(v, v + dim_);
    }
    case VectorState::Odd:
      return im.odd.at(*s);
  }
  return std::nullopt;
}

std::optional<std::vector<HnswNeighbor>> HnswIndex::neighbors(std::uint64_t id,
                                                              std::size_t layer) const {
  const Impl& im = *impl_;
  std::shared_lock vectors_lock(im.vectors_mutex);
  std::shared_lock layers_lock(im.layers_mutex);
  const std::optional<Slot> s = im.find_slot(id);
  if (!s || layer >= im.layers.size()) return std::nullopt;
  const NodeList* list = im.layers[layer].find(*s);
  if (list == nullptr) return std::nullopt;
  std::vector<HnswNeighbor> out;
  out.reserve(list->links.size());
  for (const Link& n : list->links) out.emplace_back(im.id_of[n.slot], n.distance);
  return out;
}

std::vector<std::uint64_t> HnswIndex::back_links(std::uint64_t id, std::size_t layer) const {
  const Impl& im = *impl_;
  std::shared_lock vectors_lock(im.vectors_mutex);
  std::shared_lock layers_lock(im.layers_mutex);
  std::shared_lock back_lock(im.back_links_mutex);
  const std::optional<Slot> s = im.find_slot(id);
  if (!s || layer >= im.back_links.size()) return {};
  const BackLinkLayer& back = im.back_links[layer];
  if (*s >= back.sources.size()) return {};
  std::vector<std::uint64_t> out;
  for (Slot a : back.sources[*s]) out.push_back(im.id_of[a]);
  return out;
}

std::size_t HnswIndex::layer_size(std::size_t layer) const {
  std::shared_lock lock(impl_->layers_mutex);
  return layer < impl_->layers.size() ? impl_->layers[layer].node_count : 0;
}

}  // namespace ostrune
