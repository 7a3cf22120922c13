/*
 * Implements the index's public operations on top of the shared state in Impl, turning ids into
 * slots on the way in and back into ids on the way out. An insertion holds the writer mutex
 * throughout and works in three phases: it records the vector under the exclusive lock, finds
 * neighbours under the shared one, then links under the exclusive one again. Queries and
 * inspection calls take the shared lock, and the graph searches also lease a scratch space.
 * Snapshots copy the state out, and loading one rebuilds the slots and back links from it.
 */
#include "ostrune/hnsw_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "ostrune/hnsw_impl.h"

namespace ostrune {
namespace {

using hnsw_detail::Link;
using hnsw_detail::Query;
using hnsw_detail::Scratch;
using hnsw_detail::Slot;

// Each thread owns a generator, seeded on its first call from two device draws placed in the upper
// and lower halves, so drawing needs no lock. Levels therefore differ from run to run.
std::uint64_t random_word() {
  thread_local std::mt19937_64 generator([] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }());
  return generator();
}

}  // namespace

// Layer 0 gets twice the links of the upper layers. With m = 16 its capacity is 32; m = 0 counts
// as 1 and gives 2, in step with upper_capacity().
HnswIndex::HnswIndex(std::size_t dim, std::size_t m, std::size_t ef_construction, Distance distance)
    : HnswIndex(std::make_unique<Impl>(dim, m, 2 * std::max<std::size_t>(m, 1), ef_construction,
                                       distance)) {}

HnswIndex::HnswIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Moving hands over the pointer alone, so the mutexes inside Impl stay where they are. A
// moved-from index has no state and may only be assigned to or destroyed.
HnswIndex::HnswIndex(HnswIndex&& other) noexcept = default;
HnswIndex& HnswIndex::operator=(HnswIndex&& other) noexcept = default;
HnswIndex::~HnswIndex() = default;

std::size_t HnswIndex::dim() const {
  return impl_->dim;
}
std::size_t HnswIndex::m() const {
  return impl_->m;
}
std::size_t HnswIndex::m_max0() const {
  return impl_->m_max0;
}
std::size_t HnswIndex::ef_construction() const {
  return impl_->ef_construction;
}
double HnswIndex::level_mult() const {
  return impl_->level_mult;
}
Distance HnswIndex::distance() const {
  return impl_->distance;
}

// The top 53 bits of r become u in [0, 1), and the level is floor(-ln(u) * level_mult), so high
// levels are exponentially rare. With m = 16 the multiplier is 1 / ln 16: r = 2^63 gives u = 0.5,
// 0.25 and level 0, while r = 2^55 gives u = 2^-9, 2.25 and level 2.
std::uint64_t HnswIndex::level_for_word(std::uint64_t r, double level_mult) {
  double u = static_cast<double>(r >> 11) * 0x1.0p-53;
  // r below 2^11 gives u = 0, whose logarithm is infinite; the clamp keeps it finite.
  if (u < std::numeric_limits<double>::min()) u = std::numeric_limits<double>::min();
  const double level = std::floor(-std::log(u) * level_mult);
  // Written as a negation so that NaN is caught too, before the cast below, which is undefined for
  // values out of range.
  if (!(level < static_cast<double>(kMaxLevel))) return kMaxLevel;
  return level > 0.0 ? static_cast<std::uint64_t>(level) : 0;
}

HnswIndex HnswIndex::from_snapshot(HnswSnapshot snap) {
  HnswIndex index(
      std::make_unique<Impl>(static_cast<std::size_t>(snap.dim), static_cast<std::size_t>(snap.m),
                             static_cast<std::size_t>(snap.m_max0),
                             static_cast<std::size_t>(snap.ef_construction), snap.distance));
  // Not shared with anyone yet: no lock.
  Impl& im = *index.impl_;
  // The snapshot is taken as given: ids first met as a neighbour or entry point get a slot as
  // well, and lists are not trimmed to capacity.
  for (auto& [id, v] : snap.vectors) im.store_vector(im.slot_for(id), std::move(v));
  for (const auto& [id, level] : snap.node_levels) im.set_level(im.slot_for(id), level);
  im.grow_layers(snap.layers.size());
  for (std::size_t l = 0; l < snap.layers.size(); ++l) {
    hnsw_detail::Layer& lay = im.layers[l];
    for (const auto& [id, list] : snap.layers[l].neighbors) {
      const Slot a = im.slot_for(id);
      std::vector<Link> links;
      links.reserve(list.size());
      for (const auto& [nid, d] : list) links.push_back({im.slot_for(nid), d});
      // An empty list in the snapshot still creates a present one here. No room is reserved
      // because the finished links are moved in whole.
      hnsw_detail::NodeList& own = lay.get_or_create(a, 0);
      own.links = std::move(links);
    }
    hnsw_detail::BackLinkLayer& back = im.back_links[l];
    // A snapshot carries no back links, so they are derived from the forward lists. A list naming
    // the same neighbour twice yields one source, since add() skips duplicates.
    for (Slot a = 0; a < lay.lists.size(); ++a) {
      if (!lay.lists[a].present) continue;
      for (const Link& b : lay.lists[a].links) back.add(b.slot, a);
    }
  }
  // The entry point needs a slot even when nothing else mentions it: insert and search look it up
  // by id and treat a failed lookup as an empty index.
  if (snap.entry_point) im.slot_for(*snap.entry_point);
  im.entry_point = snap.entry_point;
  return index;
}

// Replaces the vector if the id already has one; a vector of the wrong length is ignored. The
// writer mutex is held to the end, so the slots and levels read in one phase stay valid in the
// next although `mutex` is released in between. Readers in that gap can already see the vector and
// its level, but not the new links.
void HnswIndex::insert(std::uint64_t id, std::vector<float> vector) {
  Impl& im = *impl_;
  if (vector.size() != im.dim) return;
  std::lock_guard writer(im.writer_mutex);

  // Recording the vector and its level, and reading where the descent starts: exclusive.
  std::size_t lv = 0;
  std::size_t top = 0;
  Slot slot = 0;
  Slot entry_slot = 0;
  {
    std::unique_lock lock(im.mutex);
    // An id can have a slot without a vector, for instance when a loaded list merely names it;
    // then there is no old vector to replace.
    if (const std::optional<Slot> old = im.find_slot(id);
        old && im.vector_state[*old] != hnsw_detail::VectorState::None) {
      im.remove_node(id);
    }
    const std::uint64_t level = level_for_word(random_word(), im.level_mult);
    lv = static_cast<std::size_t>(level);
    slot = im.slot_for(id);
    // store_vector consumes its argument, and the search phase still needs the original as its
    // query.
    std::vector<float> copy = vector;
    im.store_vector(slot, std::move(copy));
    im.set_level(slot, level);
    // Read after the removal above, which may have handed the entry point to another node.
    const std::optional<Slot> entry = im.entry_point ? im.find_slot(*im.entry_point) : std::nullopt;
    if (!entry) {
      // The first node: it gets empty lists in layers 0..level and becomes the entry point.
      im.grow_layers(lv + 1);
      im.reset_lists(slot, lv);
      im.entry_point = id;
      return;
    }
    entry_slot = *entry;
    // The descent starts at the entry point's own level. Layers above it can only be left
    // over from removed nodes; descending through them would link this node to the entry
    // point in layers above the entry point's level, where removing the entry point never
    // looks, and a node of such a level would not take over as the entry point.
    top = im.layers.empty() ? 0 : im.layers.size() - 1;
    // With four layers and an entry point of level 1, top drops from 3 to 1. An entry point
    // without a recorded level keeps the highest layer.
    if (entry_slot < im.has_level.size() && im.has_level[entry_slot] &&
        im.levels[entry_slot] < top) {
      top = static_cast<std::size_t>(im.levels[entry_slot]);
    }
    im.grow_layers(lv + 1);
  }

  // Finding the neighbours in each layer: shared, so searches go on meanwhile. Linking a
  // layer changes no other layer, so every layer is searched before any is linked.
  auto lease = im.lease();
  Scratch& sc = *lease;
  // Links are made in layers both nodes reach. With lv = 3 and top = 1, layers 1 and 0 are linked,
  // and the node then becomes the entry point.
  const std::size_t bottom_top = std::min(lv, top);
  if (sc.chosen.size() < bottom_top + 1) sc.chosen.resize(bottom_top + 1);
  {
    std::shared_lock lock(im.mutex);
    const Query q = im.query_of(vector);
    Slot ep = entry_slot;
    // Above the node's own level one close node per layer is enough, as the start for the layer
    // below. Nothing runs here when lv >= top.
    for (std::size_t l = top; l > lv; --l) ep = im.greedy(q, ep, l, sc);
    for (std::size_t lc = bottom_top + 1; lc-- > 0;) {
      im.search_layer(q, ep, im.ef_construction, lc, sc);
      im.select_neighbors(im.capacity(lc), sc);
      // Copied because the next layer's selection reuses sc.selected.
      sc.chosen[lc] = sc.selected;
      // The nearest node found starts the next layer down; if nothing was found, the previous
      // start is kept.
      if (!sc.found.empty()) ep = sc.found.front().slot;
    }
  }

  // Linking: exclusive.
  std::unique_lock lock(im.mutex);
  for (std::size_t lc = bottom_top + 1; lc-- > 0;) im.link(slot, lc, sc.chosen[lc]);
  // On equal levels the current entry point stays. Changing it under the same lock as the linking
  // means no search starts from the new node before its links exist.
  if (lv > top) im.entry_point = id;
}

void HnswIndex::remove(std::uint64_t id) {
  // Waits for a running insertion to finish, including its shared phase, so no slot it has chosen
  // is freed before it links.
  std::lock_guard writer(impl_->writer_mutex);
  std::unique_lock lock(impl_->mutex);
  impl_->remove_node(id);
}

bool HnswIndex::contains(std::uint64_t id) const {
  std::shared_lock lock(impl_->mutex);
  const std::optional<hnsw_detail::Slot> s = impl_->find_slot(id);
  // A slot alone proves nothing, as links or the entry point can keep one for an id that has no
  // vector.
  return s && impl_->vector_state[*s] != hnsw_detail::VectorState::None;
}

std::size_t HnswIndex::size() const {
  std::shared_lock lock(impl_->mutex);
  return impl_->vector_count;
}

// Returns up to k hits by ascending distance, or none when k is 0, the query has the wrong length
// or there is no entry point.
std::vector<HnswHit> HnswIndex::search(std::span<const float> query, std::size_t k,
                                       std::size_t ef) const {
  const Impl& im = *impl_;
  if (k == 0 || query.size() != im.dim) return {};
  std::shared_lock lock(im.mutex);
  const std::optional<std::uint64_t> entry = im.entry_point;
  if (!entry) return {};
  const std::optional<hnsw_detail::Slot> start = im.find_slot(*entry);
  if (!start) return {};
  auto lease = im.lease();
  hnsw_detail::Scratch& sc = *lease;
  const Query q = im.query_of(query);
  Slot ep = *start;
  // Visits the layers from the highest down to 1: with three layers, l is 2, then 1. With one
  // layer or none the body never runs.
  for (std::size_t l = im.layers.size(); l-- > 1;) ep = im.greedy(q, ep, l, sc);
  // The result width must be at least k, so k = 10 with ef = 4 searches with 10.
  im.search_layer(q, ep, std::max(ef, k), 0, sc);
  std::vector<HnswHit> hits;
  for (const hnsw_detail::Link& f : sc.found) {
    if (hits.size() == k) break;
    // Nodes without a vector can be walked through but are no answers, so fewer than k hits may
    // come back.
    if (im.vector_state[f.slot] == hnsw_detail::VectorState::None) continue;
    hits.push_back({im.id_of[f.slot], f.distance});
  }
  return hits;
}

// Unlike search(), this keeps nodes without a vector and does not check the query's length. An
// unknown entry comes back as the sole hit, at kFarDistance.
std::vector<HnswHit> HnswIndex::search_layer(std::span<const float> query, std::uint64_t entry,
                                             std::size_t ef, std::size_t layer) const {
  const Impl& im = *impl_;
  std::shared_lock lock(im.mutex);
  const std::optional<hnsw_detail::Slot> start = im.find_slot(entry);
  if (!start) return {{entry, kFarDistance}};
  auto lease = im.lease();
  hnsw_detail::Scratch& sc = *lease;
  im.search_layer(im.query_of(query), *start, ef, layer, sc);
  std::vector<HnswHit> hits;
  hits.reserve(sc.found.size());
  for (const hnsw_detail::Link& f : sc.found) hits.push_back({im.id_of[f.slot], f.distance});
  return hits;
}

std::uint64_t HnswIndex::greedy_search(std::span<const float> query, std::uint64_t entry,
                                       std::size_t layer) const {
  const Impl& im = *impl_;
  std::shared_lock lock(im.mutex);
  const std::optional<hnsw_detail::Slot> start = im.find_slot(entry);
  if (!start) return entry;
  auto lease = im.lease();
  return im.id_of[im.greedy(im.query_of(query), *start, layer, *lease)];
}

// One shared lock covers the whole copy, so all parts describe the same moment; writers wait for
// the lock meanwhile.
HnswSnapshot HnswIndex::snapshot() const {
  const Impl& im = *impl_;
  std::shared_lock lock(im.mutex);
  HnswSnapshot snap;
  snap.layers.resize(im.layers.size());
  for (std::size_t l = 0; l < im.layers.size(); ++l) {
    const hnsw_detail::Layer& lay = im.layers[l];
    auto& out = snap.layers[l].neighbors;
    out.reserve(lay.node_count);
    for (hnsw_detail::Slot a = 0; a < lay.lists.size(); ++a) {
      if (!lay.lists[a].present) continue;
      // Indexing creates the entry even when the list is empty, which keeps an empty list distinct
      // from a missing one.
      std::vector<HnswNeighbor>& list = out[im.id_of[a]];
      list.reserve(lay.lists[a].links.size());
      for (const hnsw_detail::Link& n : lay.lists[a].links)
        list.emplace_back(im.id_of[n.slot], n.distance);
    }
  }
  snap.entry_point = im.entry_point;
  snap.vectors.reserve(im.vector_count);
  for (hnsw_detail::Slot s = 0; s < im.vector_state.size(); ++s) {
    switch (im.vector_state[s]) {
      case hnsw_detail::VectorState::None:
        break;
      case hnsw_detail::VectorState::Flat: {
        const float* v = im.flat.data() + s * im.dim;
        snap.vectors.emplace(im.id_of[s], std::vector<float>(v, v + im.dim));
        break;
      }
      case hnsw_detail::VectorState::Odd:
        snap.vectors.emplace(im.id_of[s], im.odd.at(s));
        break;
    }
  }
  // Levels are copied in their own pass because a slot's level is recorded independently of its
  // vector.
  for (hnsw_detail::Slot s = 0; s < im.has_level.size(); ++s) {
    if (im.has_level[s]) snap.node_levels.emplace(im.id_of[s], im.levels[s]);
  }
  snap.m = im.m;
  snap.m_max0 = im.m_max0;
  snap.ef_construction = im.ef_construction;
  snap.dim = im.dim;
  snap.distance = im.distance;
  return snap;
}

std::optional<std::uint64_t> HnswIndex::entry_point() const {
  std::shared_lock lock(impl_->mutex);
  return impl_->entry_point;
}

std::size_t HnswIndex::layer_count() const {
  std::shared_lock lock(impl_->mutex);
  return impl_->layers.size();
}

std::optional<std::uint64_t> HnswIndex::node_level(std::uint64_t id) const {
  const Impl& im = *impl_;
  std::shared_lock lock(im.mutex);
  const std::optional<hnsw_detail::Slot> s = im.find_slot(id);
  // has_level can be shorter than the slot table, hence the bounds check. An empty result is
  // distinct from level 0.
  if (!s || *s >= im.has_level.size() || !im.has_level[*s]) return std::nullopt;
  return im.levels[*s];
}

std::optional<std::vector<float>> HnswIndex::vector(std::uint64_t id) const {
  const Impl& im = *impl_;
  std::shared_lock lock(im.mutex);
  const std::optional<hnsw_detail::Slot> s = im.find_slot(id);
  if (!s) return std::nullopt;
  switch (im.vector_state[*s]) {
    case hnsw_detail::VectorState::None:
      return std::nullopt;
    case hnsw_detail::VectorState::Flat: {
      const float* v = im.flat.data() + *s * im.dim;
      return std::vector<float>(v, v + im.dim);
    }
    case hnsw_detail::VectorState::Odd:
      return im.odd.at(*s);
  }
  return std::nullopt;
}

// No value means the node has no list in this layer; an empty vector means it has a list without
// links.
std::optional<std::vector<HnswNeighbor>> HnswIndex::neighbors(std::uint64_t id,
                                                              std::size_t layer) const {
  const Impl& im = *impl_;
  std::shared_lock lock(im.mutex);
  const std::optional<hnsw_detail::Slot> s = im.find_slot(id);
  if (!s || layer >= im.layers.size()) return std::nullopt;
  const hnsw_detail::NodeList* list = im.layers[layer].find(*s);
  if (list == nullptr) return std::nullopt;
  std::vector<HnswNeighbor> out;
  out.reserve(list->links.size());
  for (const hnsw_detail::Link& n : list->links) out.emplace_back(im.id_of[n.slot], n.distance);
  return out;
}

// The order carries no meaning, since erasing a source moves the last one into its place: {a, b,
// c} without a becomes {c, b}.
std::vector<std::uint64_t> HnswIndex::back_links(std::uint64_t id, std::size_t layer) const {
  const Impl& im = *impl_;
  std::shared_lock lock(im.mutex);
  const std::optional<hnsw_detail::Slot> s = im.find_slot(id);
  if (!s || layer >= im.back_links.size()) return {};
  const hnsw_detail::BackLinkLayer& back = im.back_links[layer];
  if (*s >= back.sources.size()) return {};
  std::vector<std::uint64_t> out;
  for (hnsw_detail::Slot a : back.sources[*s]) out.push_back(im.id_of[a]);
  return out;
}

// Counts the lists present in the layer, not the nodes whose level reaches it; a layer past the
// end counts as 0.
std::size_t HnswIndex::layer_size(std::size_t layer) const {
  std::shared_lock lock(impl_->mutex);
  return layer < impl_->layers.size() ? impl_->layers[layer].node_count : 0;
}

}  // namespace ostrune
