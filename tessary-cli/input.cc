/*
 * Reads a file or standard input through zlib into one buffer and hands out lines, or everything
 * that is left, from it. next_line() and read_all() both pull data with fill(), which drops the
 * bytes before pos_ and appends up to one chunk, so offsets into the buffer must be worked out
 * again after it. An instance owns its zlib handle, which in turn owns the descriptor; both are
 * closed when it is destroyed or assigned over.
 */
#include "tessary-cli/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tessary::cli {

namespace {

constexpr size_t kChunk = 1 << 18;

gzFile as_gz(void* p) {
  return static_cast<gzFile>(p);
}

}  // namespace

tessary::base::Result<InputFile> InputFile::open(std::string_view name) {
  const bool is_stdin = name == "-";
  std::string display = is_stdin ? "<stdin>" : std::string(name);
  // Standard input is duplicated because gzclose() closes the descriptor it was given, and
  // descriptor 0 must stay open for the process.
  int fd = is_stdin ? ::dup(STDIN_FILENO) : ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return tessary::base::fail(
        tessary::base::Error::from_errno(errno).context("opening " + display));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close() may overwrite errno, so the cause of the fstat() failure is kept first.
    const int err = errno;
    ::close(fd);
    return tessary::base::fail(tessary::base::Error::from_errno(err).context("opening " + display));
  }
  // Opening a directory read-only succeeds on POSIX, so it has to be caught here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    // The one line most people read must say what is wrong.
    return tessary::base::fail(
        tessary::base::Error::from_errno(EISDIR).context(display + " is a directory, not a file"));
  }
  std::optional<uint64_t> size;
  if (S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
  gzFile gz = ::gzdopen(fd, "rb");
  if (gz == nullptr) {
    ::close(fd);
    return tessary::base::fail(tessary::base::Error("out of memory").context("opening " + display));
  }
  ::gzbuffer(gz, kChunk);
  return InputFile(gz, std::move(display), size);
}

InputFile::InputFile(void* gz, std::string display_name, std::optional<uint64_t> size)
    : gz_(gz), display_name_(std::move(display_name)), size_(size) {}

InputFile::InputFile(InputFile&& other) noexcept
    : gz_(std::exchange(other.gz_, nullptr)),
      display_name_(std::move(other.display_name_)),
      size_(other.size_),
      buffer_(std::move(other.buffer_)),
      pos_(other.pos_),
      eof_(other.eof_),
      lines_(other.lines_) {}

// Without the self-assignment check, gz_ would be closed and then stored again as a dangling
// handle.
InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (gz_ != nullptr) ::gzclose(as_gz(gz_));
    gz_ = std::exchange(other.gz_, nullptr);
    display_name_ = std::move(other.display_name_);
    size_ = other.size_;
    buffer_ = std::move(other.buffer_);
    pos_ = other.pos_;
    eof_ = other.eof_;
    lines_ = other.lines_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (gz_ != nullptr) ::gzclose(as_gz(gz_));
}

tessary::base::Error InputFile::read_error() const {
  int code = Z_OK;
  const char* text = ::gzerror(as_gz(gz_), &code);
  std::string message = text != nullptr && *text != '\0' ? text : "read failed";
  // zlib names a stream opened on a descriptor "<fd:3>" in front of its message; the file's
  // name comes with the context below.
  if (message.starts_with("<fd:")) {
    // "<fd:3>: unexpected end of file" becomes "unexpected end of file"; the 3 added is the length
    // of ">: ".
    if (size_t end = message.find(">: "); end != std::string::npos) message.erase(0, end + 3);
  }
  tessary::base::Error cause =
      code == Z_ERRNO ? tessary::base::Error::from_errno(errno) : tessary::base::Error(message);
  return std::move(cause).context("reading " + display_name_);
}

tessary::base::Result<bool> InputFile::fill() {
  if (eof_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  // Cleared so that the errno that read_error() uses for Z_ERRNO comes from this gzread().
  errno = 0;
  const int got = ::gzread(as_gz(gz_), buffer_.data() + old, kChunk);
  if (got < 0) {
    buffer_.resize(old);
    return tessary::base::fail(read_error());
  }
  buffer_.resize(old + static_cast<size_t>(got));
  if (got == 0) {
    // gzread reports a stream cut short only through gzerror once it returns 0.
    int code = Z_OK;
    ::gzerror(as_gz(gz_), &code);
    if (code != Z_OK) return tessary::base::fail(read_error());
    eof_ = true;
    return false;
  }
  return true;
}

tessary::base::Result<std::optional<std::string>> InputFile::next_line() {
  auto too_long = [&] {
    return tessary::base::fail(display_name_ + ":" + std::to_string(lines_ + 1) +
                               ": the line is longer than " + std::to_string(kMaxLineBytes >> 20) +
                               " MiB, the longest a line may be");
  };
  size_t scanned = pos_;
  for (;;) {
    const size_t nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      size_t end = nl;
      if (end > pos_ && buffer_[end - 1] == '\r') --end;
      if (end - pos_ > kMaxLineBytes) return too_long();
      std::string line = buffer_.substr(pos_, end - pos_);
      pos_ = nl + 1;
      ++lines_;
      return line;
    }
    // The unread bytes hold no line feed, and fill() moves them to offset 0, so their count is
    // where the search resumes. With pos_ 6 and 262144 bytes buffered, it goes on at 262138.
    scanned = buffer_.size() - pos_;
    // One byte over the limit is allowed here, as it may be a carriage return whose line feed has
    // not been read yet.
    if (scanned > kMaxLineBytes + 1) return too_long();
    const bool more = TRY(fill());
    // fill() moved the unread bytes to the front of the buffer.
    if (!more) {
      // Nothing is left over, so this is the end and not a last empty line; further calls come
      // here again.
      if (pos_ == buffer_.size()) return std::nullopt;
      size_t end = buffer_.size();
      if (end > pos_ && buffer_[end - 1] == '\r') --end;
      if (end - pos_ > kMaxLineBytes) return too_long();
      std::string line = buffer_.substr(pos_, end - pos_);
      pos_ = buffer_.size();
      ++lines_;
      return line;
    }
  }
}

tessary::base::Result<std::string> InputFile::read_all() {
  while (TRY(fill())) {
  }
  std::string rest = buffer_.substr(pos_);
  buffer_.clear();
  pos_ = 0;
  return rest;
}

// gzoffset() leaves out input that zlib has buffered but not used, and gives -1 where the
// descriptor cannot seek, such as a pipe, which is reported as 0.
uint64_t InputFile::consumed() const {
  const auto offset = ::gzoffset(as_gz(gz_));
  return offset < 0 ? 0 : static_cast<uint64_t>(offset);
}

}  // namespace tessary::cli
