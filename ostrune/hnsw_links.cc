// The writing side of the HNSW index: the id table, the vectors and levels, and the links
// of the layers with their back links. Every routine here runs under the index's exclusive
// lock.
#include <algorithm>
#include <cmath>

#include "ostrune/hnsw_impl.h"

namespace ostrune {

// Maps 64-bit ids to dense slot numbers that index parallel arrays of vectors, norms and levels,
// and keeps each layer's neighbour lists matched by back links. A node gets its slot from
// slot_for, then its vector and level, and link joins it to chosen neighbours in both directions.
// grow_layers has to run before reset_lists or link, which index the layers unchecked. remove_node
// undoes all of this and frees the slot once nothing refers to it. The pool of search scratch
// space has its own mutex, apart from the index lock.
HnswIndex::Impl::Impl(std::size_t dim_, std::size_t m_, std::size_t m_max0_,
                      std::size_t ef_construction_, Distance distance_)
    : dim(dim_),
      m(m_),
      m_max0(m_max0_),
      ef_construction(ef_construction_),
      distance(distance_),
      level_mult(1.0 / std::log(static_cast<double>(std::max<std::size_t>(m_, 2)))),
      kernels(detail::distance_kernels()) {}

HnswIndex::Impl::ScratchLease::~ScratchLease() {
  std::lock_guard lock(owner->pool_mutex);
  owner->pool.push_back(std::move(scratch));
}

HnswIndex::Impl::ScratchLease HnswIndex::Impl::lease() const {
  std::unique_ptr<Scratch> s;
  {
    std::lock_guard lock(pool_mutex);
    if (!pool.empty()) {
      s = std::move(pool.back());
      pool.pop_back();
    }
  }
  // Allocation happens after the pool mutex is released. The pool grows only when more leases are
  // held at once than ever before.
  if (!s) s = std::make_unique<Scratch>();
  return ScratchLease{this, std::move(s)};
}

HnswIndex::Impl::Slot HnswIndex::Impl::slot_for(std::uint64_t id) {
  auto it = slot_of.find(id);
  if (it != slot_of.end()) return it->second;
  Slot s;
  if (!free_slots.empty()) {
    s = free_slots.back();
    free_slots.pop_back();
    // A freed slot already has no vector, level, list or back link, so only its id needs
    // rewriting.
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
std::optional<HnswIndex::Impl::Slot> HnswIndex::Impl::find_slot(std::uint64_t id) const {
  auto it = slot_of.find(id);
  if (it == slot_of.end()) return std::nullopt;
  return it->second;
}

// Vectors of length dim share one flat array: with dim 3, slot 4 occupies floats 12 to 14 and
// needs a size of 15. Other lengths go to the side table `odd`. Replacing a vector leaves
// vector_count unchanged.
void HnswIndex::Impl::store_vector(Slot s, std::vector<float>&& v) {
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
void HnswIndex::Impl::drop_vector(Slot s) {
  if (vector_state[s] == VectorState::None) return;
  if (vector_state[s] == VectorState::Odd) odd.erase(s);
  vector_state[s] = VectorState::None;
  --vector_count;
}

void HnswIndex::Impl::set_level(Slot s, std::uint64_t level) {
  // These arrays grow only here, so they can be shorter than id_of; readers must check the slot
  // against their size first.
  if (s >= levels.size()) {
    levels.resize(static_cast<std::size_t>(s) + 1, 0);
    has_level.resize(static_cast<std::size_t>(s) + 1, 0);
  }
  levels[s] = level;
  has_level[s] = 1;
}

void HnswIndex::Impl::grow_layers(std::size_t count) {
  while (layers.size() < count) {
    layers.emplace_back();
    back_links.emplace_back();
  }
}

// `chosen` must fit the layer's capacity, because the node's own list is appended to and not
// trimmed here.
void HnswIndex::Impl::link(Slot s, std::size_t layer, const std::vector<Link>& chosen) {
  hnsw_detail::Layer& lay = layers[layer];
  hnsw_detail::BackLinkLayer& back = back_links[layer];
  const std::size_t cap = capacity(layer);
  for (const Link& n : chosen) back.add(n.slot, s);
  hnsw_detail::NodeList& own = lay.get_or_create(s, cap);
  own.links.insert(own.links.end(), chosen.begin(), chosen.end());
  for (const Link& n : chosen) {
    hnsw_detail::NodeList& list = lay.get_or_create(n.slot, cap + 1);
    list.links.push_back({s, n.distance});
    back.add(s, n.slot);
    if (list.links.size() <= cap) continue;
    hnsw_detail::stable_sort_by_distance(list.links);
    // With capacity 2 and sorted links 2 at 0.1, 9 at 0.3, 4 at 0.5 and 2 at 0.9, the last two go:
    // 4 loses its back link, 2 keeps its own. The node just linked can itself be cut, leaving a
    // one-way link.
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

// Clears only outgoing links; lists of other nodes that name s stay. Each layer up to `top` ends
// with a list for s, even an empty one, which marks it as present there.
void HnswIndex::Impl::reset_lists(Slot s, std::size_t top) {
  for (std::size_t l = 0; l <= top; ++l) {
    hnsw_detail::NodeList* old = layers[l].find(s);
    if (old != nullptr) {
      for (const Link& n : old->links) back_links[l].erase(n.slot, s);
      old->links.clear();
    } else {
      layers[l].get_or_create(s, capacity(l));
    }
  }
}

void HnswIndex::Impl::remove_node(std::uint64_t id) {
  const std::optional<Slot> found = find_slot(id);
  if (!found) return;
  const Slot slot = *found;
  drop_vector(slot);
  if (slot >= has_level.size() || !has_level[slot]) {
    release_if_unused(id);
    return;
  }
  const std::uint64_t level = levels[slot];
  has_level[slot] = 0;
  if (!layers.empty()) {
    const std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(level, layers.size() - 1));
    for (std::size_t i = 0; i <= limit; ++i) {
      hnsw_detail::Layer& lay = layers[i];
      hnsw_detail::BackLinkLayer& back = back_links[i];
      if (hnsw_detail::NodeList* own = lay.find(slot)) {
        for (const Link& n : own->links) back.erase(n.slot, slot);
        lay.drop(slot);
      }
      // Back links name exactly the lists to edit, so the rest of the layer is not visited.
      for (Slot source : back.take(slot)) {
        hnsw_detail::NodeList* list = lay.find(source);
        if (list == nullptr) continue;
        std::erase_if(list->links, [slot](const Link& l) { return l.slot == slot; });
      }
    }
  }
  if (entry_point == id) {
    std::optional<Slot> best;
    // Scans all slots for the highest level. On a tie the lowest slot wins: levels 0, 2, 2 give
    // slot 1. The removed node's has_level is already 0, so it cannot be picked.
    for (Slot s = 0; s < has_level.size(); ++s) {
      if (has_level[s] && (!best || levels[s] > levels[*best])) best = s;
    }
    entry_point = best ? std::optional(id_of[*best]) : std::nullopt;
  }
  release_if_unused(id);
}

// Frees the slot of `id` when nothing refers to it any more.
void HnswIndex::Impl::release_if_unused(std::uint64_t id) {
  const std::optional<Slot> s = find_slot(id);
  if (!s) return;
  if (vector_state[*s] != VectorState::None) return;
  if (*s < has_level.size() && has_level[*s]) return;
  if (entry_point == id) return;
  // A list or back link surviving in any layer blocks reuse; otherwise an old link would silently
  // point to whichever id took the slot next.
  for (std::size_t l = 0; l < layers.size(); ++l) {
    if (layers[l].find(*s) != nullptr || !back_links[l].empty_at(*s)) return;
  }
  slot_of.erase(id);
  free_slots.push_back(*s);
}

}  // namespace ostrune
