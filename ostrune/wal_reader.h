#pragma once
// The one walk over log frames. FrameCutter reads a log file in runs of whole frames (it looks
// at their lengths only); intact_frame_at and visit_intact_frames check a frame's payload
// against its checksum. The sequential scan below and the log's parallel reader (wal.cc, which
// decodes runs on the worker pool) both cut and check frames through them. They know nothing
// of the records inside; Wal decodes them. Nothing here takes a lock: a scan running beside an
// appending writer sees a prefix of the file, as long as the file was when the scan began.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/wal_format.h"
#include "tessary-base/fs.h"

namespace ostrune {

// One frame in a buffer of log bytes.
struct FrameView {
  FrameHeader header;
  std::span<const uint8_t> payload;
  size_t end = 0;  // offset in the buffer just past the frame
};

// The frame that starts at `pos` of `bytes`, when all of it is there and its payload matches
// its checksum.
std::optional<FrameView> intact_frame_at(std::span<const uint8_t> bytes, size_t pos);

// Whole frames cut from a log file, back to back as they stand in it.
struct FrameRun {
  uint64_t file_offset = 0;    // where bytes[0] sits in the file
  std::vector<uint8_t> bytes;  // the frames (and after the last one, maybe part of the next)
  std::vector<size_t> ends;    // end offset in `bytes` of each whole frame
  bool ends_the_file = false;  // no whole frame follows: the file ends, or its last frame is short
};

// Cuts a file into runs of whole frames from a frame boundary `start` on, reading no further
// than `file_len` (its length when the scan began): a frame that runs past it is a short one.
class FrameCutter {
 public:
  FrameCutter(const fs::File& file, uint64_t start, uint64_t file_len, size_t run_bytes)
      : file_(file), pos_(start), file_len_(file_len), run_bytes_(run_bytes) {}

  // Fills `run` with the next whole frames: at least `run_bytes` of them, unless the file ends
  // first. A read error is returned with the frames cut before it in `run`, which then ends
  // the file.
  Status next(FrameRun& run);
  // Whether a run has ended the file, so that there is nothing more to cut.
  bool done() const { return done_; }

 private:
  const fs::File& file_;
  uint64_t pos_;  // file offset of carry_
  uint64_t file_len_;
  size_t run_bytes_;
  std::vector<uint8_t> carry_;  // read, but the start of a frame not yet whole
  bool done_ = false;
};

// Visits the frames of `run` in order, `visit(header, payload)` for each whose payload matches
// its checksum, and stops at the first that does not or that `visit` refuses (returns false).
// Returns how many frames it visited.
template <class Visit>
size_t visit_intact_frames(const FrameRun& run, Visit&& visit) {
  size_t begin = 0;
  for (size_t i = 0; i < run.ends.size(); ++i) {
    std::optional<FrameView> frame = intact_frame_at(run.bytes, begin);
    if (!frame || !visit(frame->header, frame->payload)) return i;
    begin = run.ends[i];
  }
  return run.ends.size();
}

struct FrameScan {
  uint64_t valid_len = 0;      // byte length of the intact prefix
  uint64_t file_len = 0;       // file length when the scan began
  uint64_t frames = 0;         // intact frames visited
  uint64_t last_lsn = 0;       // LSN of the last intact frame, 0 when there is none
  uint64_t last_frame = 0;     // offset of that frame
  uint32_t last_checksum = 0;  // and its payload checksum
};

// Returns false to declare the frame bad (its payload does not decode): the scan stops
// before it. The payload span is valid only during the call.
using FrameVisitor = std::function<bool(uint64_t lsn, std::span<const uint8_t> payload)>;

// A missing file scans as empty. Open failures are reported as
// "opening WAL for reading: <path>"; other read errors are returned as they are.
// A scan may start at a frame boundary `start` (a position an earlier scan reported); a
// file shorter than that scans as empty, with valid_len = start.
Result<FrameScan> scan_frames(const std::filesystem::path& path, const FrameVisitor& visit,
                              uint64_t start = 0);

// The header of the frame at `offset`, when the file holds a whole header there.
Result<std::optional<FrameHeader>> read_frame_header_at(const std::filesystem::path& path,
                                                        uint64_t offset);

// Whether the frame that starts at `offset` reaches past `file_len` (or its header does):
// the end of a frame still being appended looks like that to a reader beside the writer.
bool frame_runs_past_end(const std::filesystem::path& path, uint64_t offset, uint64_t file_len);

// Whether the file grows beyond `file_len` within about a tenth of a second, as it does when a
// writer is between the writes of one frame. A log whose writer is gone stays as it is.
bool file_grows_beyond(const std::filesystem::path& path, uint64_t file_len);

}  // namespace ostrune
