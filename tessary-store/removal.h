#pragma once
// Removing ideas, media items, works, notes and tags by key, checked first and then applied,
// so that a list of keys with one bad key removes nothing. A media item that still has ideas
// is removed only together with them (WithIdeas::Yes). An idea goes with every version of it
// a correction replaced; an item goes with the notes on it and the tags it alone carried.
// Entities are never named for removal: they go by themselves once no idea mentions them.

#include <cstdint>
#include <string>
#include <vector>

#include "tessary-store/tessary_store.h"

namespace tessary::store {

enum class WithIdeas { No, Yes };

struct RemovalPlan {
  std::vector<std::string> ideas;  // idea keys, each once, in the order given
  std::vector<std::string> media;  // media keys, each once
  std::vector<std::string> works;  // work ids
  std::vector<std::string> notes;  // note keys
  std::vector<std::string> tags;   // tag keys
  std::vector<std::string> not_found;
  // Keys that cannot be removed as asked, each with the reason.
  std::vector<std::pair<std::string, std::string>> refused;
};

RemovalPlan plan_removal(const TessaryStore& store, const std::vector<std::string>& keys,
                         WithIdeas with_ideas);

struct RemovalCounts {
  uint64_t ideas = 0;
  uint64_t media = 0;
  uint64_t entities = 0;  // left without any mention, and so removed as well
  uint64_t works = 0;
  uint64_t notes = 0;  // those named and those on the items removed
  uint64_t tags = 0;   // those named
};

// Removes what the plan names (the ideas of its media items included), then every entity no
// idea mentions (also those a removal stopped midway left). The plan must have nothing
// refused. A failed write returns its error (what was removed before it stays removed).
[[nodiscard]] tessary::base::Result<RemovalCounts> apply_removal(TessaryStore& store,
                                                                 const RemovalPlan& plan);

}  // namespace tessary::store
