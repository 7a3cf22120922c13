#pragma once
// Writing what an importer made of one outside file: one media item and the ideas grounded
// in it, through add_media and add_idea, so a second import of the same file adds nothing.

#include <cstdint>
#include <functional>
#include <vector>

#include "tessary-core/media.h"
#include "tessary-store/idea_write.h"
#include "tessary-store/tessary_store.h"

namespace tessary::import {

struct ImportCounts {
  bool new_media = false;
  uint64_t ideas = 0;
  uint64_t new_ideas = 0;
};

// Called now and then with the ideas written so far and their number.
using ImportProgress = std::function<void(uint64_t done, uint64_t total)>;

// A failed write returns its error; what was written before it stays.
[[nodiscard]] tessary::base::Result<ImportCounts> write_import(
    store::TessaryStore& store, const core::MediaRecord& media,
    const std::vector<store::IdeaWrite>& ideas, const ImportProgress& progress = {});

}  // namespace tessary::import
