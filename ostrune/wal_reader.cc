/*
 * Turns a log file into a sequence of frames whose payloads match their checksums. scan_frames
 * notes the file's length once, then alternates between a FrameCutter, which reads and splits by
 * the length fields alone, and visit_intact_frames, which checks a payload before the caller's
 * visitor sees it. The cutter keeps the start of an unfinished frame between calls, so next has to
 * be called on the same object until done() is true. The other functions look at one offset or at
 * the file's size and share no state with a scan.
 */
#include "ostrune/wal_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstring>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/wal_format.h"
#include "tessary-base/crc32c.h"
#include "tessary-base/fs.h"

namespace ostrune {
namespace {

// Sequential scans read this much at a time (more when one frame is longer).
constexpr size_t kScanRunBytes = size_t{64} << 10;

}  // namespace

std::optional<FrameView> intact_frame_at(std::span<const uint8_t> bytes, size_t pos) {
  // The bounds are tested by subtraction and in this order: pos is known to be within the buffer
  // before it is subtracted, and 16 bytes are known to remain before the length is compared, so
  // neither unsigned difference can wrap.
  if (pos > bytes.size() || bytes.size() - pos < kFrameHeaderSize) return std::nullopt;
  const FrameHeader h = decode_frame_header(bytes.data() + pos);
  if (h.length > bytes.size() - pos - kFrameHeaderSize) return std::nullopt;
  std::span<const uint8_t> payload = bytes.subspan(pos + kFrameHeaderSize, h.length);
  if (tessary::base::crc32c(payload) != h.checksum) return std::nullopt;
  return FrameView{h, payload, pos + kFrameHeaderSize + h.length};
}

Status FrameCutter::next(FrameRun& run) {
  run.file_offset = pos_;
  run.bytes.assign(carry_.begin(), carry_.end());
  run.ends.clear();
  run.ends_the_file = false;
  size_t done = 0;  // bytes of run.bytes cut into whole frames
  Status read;
  for (;;) {
    size_t missing = 0;  // bytes the frame at `done` still lacks
    while (run.bytes.size() - done >= kFrameHeaderSize) {
      const FrameHeader h = decode_frame_header(run.bytes.data() + done);
      const uint64_t frame_end = done + kFrameHeaderSize + uint64_t{h.length};
      if (pos_ + frame_end > file_len_) {  // runs past the end: a short frame
        run.ends_the_file = true;
        break;
      }
      if (frame_end > run.bytes.size()) {
        missing = static_cast<size_t>(frame_end - run.bytes.size());
        break;
      }
      done = static_cast<size_t>(frame_end);
      run.ends.push_back(done);
    }
    if (run.ends_the_file || done >= run_bytes_) break;
    const uint64_t read_to = pos_ + run.bytes.size();
    // Asks for a whole run or for the rest of an overlong frame, whichever is more, but not past
    // file_len_. With runs of 65536 bytes and a first frame of 307200, the first read leaves
    // 241664 missing, and the second asks for that much at once.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(std::max(missing, run_bytes_), file_len_ - read_to));
    if (want == 0) {
      run.ends_the_file = true;
      break;
    }
    const size_t old = run.bytes.size();
    run.bytes.resize(old + want);
    Result<size_t> got = file_.read_at(run.bytes.data() + old, want, read_to);
    // Shrinks the buffer to what arrived, so that zeros from the resize are not taken for log
    // bytes. A short read just leads to another turn of the loop.
    run.bytes.resize(old + (got ? *got : 0));
    if (!got || *got == 0) {  // an error, or the file is shorter than it was
      if (!got) read = fail(std::move(got.error()));
      run.ends_the_file = true;
      break;
    }
  }
  if (run.ends_the_file) {
    done_ = true;
  } else {
    // The tail has to be saved before the resize drops it. The next call starts its buffer with
    // these bytes, which lie at the offset pos_ moves to here.
    carry_.assign(run.bytes.begin() + static_cast<long>(done), run.bytes.end());
    run.bytes.resize(done);
    pos_ += done;
  }
  return read;
}

bool frame_runs_past_end(const std::filesystem::path& path, uint64_t offset, uint64_t file_len) {
  if (offset + kFrameHeaderSize > file_len) return true;
  auto file = fs::File::open(path, O_RDONLY);
  // A file that cannot be opened or read gives false, the same answer as a frame that fits.
  if (!file) return false;
  uint8_t header[kFrameHeaderSize];
  if (::pread(file->fd(), header, kFrameHeaderSize, static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(kFrameHeaderSize)) {
    return false;
  }
  return offset + kFrameHeaderSize + decode_frame_header(header).length > file_len;
}

bool file_grows_beyond(const std::filesystem::path& path, uint64_t file_len) {
  for (int i = 0; i < 20; ++i) {
    std::error_code ec;
    uint64_t now = std::filesystem::file_size(path, ec);
    if (!ec && now > file_len) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

Result<FrameScan> scan_frames(const std::filesystem::path& path, const FrameVisitor& visit,
                              uint64_t start) {
  FrameScan scan;
  scan.valid_len = start;
  auto opened = fs::File::open(path, O_RDONLY);
  if (!opened) {
    if (opened.error() == Error::from_errno(ENOENT)) return scan;
    return fail(std::move(opened.error()).context("opening WAL for reading: " + path.string()));
  }
  const fs::File file = std::move(*opened);
  scan.file_len =
      TRY(with_context(file.size(), [&] { return "opening WAL for reading: " + path.string(); }));
  // The cutter subtracts its read position from file_len in unsigned arithmetic, so it must not
  // start beyond the end.
  if (start > scan.file_len) return scan;
  FrameCutter cutter(file, start, scan.file_len, kScanRunBytes);
  FrameRun run;
  uint64_t pos = start;
  while (!cutter.done()) {
    const Status read = cutter.next(run);
    const size_t visited = visit_intact_frames(run, [&](const FrameHeader& h, auto payload) {
      if (!visit(h.lsn, payload)) return false;
      // pos is still the start of this frame. It moves on only once the visitor has accepted the
      // frame, and so ends up as the length of the intact prefix.
      scan.last_frame = pos;
      scan.last_checksum = h.checksum;
      scan.last_lsn = h.lsn;
      ++scan.frames;
      pos += kFrameHeaderSize + h.length;
      return true;
    });
    // A bad or refused frame ends the scan as a success even when the same run brought a read
    // error; the error is returned only if the frames before it were all accepted.
    if (visited < run.ends.size()) break;
    if (!read) return fail(read.error());
  }
  scan.valid_len = pos;
  return scan;
}

Result<std::optional<FrameHeader>> read_frame_header_at(const std::filesystem::path& path,
                                                        uint64_t offset) {
  auto opened = fs::File::open(path, O_RDONLY);
  if (!opened) {
    if (opened.error() == Error::from_errno(ENOENT)) return std::optional<FrameHeader>();
    return fail(std::move(opened.error()).context("opening WAL for reading: " + path.string()));
  }
  uint8_t bytes[kFrameHeaderSize];
  size_t got = 0;
  while (got < kFrameHeaderSize) {
    // pread may deliver less than asked, so the header is gathered piece by piece. Zero bytes mean
    // that the file ends before the header is complete, which is an empty result and no error.
    const ssize_t n = ::pread(opened->fd(), bytes + got, kFrameHeaderSize - got,
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno(errno).context("reading WAL: " + path.string()));
    if (n == 0) return std::optional<FrameHeader>();
    got += static_cast<size_t>(n);
  }
  return std::optional<FrameHeader>(decode_frame_header(bytes));
}

}  // namespace ostrune
