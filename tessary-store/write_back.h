#pragma once
// The researcher's writes into a store on disk, one at a time: a note, a correction, tags
// added or taken off. Each opens the store at `dir` for that one write (taking the store's
// lock: a store held by another writer is an Error of kind Locked and nothing is written),
// checks its input (an error naming what is wrong, nothing written), writes, forces the log,
// and returns: what it reports as done is on disk. The store's kept key index is brought up
// to date; the kept search file catches up from the log at its next reader.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

// The note's key.
tessary::base::Result<std::string> write_note(const std::filesystem::path& dir,
                                              std::string_view target_key, std::string_view text);
// The key of the idea's current version after the correction.
tessary::base::Result<std::string> write_edit(const std::filesystem::path& dir,
                                              std::string_view idea_key, const IdeaEdit& edit);
tessary::base::Status write_tags(const std::filesystem::path& dir, std::string_view key,
                                 const std::vector<std::string>& tags);
tessary::base::Status remove_tags(const std::filesystem::path& dir, std::string_view key,
                                  const std::vector<std::string>& tags);

}  // namespace tessary::store
