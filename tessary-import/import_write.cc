/*
 * Stores the media item first, then its ideas one by one under the media id, counting as new only
 * what the store reports as added.
 */
#include "tessary-import/import_write.h"

namespace tessary::import {

using store::IdeaWrite;
using store::WriteOutcome;

tessary::base::Result<ImportCounts> write_import(store::TessaryStore& store,
                                                 const core::MediaRecord& media,
                                                 const std::vector<IdeaWrite>& ideas,
                                                 const ImportProgress& progress) {
  ImportCounts counts;
  WriteOutcome outcome = WriteOutcome::Unchanged;
  TRY(store.add_media(media, &outcome));
  counts.new_media = outcome == WriteOutcome::Added;
  for (const IdeaWrite& idea : ideas) {
    ++counts.ideas;
    TRY(store.add_idea(media.id, idea, &outcome));
    counts.new_ideas += outcome == WriteOutcome::Added;
    // True at each multiple of 256: 600 ideas report at 256 and 512, with no final call at the
    // end.
    if (progress && (counts.ideas & 255) == 0) progress(counts.ideas, ideas.size());
  }
  return counts;
}

}  // namespace tessary::import
