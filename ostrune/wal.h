#pragma once
// The write-ahead log of a durable store: one file of checksummed frames (wal_format.h), each
// carrying one WalEntry under a log sequence number. Wal hands out LSNs, applies the sync
// policy, cuts a torn or corrupt tail off when opened, reads records back, and empties the
// file once a checkpoint has saved their effect elsewhere.
//
// Thread safety: appends (and checkpoint) are serialised by one writer mutex, and LSNs are
// taken inside it, so LSNs increase strictly in file order. Scans open their own descriptor
// and take no lock. next_lsn() may be read from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/replay_record.h"
#include "ostrune/wal_entry.h"
#include "tessary-base/fs.h"

namespace ostrune {

// How often an append forces the log to the storage device. Every append is handed to the
// operating system before it returns (a process crash loses nothing); forcing guards against
// a machine crash.
struct SyncMode {
  enum class Kind : uint8_t { Always, EveryN, Never };
  Kind kind = Kind::Always;
  uint64_t n = 0;  // EveryN only: force on every n-th append (0 and 1 force every append)

  static constexpr SyncMode always() { return {Kind::Always, 0}; }
  static constexpr SyncMode every_n(uint64_t n) { return {Kind::EveryN, n}; }
  static constexpr SyncMode never() { return {Kind::Never, 0}; }
  bool operator==(const SyncMode&) const = default;
};

using LoggedEntry = std::pair<uint64_t, WalEntry>;  // (LSN, record)

// Receives each intact record of a log, in file order.
using RecordSink = std::function<void(uint64_t lsn, WalEntry&& entry)>;

// What a read of a log file found, without the records themselves.
struct WalReadSummary {
  uint64_t records = 0;
  uint64_t valid_len = 0;  // byte length of the intact prefix
  uint64_t file_len = 0;   // file length when the read began
  uint64_t last_lsn = 0;   // LSN of the last intact record, 0 when there is none
};

// The part of a log file that a reading could not use: everything from the first short,
// corrupt or undecodable frame to the end.
struct WalDamage {
  uint64_t valid_len = 0;  // where the unusable bytes begin
  uint64_t file_len = 0;   // where they end
  uint64_t after_lsn = 0;  // LSN of the last intact record before them, 0 when there is none
  // Where a writer's opening kept the bytes it cut off; empty when nothing was cut.
  std::filesystem::path kept_in;

  uint64_t bytes() const { return file_len - valid_len; }
};

// The warning given when a log is found damaged (by a writer's opening, which cuts the damage
// off, or by a read-only opening, which leaves it): one line, without its line feed.
std::string torn_tail_warning(const std::filesystem::path& path, const WalDamage& damage);

// The side file that keeps what a cut took off a log: "<log>.dropped-after-lsn-<L>" beside
// it, with ".2", ".3" ... added when that name is taken.
std::filesystem::path dropped_bytes_path(const std::filesystem::path& log, uint64_t after_lsn);

// The result of reading a log file.
struct WalScan {
  std::vector<LoggedEntry> records;  // in file order
  uint64_t valid_len = 0;            // byte length of the intact prefix
  uint64_t file_len = 0;             // file length when the scan began
};

// How far a log reaches: its length, and the checksum and LSN of its last frame.
struct LogReach {
  uint64_t length = 0;
  uint32_t last_checksum = 0;
  uint64_t last_lsn = 0;
};

// The end of the message of the error (of kind Corruption) a writer's opening gives for a log
// it will not cut (see Wal::open); front-ends complete it with their repair command.
inline constexpr std::string_view kSalvageKeepsFrames =
    "salvaging the store keeps every intact frame";

class Wal {
 public:
  // Scans the file, cuts a torn tail, and opens it for appending, creating it when missing. The
  // next LSN is the greater of checkpoint_lsn + 1 and the last intact LSN + 1. When `sink` is given
  // it receives every record of the intact prefix during that scan, so a caller can replay them
  // without reading the file a second time.
  //
  // Only a torn tail is cut: the end of a frame that a stopped writer left half written, with no
  // intact frame behind it and beyond `forced_len` (the length a writer forced and recorded;
  // 0 when unknown). Other damage fails the opening, the file left as it is: "the log <path> is
  // damaged at byte N: ...; salvaging the store keeps every intact frame". Before a cut, the bytes
  // to be cut are copied into a side file (dropped_bytes_path); the opening fails rather than cut
  // what it could not keep. After the cut it gives the torn-tail warning (warning.h), then a
  // line naming the side file.
  static Result<std::unique_ptr<Wal>> open(const std::filesystem::path& path, SyncMode sync,
                                           uint64_t checkpoint_lsn,
                                           const RecordSink& sink = nullptr,
                                           uint64_t forced_len = 0);

  // The same opening, handing the records over in the replay form (node and edge inserts
  // with their properties packed; see replay_record.h).
  static Result<std::unique_ptr<Wal>> open_replaying(const std::filesystem::path& path,
                                                     SyncMode sync, uint64_t checkpoint_lsn,
                                                     const ReplaySink& sink,
                                                     uint64_t forced_len = 0);

  // The same opening for a caller that already knows the log up to `start.offset` (a frame
  // boundary it recorded, with the frame before it): only the frames from there on are read,
  // checked and given to `sink`, and a torn or corrupt tail among them is cut and kept as
  // open() does. The next LSN is at least `start.next_lsn`.
  struct Start {
    uint64_t offset = 0;
    uint64_t last_lsn = 0;  // of the frame that ends at `offset`, 0 when there is none
    uint64_t next_lsn = 1;
    uint64_t forced_len = 0;  // as for open()
  };
  static Result<std::unique_ptr<Wal>> open_at(const std::filesystem::path& path, SyncMode sync,
                                              const Start& start, const RecordSink& sink);

  Wal(const Wal&) = delete;
  Wal& operator=(const Wal&) = delete;
  ~Wal();

  // Appends one record; returns its LSN. On a write error the file is cut back to its last
  // whole frame and the LSN is handed out again, so LSNs in the file keep running one up (when
  // the cut fails, or the force fails after the frame was written, the LSN stays consumed).
  Result<uint64_t> append(const WalEntry& entry);
  // Appends a record that is already encoded (the payload of a frame).
  Result<uint64_t> append_encoded(std::span<const uint8_t> payload);

  // Reads a log file from disk. A missing file scans as empty; the scan stops at the first
  // short, corrupt or undecodable frame.
  static Result<WalScan> scan_file(const std::filesystem::path& path);
  // The same reading, handing records to `sink` instead of collecting them. Large files are
  // checked and decoded on the process's worker pool (when it has two or more workers)
  // while the records still reach the sink one at a time and in file order (then possibly
  // on a pool thread).
  static Result<WalReadSummary> read_file(const std::filesystem::path& path,
                                          const RecordSink& sink);
  static Result<WalReadSummary> read_file_replaying(const std::filesystem::path& path,
                                                    const ReplaySink& sink);

  // Checkpoint support, in the caller's hands: while the hold that hold_appends() returns
  // lives, appends wait; the caller saves what the log holds up to hold.last_lsn() elsewhere
  // (a snapshot) and then calls empty_after_checkpoint(hold). The log never calls back.
  class AppendHold {
   public:
    // The LSN of the last appended record (next_lsn() - 1), fixed while the hold lives.
    uint64_t last_lsn() const { return last_lsn_; }

   private:
    friend class Wal;
    AppendHold(std::unique_lock<std::mutex> lock, uint64_t last_lsn)
        : lock_(std::move(lock)), last_lsn_(last_lsn) {}
    std::unique_lock<std::mutex> lock_;
    uint64_t last_lsn_;
  };
  [[nodiscard]] AppendHold hold_appends();
  // With appends held: keeps the file as "<log>.prev" (beside the previous snapshot
  // generation) and replaces it by an empty one. Appends after it go to the emptied file and
  // continue the LSNs.
  Status empty_after_checkpoint(AppendHold& hold);

  // Forces every append to the storage device. Returns how far the log reaches when anything
  // was appended since the last call (or since the opening), nothing otherwise.
  Result<std::optional<LogReach>> sync();

  // What the opening cut off, if anything.
  const std::optional<WalDamage>& tail_cut() const { return tail_cut_; }

  // Where the log ends now, and its last frame as this handle knows it: the last one it
  // appended, or before that the last one open_at() read (nothing after open()). What a
  // reader that records its position needs.
  struct LastFrame {
    uint64_t offset = 0;
    uint64_t lsn = 0;
    uint32_t checksum = 0;
  };
  uint64_t end_offset() const;
  std::optional<LastFrame> last_frame() const;

  uint64_t next_lsn() const { return next_lsn_.load(std::memory_order_relaxed); }
  // Appends since the last forced sync (0 right after one).
  uint64_t appends_since_sync() const {
    return appends_since_sync_.load(std::memory_order_relaxed);
  }
  const std::filesystem::path& path() const { return path_; }
  SyncMode sync_mode() const { return sync_; }

 private:
  Wal(std::filesystem::path path, SyncMode sync, uint64_t next_lsn, fs::File file,
      uint64_t end_offset);
  // Repairs a torn tail found by `read` and opens the file for appending.
  static Result<std::unique_ptr<Wal>> open_after_read(const std::filesystem::path& path,
                                                      SyncMode sync, uint64_t checkpoint_lsn,
                                                      const WalReadSummary& read,
                                                      uint64_t forced_len);

  Status write_frame(uint64_t lsn, std::span<const uint8_t> payload);

  const std::filesystem::path path_;
  const SyncMode sync_;

  mutable std::mutex writer_mutex_;
  std::optional<fs::File> writer_;       // guarded by writer_mutex_; empty after a checkpoint
  std::vector<uint8_t> buffer_;          // guarded by writer_mutex_; one frame at a time
  uint64_t end_offset_ = 0;              // guarded by writer_mutex_; end of the last whole frame
  std::optional<LastFrame> last_frame_;  // guarded by writer_mutex_
  bool appended_ = false;                // guarded by writer_mutex_; since the last sync()
  std::atomic<uint64_t> next_lsn_;
  std::atomic<uint64_t> appends_since_sync_{0};
  std::optional<WalDamage> tail_cut_;
};

}  // namespace ostrune
