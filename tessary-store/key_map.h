#pragma once
// One of the store's key maps: a content key ("id" property) to the id of the node that
// carries it. A cache of the graph, kept in step by the store's writes and rebuilt on open.
// Thread-safe: every operation takes the map's own mutex for its duration only.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostrune/ids.h"
#include "ostrune/value.h"

namespace tessary::store {

class KeyMap {
 public:
  std::optional<ostrune::NodeId> get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  // Sets (or replaces) the node of `key`.
  void set(std::string key, ostrune::NodeId node) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(std::move(key), node);
  }
  // Forgets `key`, after its node was removed.
  void erase(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = map_.find(key); it != map_.end()) map_.erase(it);
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

  // Runs `fill(map)` under the lock: one rebuild pass.
  template <typename F>
  void with_lock(F&& fill) {
    std::lock_guard lock(mutex_);
    fill(map_);
  }

  // Runs `read(map)` under the lock.
  template <typename F>
  void read_locked(F&& read) const {
    std::lock_guard lock(mutex_);
    read(map_);
  }

  // Seeded per process like every hash map of the database; transparent for string_view.
  using Map = std::unordered_map<std::string, ostrune::NodeId, tessary::base::SeededStringHash,
                                 std::equal_to<>>;

 private:
  mutable std::mutex mutex_;
  Map map_;
};

}  // namespace tessary::store
