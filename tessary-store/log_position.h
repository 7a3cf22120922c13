#pragma once
// Where data kept beside a store (the search file, the key index) stands in the store's log:
// how many bytes of "ostrune.wal" it covers, the last frame it read and the snapshot file it
// was built over. A reader compares it with the files to learn whether the kept data is
// current, behind (the log grew: only the frames after `end` are new) or stale (a compaction,
// a cut, a log rewritten in place), in which case the data is rebuilt, never trusted.

#include <cstdint>
#include <filesystem>

#include "tessary-base/error.h"
#include "tessary-base/fs.h"

namespace tessary::store {

struct LogPosition {
  uint64_t end = 0;                          // bytes of ostrune.wal covered
  bool has_frame = false;                    // whether end > 0: the last covered frame is then
  uint64_t last_frame = 0;                   //   at this offset,
  uint64_t last_lsn = 0;                     //   with this LSN
  uint32_t last_checksum = 0;                // and this payload checksum
  tessary::base::fs::FileIdentity snapshot;  // of ostrune.bin (present false when there is none)
  uint64_t snapshot_size = 0;
  int64_t snapshot_mtime_ns = 0;
  // Modification time of ostrune.wal when its length was `end`; 0 when unknown. A log of the
  // same length but another time was written in place since (damage, a foreign tool).
  int64_t log_mtime_ns = 0;

  bool operator==(const LogPosition&) const = default;
};

// Fills the snapshot identity of `dir` into `pos`.
void add_snapshot_identity(const std::filesystem::path& dir, LogPosition& pos);
// Records the log's modification time when it still has the length `pos` covers.
void add_log_time(const std::filesystem::path& dir, LogPosition& pos);

// Where the log of `dir` ends now (every frame read and checked), and which snapshot it
// follows.
tessary::base::Result<LogPosition> current_log_position(const std::filesystem::path& dir);

// Where the log of `dir` ends after a writer appended up to `end`, its last frame at
// `last_frame` (when it wrote any: otherwise `before` still names the last frame).
LogPosition position_after_append(const std::filesystem::path& dir, const LogPosition& before,
                                  uint64_t end, bool appended, uint64_t last_frame,
                                  uint64_t last_lsn, uint32_t last_checksum);

// Whether data kept at `pos` can follow the files of `dir` now.
enum class LogFollow {
  Current,  // nothing written since
  Grown,    // frames were appended after `pos.end`
};
// An error naming `what` ("kept search file", "key index") when the data is stale: the
// snapshot changed, the log is shorter, its last covered frame is not the one recorded, or
// it was written in place.
tessary::base::Result<LogFollow> check_log_follow(const std::filesystem::path& dir,
                                                  const LogPosition& pos, const char* what);

}  // namespace tessary::store
