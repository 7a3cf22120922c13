#pragma once
// LabelPool: the graph's node and edge labels, each text kept once. intern() hands out a
// pointer that stays valid and unchanged for the pool's lifetime, so a record holds its label
// in eight bytes, two records share a label exactly when their pointers are equal, and
// reading a label through its pointer needs no lock. Thread safe.

#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostrune/value.h"

namespace ostrune {

class LabelPool {
 public:
  const std::string* intern(std::string_view label) {
    {
      std::shared_lock lock(mutex_);
      if (auto it = index_.find(label); it != index_.end()) return it->second;
    }
    std::unique_lock lock(mutex_);
    if (auto it = index_.find(label); it != index_.end()) return it->second;
    const std::string* text = &texts_.emplace_back(label);  // a deque never moves its elements
    index_.emplace(std::string_view(*text), text);
    return text;
  }

 private:
  struct Hash {
    size_t operator()(std::string_view s) const { return tessary::base::SeededStringHash{}(s); }
  };
  std::shared_mutex mutex_;
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, const std::string*, Hash> index_;
};

}  // namespace ostrune
