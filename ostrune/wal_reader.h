#pragma once
// Sequential reader of log frames. It walks a log file from offset 0 through an 8 KiB buffer
// and hands each intact frame (whole header and payload, matching checksum) to a visitor,
// stopping at the first frame that is short, fails its checksum or that the visitor refuses.
// It knows nothing of the records inside; Wal decodes them. Takes no lock: a scan running
// beside an appending writer sees a prefix of the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "ostrune/base_names.h"
#include "ostrune/wal_format.h"

namespace ostrune {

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
