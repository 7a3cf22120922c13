#pragma once
// How the records of a store make its counts (Stats), written once for the two that count:
// TessaryStore::stats() over the whole graph, and the kept search file catching up from the
// log record by record. Media, ideas and entities count their nodes; an idea whose
// "media_id" is a text counts as written when that item is a document and as spoken
// otherwise (also when the store holds no such item); "mentions" edges count when they
// leave an idea; a work counts its node, and a notice when its record carries a retraction.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessary-core/media.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

// The labels of the store's schema that its counts read.
inline constexpr std::string_view kMediaLabel = "media";
inline constexpr std::string_view kIdeaLabel = "idea";
inline constexpr std::string_view kEntityLabel = "entity";
inline constexpr std::string_view kMentionsLabel = "mentions";
inline constexpr std::string_view kWorkLabel = "work";

// `n` nodes of `label`; labels that are not counted change nothing.
void count_nodes(Stats& stats, std::string_view label, uint64_t n = 1);
// `n` ideas whose "media_id" is a text naming an item of this kind; nothing for an item the
// store does not hold (or of a kind known only not to be a document).
void count_grounded_ideas(Stats& stats, std::optional<core::MediaKind> item_kind, uint64_t n = 1);
// The notice of a "work" node with these properties: one when its record carries a
// retraction.
void count_notice(Stats& stats, const ostrune::Props& work_props);
// `n` edges of `label` leaving an idea (`from_idea`) or another node.
void count_edges(Stats& stats, std::string_view label, bool from_idea, uint64_t n = 1);

}  // namespace tessary::store
