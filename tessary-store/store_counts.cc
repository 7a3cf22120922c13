/*
 * Adds amounts to the fields of a Stats, picking the field by label or media kind. Nothing is
 * reset or subtracted, so totals can be built in one pass or record by record.
 */
#include "tessary-store/store_counts.h"

#include "tessary-store/bib_records.h"
#include "tessary-store/stored_items.h"

namespace tessary::store {

void count_nodes(Stats& stats, std::string_view label, uint64_t n) {
  if (label == kMediaLabel) {
    stats.media += n;
  } else if (label == kIdeaLabel) {
    stats.ideas += n;
  } else if (label == kEntityLabel) {
    stats.entities += n;
  } else if (label == kWorkLabel) {
    stats.works += n;
  }
}

void count_grounded_ideas(Stats& stats, std::optional<core::MediaKind> item_kind, uint64_t n) {
  if (item_kind == core::MediaKind::Document) {
    stats.written += n;
  } else {
    // An empty item_kind compares unequal to Document and so lands here.
    stats.spoken += n;
  }
}

void count_notice(Stats& stats, const ostrune::Props& work_props) {
  const std::string* record = prop_text(work_props, "record");
  if (record == nullptr) return;
  tessary::base::Result<Work> work = parse_work(*record);
  // A record that does not parse adds no notice and raises no error.
  if (work && work->retraction) ++stats.notices;
}

void count_edges(Stats& stats, std::string_view label, bool from_idea, uint64_t n) {
  if (label == kMentionsLabel && from_idea) stats.mentions += n;
}

}  // namespace tessary::store
