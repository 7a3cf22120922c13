#pragma once
// The small fixed corpus the workstation carries so that it is useful with no store and no
// network: six grounded ideas and five forum comments pointing at some of the same videos.
// Each call builds a fresh list in the fixed order; nothing else reads or changes it.

#include <vector>

#include "tessary-core/idea_doc.h"
#include "tessary-ffi/discourse_comment.h"

namespace tessary::ffi {

std::vector<core::IdeaDoc> bundled_seed_docs();
std::vector<DiscourseCommentInput> bundled_seed_comments();

}  // namespace tessary::ffi
