/*
 * Adds one media item and its ideas, counting the new ones by looking each key up before its add,
 * since afterwards the key would be found either way.
 */
#include "tessary-store/import_write.h"

namespace tessary::store {

ImportCounts write_import(TessaryStore& store, const core::MediaRecord& media,
                          const std::vector<IdeaWrite>& ideas, const ImportProgress& progress) {
  ImportCounts counts;
  counts.new_media = !store.lookup(KeySpace::Media, media.id);
  store.add_media(media);
  const bool quote_keyed = quote_keyed_mode();
  for (const IdeaWrite& idea : ideas) {
    ++counts.ideas;
    if (!store.lookup(KeySpace::Idea, idea_key(media.id, idea, quote_keyed))) ++counts.new_ideas;
    store.add_idea(media.id, idea);
    // With 600 ideas this reports at 256 and 512, not at the end.
    if (progress && (counts.ideas & 255) == 0) progress(counts.ideas, ideas.size());
  }
  return counts;
}

}  // namespace tessary::store
