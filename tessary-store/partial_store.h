#pragma once
// A store in memory holding only what describing one key reads (describe_key in
// store_browse.h): the nodes stored under the key, those linked to them by an edge, the media
// item an idea names, the ideas grounded in a media item, the media items and ideas of a work
// the key names, and every node outside the media, idea and entity kinds (the bibliography
// and the like), with the edges among them. They are read out of the snapshot through the
// kept places file (node_places.h), found by key through the kept key index (key_index.h),
// and brought up to date by the whole log after the snapshot, which is read but not kept.
// So the answer costs what it shows plus the log written since the last compaction, not the
// whole store.
//
// Nothing when the store must be opened in full instead, which then reports what is wrong: no
// current places file or key index, a log that does not read to its end or whose records do
// not run on from the snapshot, a sums file that says the log once reached further, a run of
// the snapshot that does not match its checksum, or records this reading does not follow
// (hyperedges, a changed key).

#include <filesystem>
#include <memory>
#include <string_view>

#include "tessary-store/tessary_store.h"

namespace tessary::store {

std::unique_ptr<TessaryStore> open_around_key(const std::filesystem::path& dir,
                                              std::string_view key);

// Writes the places file of a store that a writer holds open in full, right after a
// compaction wrote its snapshot; a store with damage, or without a snapshot, gets none (and
// loses a stale one). True when the file was written, which verified the snapshot as the
// storage device holds it (describe_snapshot). The file is derived data: a failure costs
// readers their fast path only.
tessary::base::Result<bool> keep_places(const TessaryStore& store);

}  // namespace tessary::store
