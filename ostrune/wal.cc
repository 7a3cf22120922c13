#include "ostrune/wal.h"

#include <fcntl.h>

#include <cassert>
#include <cstdio>
#include <string>

#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "ostrune/base_names.h"
#include "ostrune/damaged_files.h"
#include "ostrune/replay_record.h"
#include "ostrune/runtime_profile.h"
#include "ostrune/wal_format.h"
#include "ostrune/wal_reader.h"
#include "tessary-base/crc32c.h"
#include "tessary-base/warning.h"

namespace ostrune {
namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT;

// Files below this size are read sequentially; above it the worker pool decodes.
constexpr uint64_t kParallelReadThreshold = uint64_t{1} << 20;
constexpr size_t kParallelChunkBytes = size_t{256} << 10;

// The readers below are shared by the two record forms (WalEntry for scans, ReplayRecord for
// the opening replay): `decode` turns one payload into an Entry, false for an undecodable one.
template <class Entry, class Decode, class Sink>
Result<WalReadSummary> read_sequential(const std::filesystem::path& path, const Decode& decode,
                                       const Sink& sink) {
  Entry entry;
  FrameScan frames = TRY(scan_frames(path, [&](uint64_t lsn, std::span<const uint8_t> payload) {
    if (!decode(payload, entry)) return false;
    if (sink) sink(lsn, std::move(entry));
    return true;
  }));
  return WalReadSummary{frames.frames, frames.valid_len, frames.file_len, frames.last_lsn};
}

// A run of whole frames cut out of the file, decoded by a pool thread.
template <class Entry>
struct Chunk {
  FrameRun frames;
  std::vector<std::pair<uint64_t, Entry>> entries;  // decoded in order; stops at a bad frame
  bool bad_frame = false;
};

// Chunks done with, kept for the next ones. Reusing the few megabytes of buffers in flight,
// rather than freeing them while the records they held are being stored, keeps the
// allocator from scattering those records between freed buffers and from mapping later
// buffers in fresh pages.
template <class Entry>
class SpareChunks {
 public:
  std::shared_ptr<Chunk<Entry>> take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return std::make_shared<Chunk<Entry>>();
    std::shared_ptr<Chunk<Entry>> chunk = std::move(spare_.back());
    spare_.pop_back();
    return chunk;
  }
  void give_back(std::shared_ptr<Chunk<Entry>> chunk) {
    chunk->entries.clear();
    chunk->bad_frame = false;
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(chunk));
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Chunk<Entry>>> spare_;
};

template <class Entry, class Decode, class Sink>
Result<WalReadSummary> read_parallel(const fs::File& file, uint64_t file_len,
                                     const Decode& decode_one, const Sink& sink) {
  using Chunk = ::ostrune::Chunk<Entry>;
  WalReadSummary summary;
  summary.file_len = file_len;
  std::optional<Error> read_error;
  std::atomic<bool> stop{false};
  FrameCutter cutter(file, 0, file_len, kParallelChunkBytes);
  // Chunks in flight at once: enough to keep the pool busy, few enough that the decoded
  // records waiting for their turn stay a small part of memory.
  const size_t tokens = std::clamp<size_t>(runtime_profile().worker_threads + 2, 4, 10);

  SpareChunks<Entry> spare;

  auto cut = [&](tbb::flow_control& fc) -> std::shared_ptr<Chunk> {
    if (stop.load(std::memory_order_relaxed) || cutter.done()) {
      fc.stop();
      return nullptr;
    }
    std::shared_ptr<Chunk> chunk = spare.take();
    if (Status read = cutter.next(chunk->frames); !read) read_error = std::move(read.error());
    return chunk;
  };

  auto decode = [&decode_one](std::shared_ptr<Chunk> chunk) {
    if (!chunk) return chunk;
    chunk->entries.reserve(chunk->frames.ends.size());
    const size_t visited =
        visit_intact_frames(chunk->frames, [&](const FrameHeader& h, auto payload) {
          Entry entry;
          if (!decode_one(payload, entry)) return false;
          chunk->entries.emplace_back(h.lsn, std::move(entry));
          return true;
        });
    chunk->bad_frame = visited < chunk->frames.ends.size();
    return chunk;
  };

  auto apply = [&](std::shared_ptr<Chunk> chunk) {
    if (!chunk || stop.load(std::memory_order_relaxed)) return;
    for (size_t i = 0; i < chunk->entries.size(); ++i) {
      auto& [lsn, entry] = chunk->entries[i];
      if (sink) sink(lsn, std::move(entry));
      summary.last_lsn = lsn;
      summary.valid_len = chunk->frames.file_offset + chunk->frames.ends[i];
      ++summary.records;
    }
    if (chunk->bad_frame || chunk->frames.ends_the_file) {
      stop.store(true, std::memory_order_relaxed);
    }
    spare.give_back(std::move(chunk));
  };

  tbb::parallel_pipeline(
      tokens,
      tbb::make_filter<void, std::shared_ptr<Chunk>>(tbb::filter_mode::serial_in_order, cut) &
          tbb::make_filter<std::shared_ptr<Chunk>, std::shared_ptr<Chunk>>(
              tbb::filter_mode::parallel, decode) &
          tbb::make_filter<std::shared_ptr<Chunk>, void>(tbb::filter_mode::serial_in_order, apply));
  if (read_error) return fail(std::move(*read_error));
  return summary;
}

template <class Entry, class Decode, class Sink>
Result<WalReadSummary> read_with(const std::filesystem::path& path, const Decode& decode,
                                 const Sink& sink) {
  if (runtime_profile().worker_threads >= 2) {
    auto opened = fs::File::open(path, O_RDONLY);
    if (opened) {
      auto size = opened->size();
      if (size && *size >= kParallelReadThreshold) {
        return read_parallel<Entry>(*opened, *size, decode, sink);
      }
    }
  }
  return read_sequential<Entry>(path, decode, sink);
}

struct RawScan {
  WalScan scan;
  uint64_t last_lsn = 0;
};

Result<RawScan> scan_records(const std::filesystem::path& path) {
  RawScan out;
  WalReadSummary summary = TRY(Wal::read_file(path, [&](uint64_t lsn, WalEntry&& entry) {
    out.scan.records.emplace_back(lsn, std::move(entry));
  }));
  out.scan.valid_len = summary.valid_len;
  out.scan.file_len = summary.file_len;
  out.last_lsn = summary.last_lsn;
  return out;
}

// A writer's opening cuts only a torn tail: damage that a stopped append can leave.
Status check_torn_tail(const std::filesystem::path& path, const WalReadSummary& read,
                       uint64_t forced_len) {
  std::string why;
  if (TRY(intact_frame_behind(path, read.valid_len, read.last_lsn))) {
    why = "intact frames lie behind the damage";
  } else if (read.valid_len < forced_len) {
    why = "the log was forced to disk up to byte " + std::to_string(forced_len) +
          ", so this is no write a stopped writer left unfinished";
  } else {
    return {};
  }
  return fail("the log " + path.string() + " is damaged at byte " + std::to_string(read.valid_len) +
                  " (after LSN " + std::to_string(read.last_lsn) + "): " + why +
                  "; a writer does not open it, as cutting it there would lose them; " +
                  std::string(kSalvageKeepsFrames),
              ErrorKind::Corruption);
}

Result<WalDamage> repair_tail(const std::filesystem::path& path, const WalReadSummary& raw) {
  WalDamage damage{raw.valid_len, raw.file_len, raw.last_lsn,
                   dropped_bytes_path(path, raw.last_lsn)};
  // The cut bytes may hold intact frames behind the bad one; they are kept before anything
  // is cut, and nothing is cut when they cannot be.
  TRY(with_context(fs::copy_tail_atomic(path, raw.valid_len, damage.kept_in), [&] {
    return "keeping the damaged end of WAL " + path.string() + " in " + damage.kept_in.string();
  }));
  fs::File file = TRY(with_context(fs::File::open(path, O_WRONLY), [&] {
    return "opening WAL for tail repair: " + path.string();
  }));
  auto context = [&] { return "truncating torn WAL tail: " + path.string(); };
  TRY(with_context(file.truncate(raw.valid_len), context));
  TRY(with_context(file.sync(), context));
  TRY(with_context(file.close(), context));
  tessary::base::warn(torn_tail_warning(path, damage));
  tessary::base::warn("ostrune: the dropped bytes are kept in " + damage.kept_in.string());
  return damage;
}

}  // namespace

std::string torn_tail_warning(const std::filesystem::path& path, const WalDamage& damage) {
  return "ostrune: WAL " + path.string() + " had a torn/corrupt tail: dropped " +
         std::to_string(damage.bytes()) + " bytes after LSN " + std::to_string(damage.after_lsn);
}

std::filesystem::path dropped_bytes_path(const std::filesystem::path& log, uint64_t after_lsn) {
  std::filesystem::path base = log;
  base += ".dropped-after-lsn-" + std::to_string(after_lsn);
  std::filesystem::path candidate = base;
  for (int n = 2; fs::exists(candidate); ++n) {
    candidate = base;
    candidate += "." + std::to_string(n);
  }
  return candidate;
}

Wal::Wal(std::filesystem::path path, SyncMode sync, uint64_t next_lsn, fs::File file,
         uint64_t end_offset)
    : path_(std::move(path)),
      sync_(sync),
      writer_(std::move(file)),
      end_offset_(end_offset),
      next_lsn_(next_lsn) {
  buffer_.reserve(kWalBufferSize);
}

Wal::~Wal() = default;  // every append is already flushed; closing the file is all that is left

Result<std::unique_ptr<Wal>> Wal::open(const std::filesystem::path& path, SyncMode sync,
                                       uint64_t checkpoint_lsn, const RecordSink& sink,
                                       uint64_t forced_len) {
  WalReadSummary read = TRY(read_file(path, sink));
  return open_after_read(path, sync, checkpoint_lsn, read, forced_len);
}

Result<std::unique_ptr<Wal>> Wal::open_replaying(const std::filesystem::path& path, SyncMode sync,
                                                 uint64_t checkpoint_lsn, const ReplaySink& sink,
                                                 uint64_t forced_len) {
  WalReadSummary read = TRY(read_file_replaying(path, sink));
  return open_after_read(path, sync, checkpoint_lsn, read, forced_len);
}

Result<std::unique_ptr<Wal>> Wal::open_after_read(const std::filesystem::path& path, SyncMode sync,
                                                  uint64_t checkpoint_lsn,
                                                  const WalReadSummary& read, uint64_t forced_len) {
  std::optional<WalDamage> cut;
  if (read.valid_len < read.file_len) {
    TRY(check_torn_tail(path, read, forced_len));
    cut = TRY(repair_tail(path, read));
  }
  fs::File file = TRY(with_context(fs::File::open(path, kAppendFlags, 0666),
                                   [&] { return "opening WAL: " + path.string(); }));
  uint64_t next = std::max(checkpoint_lsn + 1, read.records == 0 ? 1 : read.last_lsn + 1);
  std::unique_ptr<Wal> wal(new Wal(path, sync, next, std::move(file), read.valid_len));
  wal->tail_cut_ = std::move(cut);
  return wal;
}

Result<std::unique_ptr<Wal>> Wal::open_at(const std::filesystem::path& path, SyncMode sync,
                                          const Start& start, const RecordSink& sink) {
  WalEntry entry;
  const FrameScan frames = TRY(scan_frames(
      path,
      [&](uint64_t lsn, std::span<const uint8_t> payload) {
        if (!try_decode_wal_entry(payload, entry)) return false;
        if (sink) sink(lsn, std::move(entry));
        return true;
      },
      start.offset));
  WalReadSummary read{frames.frames, frames.valid_len, frames.file_len,
                      frames.frames > 0 ? frames.last_lsn : start.last_lsn};
  // The frames before `start` count for the next LSN as if they had been read.
  if (start.last_lsn > 0) ++read.records;
  const uint64_t floor = std::max(start.next_lsn, uint64_t{1}) - 1;
  std::unique_ptr<Wal> wal = TRY(open_after_read(path, sync, floor, read, start.forced_len));
  if (frames.frames > 0) {
    wal->last_frame_ = LastFrame{frames.last_frame, frames.last_lsn, frames.last_checksum};
  }
  return wal;
}

Result<WalReadSummary> Wal::read_file(const std::filesystem::path& path, const RecordSink& sink) {
  return read_with<WalEntry>(path, try_decode_wal_entry, sink);
}

Result<WalReadSummary> Wal::read_file_replaying(const std::filesystem::path& path,
                                                const ReplaySink& sink) {
  return read_with<ReplayRecord>(path, try_decode_replay_record, sink);
}

Result<uint64_t> Wal::append(const WalEntry& entry) {
  std::vector<uint8_t> payload;
  TRY(with_context(encode_wal_entry(entry, payload),
                   [] { return std::string("serializing WAL entry"); }));
  return append_encoded(payload);
}

Result<uint64_t> Wal::append_encoded(std::span<const uint8_t> payload) {
  std::lock_guard lock(writer_mutex_);
  if (!writer_) {
    writer_ = TRY(with_context(fs::File::open(path_, kAppendFlags, 0666),
                               [&] { return "reopening WAL after truncate: " + path_.string(); }));
    end_offset_ = TRY(with_context(
        writer_->size(), [&] { return "reopening WAL after truncate: " + path_.string(); }));
  }
  uint64_t lsn = next_lsn_.fetch_add(1, std::memory_order_relaxed);
  TRY(write_frame(lsn, payload));
  return lsn;
}

Result<std::optional<LogReach>> Wal::sync() {
  std::lock_guard lock(writer_mutex_);
  if (!appended_) return std::optional<LogReach>();
  if (writer_ && appends_since_sync_.load(std::memory_order_relaxed) > 0) {
    TRY(with_context(writer_->sync(), [&] { return "forcing WAL: " + path_.string(); }));
    appends_since_sync_.store(0, std::memory_order_relaxed);
  }
  appended_ = false;
  return std::optional(LogReach{end_offset_, last_frame_ ? last_frame_->checksum : 0,
                                next_lsn_.load(std::memory_order_relaxed) - 1});
}

Status Wal::write_frame(uint64_t lsn, std::span<const uint8_t> payload) {
  uint8_t header[kFrameHeaderSize];
  const uint32_t checksum = tessary::base::crc32c(payload);
  encode_frame_header({static_cast<uint32_t>(payload.size()), checksum, lsn}, header);
  Status written;
  buffer_.assign(header, header + kFrameHeaderSize);
  if (payload.size() <= kWalBufferSize - kFrameHeaderSize) {
    // The usual case: header and payload leave in one write.
    buffer_.insert(buffer_.end(), payload.begin(), payload.end());
    written = writer_->write_all(buffer_.data(), buffer_.size());
  } else {
    written = writer_->write_all(buffer_.data(), buffer_.size());
    if (written) written = writer_->write_all(payload.data(), payload.size());
  }
  if (!written) {
    // Cut a partial frame off again so that later appends do not land behind garbage, which
    // the next opening would drop together with everything after it.
    if (writer_->truncate(end_offset_)) {
      next_lsn_.store(lsn, std::memory_order_relaxed);  // nothing of the frame is left
    } else {
      writer_.reset();  // reopened (and re-measured) next time
    }
    return fail(std::move(written.error()));
  }
  last_frame_ = LastFrame{end_offset_, lsn, checksum};
  end_offset_ += kFrameHeaderSize + payload.size();
  appended_ = true;
  uint64_t count = appends_since_sync_.fetch_add(1, std::memory_order_relaxed) + 1;
  bool force = sync_.kind == SyncMode::Kind::Always ||
               (sync_.kind == SyncMode::Kind::EveryN && count >= sync_.n);
  if (force) {
    TRY(writer_->sync());
    appends_since_sync_.store(0, std::memory_order_relaxed);
  }
  return {};
}

uint64_t Wal::end_offset() const {
  std::lock_guard lock(writer_mutex_);
  return end_offset_;
}

std::optional<Wal::LastFrame> Wal::last_frame() const {
  std::lock_guard lock(writer_mutex_);
  return last_frame_;
}

Result<WalScan> Wal::scan_file(const std::filesystem::path& path) {
  RawScan raw = TRY(scan_records(path));
  return std::move(raw.scan);
}

Wal::AppendHold Wal::hold_appends() {
  std::unique_lock lock(writer_mutex_);
  const uint64_t last_lsn = next_lsn_.load(std::memory_order_relaxed) - 1;
  return AppendHold(std::move(lock), last_lsn);
}

Status Wal::empty_after_checkpoint(AppendHold& hold) {
  assert(hold.lock_.owns_lock() && hold.lock_.mutex() == &writer_mutex_);
  (void)hold;
  // The emptied log is a new file: the old one stays as "<log>.prev" beside the previous
  // snapshot generation, and a reader that has it open reads it whole.
  auto context = [&] { return "truncating WAL after checkpoint: " + path_.string(); };
  std::filesystem::path prev = path_;
  prev += ".prev";
  if (fs::exists(path_)) TRY(with_context(fs::link_replacing(path_, prev), context));
  TRY(with_context(fs::write_file_atomic(path_, {}), context));
  // The old descriptor is dropped; the next append reopens the emptied file.
  writer_.reset();
  end_offset_ = 0;
  appended_ = false;  // the sums file no longer says how far the old log reached
  last_frame_.reset();
  appends_since_sync_.store(0, std::memory_order_relaxed);
  return {};
}

}  // namespace ostrune
