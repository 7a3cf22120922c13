#include "ostrune/wal.h"

#include <fcntl.h>

#include <cstdio>
#include <string>

#include "ostrune/crc32c.h"
#include "ostrune/wal_format.h"
#include "ostrune/wal_reader.h"

namespace ostrune {
namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT;

struct RawScan {
  WalScan scan;
  uint64_t last_lsn = 0;
};

Result<RawScan> scan_records(const std::filesystem::path& path) {
  RawScan out;
  FrameScan frames = TRY(scan_frames(path, [&](uint64_t lsn, std::span<const uint8_t> payload) {
    WalEntry entry;
    if (!try_decode_wal_entry(payload, entry)) return false;
    out.scan.records.emplace_back(lsn, std::move(entry));
    return true;
  }));
  out.scan.valid_len = frames.valid_len;
  out.scan.file_len = frames.file_len;
  out.last_lsn = frames.last_lsn;
  return out;
}

Status repair_tail(const std::filesystem::path& path, const RawScan& raw) {
  fs::File file = TRY(with_context(fs::File::open(path, O_WRONLY), [&] {
    return "opening WAL for tail repair: " + path.string();
  }));
  auto context = [&] { return "truncating torn WAL tail: " + path.string(); };
  TRY(with_context(file.truncate(raw.scan.valid_len), context));
  TRY(with_context(file.sync(), context));
  TRY(with_context(file.close(), context));
  std::string line = "ostrune: WAL " + path.string() + " had a torn/corrupt tail: dropped " +
                     std::to_string(raw.scan.file_len - raw.scan.valid_len) +
                     " bytes after LSN " + std::to_string(raw.last_lsn) + "\n";
  std::fputs(line.c_str(), stderr);
  return {};
}

}  // namespace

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
                                       uint64_t checkpoint_lsn, WalScan* scan_out) {
  RawScan raw = TRY(scan_records(path));
  if (raw.scan.valid_len < raw.scan.file_len) TRY(repair_tail(path, raw));
  fs::File file = TRY(with_context(fs::File::open(path, kAppendFlags, 0666), [&] {
    return "opening WAL: " + path.string();
  }));
  uint64_t next = std::max(checkpoint_lsn + 1, raw.scan.records.empty() ? 1 : raw.last_lsn + 1);
  uint64_t end = raw.scan.valid_len;
  if (scan_out != nullptr) *scan_out = std::move(raw.scan);
  return std::unique_ptr<Wal>(new Wal(path, sync, next, std::move(file), end));
}

Result<uint64_t> Wal::append(const WalEntry& entry) {
  if (read_only_) return fail("WAL is open read-only: " + path_.string());
  std::vector<uint8_t> payload;
  TRY(with_context(encode_wal_entry(entry, payload), [] { return std::string("serializing WAL entry"); }));
  return append_encoded(payload);
}

Result<uint64_t> Wal::append_encoded(std::span<const uint8_t> payload) {
  if (read_only_) return fail("WAL is open read-only: " + path_.string());
  std::lock_guard lock(writer_mutex_);
  if (!writer_) {
    writer_ = TRY(with_context(fs::File::open(path_, kAppendFlags, 0666), [&] {
      return "reopening WAL after truncate: " + path_.string();
    }));
    end_offset_ = TRY(with_context(writer_->size(), [&] {
      return "reopening WAL after truncate: " + path_.string();
    }));
  }
  uint64_t lsn = next_lsn_.fetch_add(1, std::memory_order_relaxed);
  TRY(write_frame(lsn, payload));
  return lsn;
}

Status Wal::write_frame(uint64_t lsn, std::span<const uint8_t> payload) {
  uint8_t header[kFrameHeaderSize];
  encode_frame_header({static_cast<uint32_t>(payload.size()), crc32c(payload), lsn}, header);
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
    if (!writer_->truncate(end_offset_)) writer_.reset();  // reopened (and re-measured) next time
    return fail(std::move(written.error()));
  }
  end_offset_ += kFrameHeaderSize + payload.size();
  uint64_t count = appends_since_sync_.fetch_add(1, std::memory_order_relaxed) + 1;
  bool force = sync_.kind == SyncMode::Kind::Always ||
               (sync_.kind == SyncMode::Kind::EveryN && count >= sync_.n);
  if (force) {
    TRY(writer_->sync());
    appends_since_sync_.store(0, std::memory_order_relaxed);
  }
  return {};
}

Result<WalScan> Wal::scan_file(const std::filesystem::path& path) {
  RawScan raw = TRY(scan_records(path));
  return std::move(raw.scan);
}

Result<std::vector<LoggedEntry>> Wal::entries_since(uint64_t lsn) const {
  WalScan scan = TRY(scan_file(path_));
  std::vector<LoggedEntry> out;
  for (auto& r : scan.records) {
    if (r.first > lsn) out.push_back(std::move(r));
  }
  return out;
}

Status Wal::checkpoint(const std::function<Status(uint64_t last_lsn)>& save) {
  std::lock_guard lock(writer_mutex_);
  TRY(save(next_lsn_.load(std::memory_order_relaxed) - 1));
  auto context = [&] { return "truncating WAL after checkpoint: " + path_.string(); };
  fs::File file = TRY(with_context(fs::File::open(path_, O_WRONLY | O_CREAT, 0666), context));
  TRY(with_context(file.truncate(0), context));
  TRY(with_context(file.sync(), context));
  TRY(with_context(file.close(), context));
  // The old descriptor is dropped; the next append reopens the emptied file.
  writer_.reset();
  end_offset_ = 0;
  appends_since_sync_.store(0, std::memory_order_relaxed);
  return {};
}

}  // namespace ostrune
