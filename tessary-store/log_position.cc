/*
 * Measures where a store's log and snapshot stand, and decides whether data kept beside them still
 * fits. A position comes either from a full scan of the log or from an earlier position plus what
 * a writer just appended. check_log_follow later compares such a record with the files, reading a
 * single frame header instead of the whole log. No state is held between calls.
 */
#include "tessary-store/log_position.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "ostrune/snapshot.h"
#include "ostrune/wal_format.h"
#include "ostrune/wal_reader.h"

namespace tessary::store {
namespace {

namespace fsys = std::filesystem;

// Length and modification time (ns) of a file; zeros when it is missing.
std::pair<uint64_t, int64_t> size_and_mtime(const fsys::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

void add_snapshot_identity(const fsys::path& dir, LogPosition& pos) {
  pos.snapshot = tessary::base::fs::identity_of(ostrune::Storage::at(dir).snapshot_path());
  const auto [size, mtime] = size_and_mtime(ostrune::Storage::at(dir).snapshot_path());
  // Size and time are zeroed when no snapshot was identified, so two positions taken without one
  // compare equal.
  pos.snapshot_size = pos.snapshot.present ? size : 0;
  pos.snapshot_mtime_ns = pos.snapshot.present ? mtime : 0;
}

void add_log_time(const fsys::path& dir, LogPosition& pos) {
  const auto [size, mtime] = size_and_mtime(ostrune::Storage::at(dir).wal_path());
  // Needs pos.end to be set already. The 0 stored on a length mismatch makes check_log_follow
  // refuse a log of unchanged length.
  pos.log_mtime_ns = size == pos.end ? mtime : 0;
}

tessary::base::Result<LogPosition> current_log_position(const fsys::path& dir) {
  LogPosition pos;
  const ostrune::FrameScan scan =
      TRY(ostrune::scan_frames(ostrune::Storage::at(dir).wal_path(),
                               [](uint64_t, std::span<const uint8_t>) { return true; }));
  pos.end = scan.valid_len;
  pos.has_frame = scan.frames > 0;
  pos.last_frame = scan.last_frame;
  pos.last_lsn = scan.last_lsn;
  pos.last_checksum = scan.last_checksum;
  add_snapshot_identity(dir, pos);
  add_log_time(dir, pos);
  return pos;
}

LogPosition position_after_append(const fsys::path& dir, const LogPosition& before, uint64_t end,
                                  bool appended, uint64_t last_frame, uint64_t last_lsn,
                                  uint32_t last_checksum) {
  // The snapshot fields are carried over from `before`, not read again; only the log's fields
  // move.
  LogPosition pos = before;
  pos.end = end;
  if (appended) {
    pos.has_frame = true;
    pos.last_frame = last_frame;
    pos.last_lsn = last_lsn;
    pos.last_checksum = last_checksum;
  }
  add_log_time(dir, pos);
  return pos;
}

tessary::base::Result<LogFollow> check_log_follow(const fsys::path& dir, const LogPosition& pos,
                                                  const char* what) {
  auto stale = [&](const char* why) {
    return tessary::base::fail(std::string(what) + " is stale: " + why);
  };
  LogPosition now;
  add_snapshot_identity(dir, now);
  if (now.snapshot != pos.snapshot || now.snapshot_size != pos.snapshot_size ||
      now.snapshot_mtime_ns != pos.snapshot_mtime_ns) {
    return stale("the snapshot changed");
  }
  const fsys::path log = ostrune::Storage::at(dir).wal_path();
  if (pos.has_frame) {
    const std::optional<ostrune::FrameHeader> h =
        TRY(ostrune::read_frame_header_at(log, pos.last_frame));
    // The recorded frame must also end exactly at pos.end: one at offset 100 with a 50-byte
    // payload has to end at 150 plus the header size.
    if (!h || h->lsn != pos.last_lsn || h->checksum != pos.last_checksum ||
        pos.last_frame + ostrune::kFrameHeaderSize + h->length != pos.end) {
      return stale("the log changed");
    }
  }
  const auto [log_size, log_mtime] = size_and_mtime(log);
  if (log_size < pos.end) return stale("the log is shorter");
  // Growth is decided before the time check, because appending changes the modification time too.
  if (log_size > pos.end) return LogFollow::Grown;
  // Nothing appended; a log rewritten in place (same length, another time) is not trusted.
  if (pos.log_mtime_ns == 0 || log_mtime != pos.log_mtime_ns) {
    return stale("the log was written in place");
  }
  return LogFollow::Current;
}

}  // namespace tessary::store
