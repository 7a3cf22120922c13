#pragma once
// The store back out as the JSON Lines that ingest reads (jsonl_ingest.h): the bibliography
// (every work whole with its notice, then every merge record), every media item (naming the
// work it presents), then every idea, each in the order it was written, with all the fields
// an ingest line can carry. Ingesting the export into an empty store rebuilds the same works
// (their authors with them), merges, media items, links, ideas (with the same keys), entities
// and mentions, then notes, tags and the corrections' links between the versions of an idea
// (every version is exported as an idea), so statistics, listings, audits, search results
// and citations match. Each kind
// of item is one loop of export_jsonl; a new kind of item gets a loop of its own.
//
// What the lines cannot carry is not exported: a media item's segments (only their digest is
// stored, and the item keeps the digest of its id, platform and url after a round trip) and
// the dates of insertion. An idea whose
// entities were created with different types is written as several lines with the same key,
// one per type, the last naming all of them; ingest links them all to the one idea.

#include <cstdint>
#include <functional>
#include <ostream>

#include "tessary-store/tessary_store.h"

namespace tessary::store {

struct ExportCounts {
  uint64_t works = 0;
  uint64_t notices = 0;  // works with a retraction notice
  uint64_t merges = 0;
  uint64_t media = 0;
  uint64_t ideas = 0;
  uint64_t notes = 0;
  uint64_t tags = 0;         // tag lines, one per tagged item and tag
  uint64_t corrections = 0;  // links from a corrected idea to the version it replaced
  uint64_t lines = 0;
  // Ideas whose key cannot be derived again from their stored fields (a statement of white
  // space only, a negative start time, or a key made in another keying mode): ingest will
  // store them under new keys.
  uint64_t rekeyed = 0;
  // Ideas whose media item the store does not hold (written with --allow-missing-media):
  // ingest refuses them unless given that flag too.
  uint64_t without_media = 0;
};

// Called now and then with the items written so far and the total.
using ExportProgress = std::function<void(uint64_t done, uint64_t total)>;

// Writes the lines to `out`, each ending in a line feed, keys sorted within each object.
ExportCounts export_jsonl(const TessaryStore& store, std::ostream& out,
                          const ExportProgress& progress = {});
// The researcher's records, as export_jsonl() ends with them: each note (on the version of an
// idea it was written on), each tag of each item, and each correction's link from the new
// version to the one it replaced, in the order they were written.
void export_user_records(const TessaryStore& store, std::ostream& out, ExportCounts& counts);

}  // namespace tessary::store
