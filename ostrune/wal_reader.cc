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

// Buffered sequential reads; read_exact fails softly (false) when the file ends early.
class BufferedReader {
 public:
  explicit BufferedReader(fs::File& file) : file_(file), buf_(kWalBufferSize) {}

  Result<bool> read_exact(uint8_t* out, size_t n) {
    while (n > 0) {
      if (pos_ == end_) {
        if (n >= buf_.size()) {  // large payloads go straight to their destination
          size_t got = TRY(file_.read_some(out, n));
          if (got == 0) return false;
          out += got;
          n -= got;
          continue;
        }
        size_t got = TRY(file_.read_some(buf_.data(), buf_.size()));
        if (got == 0) return false;
        pos_ = 0;
        end_ = got;
      }
      size_t take = std::min(n, end_ - pos_);
      std::memcpy(out, buf_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
    return true;
  }

 private:
  fs::File& file_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace

bool frame_runs_past_end(const std::filesystem::path& path, uint64_t offset, uint64_t file_len) {
  if (offset + kFrameHeaderSize > file_len) return true;
  auto file = fs::File::open(path, O_RDONLY);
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
  fs::File file = std::move(*opened);
  scan.file_len =
      TRY(with_context(file.size(), [&] { return "opening WAL for reading: " + path.string(); }));
  if (start > scan.file_len) return scan;
  if (start > 0 && ::lseek(file.fd(), static_cast<off_t>(start), SEEK_SET) < 0) {
    return fail(Error::from_errno(errno).context("opening WAL for reading: " + path.string()));
  }
  BufferedReader reader(file);
  std::vector<uint8_t> payload;
  uint8_t header_bytes[kFrameHeaderSize];
  uint64_t pos = start;
  while (pos + kFrameHeaderSize <= scan.file_len) {
    if (!TRY(reader.read_exact(header_bytes, kFrameHeaderSize))) break;
    FrameHeader h = decode_frame_header(header_bytes);
    if (pos + kFrameHeaderSize + h.length > scan.file_len) break;
    payload.resize(h.length);
    if (!TRY(reader.read_exact(payload.data(), h.length))) break;
    if (tessary::base::crc32c(payload) != h.checksum) break;
    if (!visit(h.lsn, payload)) break;
    scan.last_frame = pos;
    scan.last_checksum = h.checksum;
    pos += kFrameHeaderSize + h.length;
    ++scan.frames;
    scan.last_lsn = h.lsn;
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
