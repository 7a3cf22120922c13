#include "tessary-store/store_counts.h"

namespace tessary::store {

void count_nodes(Stats& stats, std::string_view label, uint64_t n) {
  if (label == kMediaLabel) {
    stats.media += n;
  } else if (label == kIdeaLabel) {
    stats.ideas += n;
  } else if (label == kEntityLabel) {
    stats.entities += n;
  }
}

void count_grounded_ideas(Stats& stats, std::optional<core::MediaKind> item_kind, uint64_t n) {
  if (item_kind == core::MediaKind::Document) {
    stats.written += n;
  } else {
    stats.spoken += n;
  }
}

void count_edges(Stats& stats, std::string_view label, bool from_idea, uint64_t n) {
  if (label == kMentionsLabel && from_idea) stats.mentions += n;
}

}  // namespace tessary::store
