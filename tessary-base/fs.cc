#include "tessary-base/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::base::fs {
namespace {

std::unexpected<Error> os_error(int err = errno) {
  return std::unexpected(Error::from_errno(err));
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Status File::close() {
  if (fd_ < 0) return {};
  int fd = release();
  // close() must not be retried on EINTR: the descriptor is already released on Linux and
  // macOS, and retrying could close a descriptor another thread has just opened.
  if (::close(fd) != 0 && errno != EINTR) return os_error();
  return {};
}

namespace {

bool is_link(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Error link_refused(const std::filesystem::path& path) {
  return Error(path.string() + " is a symbolic link, which is not followed",
               ErrorKind::InvalidInput);
}

Result<File> open_flags(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return File(fd);
    if (errno == EINTR) continue;
    // O_NOFOLLOW reports a link as ELOOP, which may also mean a loop further up the path.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0 && is_link(path)) {
      return fail(link_refused(path));
    }
    return os_error();
  }
}

}  // namespace

Result<File> File::open(const std::filesystem::path& path, int flags, mode_t mode) {
  return open_flags(path, flags | O_NOFOLLOW, mode);
}

Result<File> File::open_following(const std::filesystem::path& path, int flags) {
  return open_flags(path, flags, 0);
}

Status refuse_link(const std::filesystem::path& path) {
  if (is_link(path)) return fail(link_refused(path));
  return {};
}

Result<File> create_temporary(const std::filesystem::path& tmp) {
  // A stale file or link goes; a directory in the way stays, and the create below fails.
  ::unlink(tmp.c_str());
  return File::open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

Status File::write_all(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<size_t> File::read_some(void* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error();
  }
}

Result<size_t> File::read_at(void* data, size_t size, uint64_t offset) const {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, static_cast<uint8_t*>(data) + done, size - done,
                        static_cast<off_t>(offset + done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<uint64_t> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return os_error();
  return static_cast<uint64_t>(st.st_size);
}

Status File::truncate(uint64_t length) {
  for (;;) {
    if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return {};
    if (errno != EINTR) return os_error();
  }
}

Status File::sync() {
  for (;;) {
#if defined(__APPLE__)
    if (::fcntl(fd_, F_FULLFSYNC) == 0) return {};
    if (errno == EINTR) continue;
    // Some file systems (network, FAT) refuse the full flush; fsync is the best they offer.
    if (errno != ENOTSUP && errno != EINVAL) return os_error();
    if (::fsync(fd_) == 0) return {};
#else
    if (::fsync(fd_) == 0) return {};
#endif
    if (errno != EINTR) return os_error();
  }
}

Status create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  return {};
}

bool exists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path, Links links) {
  File file = TRY(links == Links::Followed ? File::open_following(path, O_RDONLY)
                                           : File::open(path, O_RDONLY));
  uint64_t size = TRY(file.size());
  std::vector<uint8_t> bytes(size);
  size_t filled = 0;
  while (filled < bytes.size()) {
    size_t n = TRY(file.read_some(bytes.data() + filled, bytes.size() - filled));
    if (n == 0) break;
    filled += n;
  }
  bytes.resize(filled);
  // The file may have grown since its size was taken: read on until its end. A small buffer
  // first, so that a file read whole does not move its bytes to a larger allocation.
  uint8_t more[16384];
  for (;;) {
    size_t n = TRY(file.read_some(more, sizeof more));
    if (n == 0) break;
    bytes.insert(bytes.end(), more, more + n);
  }
  return bytes;
}

Status sync_dir(const std::filesystem::path& dir) {
  File d = TRY(File::open_following(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY));
  TRY(d.sync());
  return d.close();
}

Status write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  Status written = [&]() -> Status {
    File f = TRY(create_temporary(tmp));
    TRY(f.write_all(bytes.data(), bytes.size()));
    TRY(f.sync());
    return f.close();
  }();
  if (!written) {
    // A partial temporary file (say, on a full disk) would only take more space.
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  return sync_dir(path.parent_path());
}

Status copy_tail_atomic(const std::filesystem::path& from, uint64_t offset,
                        const std::filesystem::path& to) {
  if (fs::exists(to)) return os_error(EEXIST);
  std::filesystem::path tmp = to;
  tmp += ".tmp";
  Status written = [&]() -> Status {
    File src = TRY(File::open(from, O_RDONLY));
    if (::lseek(src.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return os_error();
    File dst = TRY(create_temporary(tmp));
    std::vector<uint8_t> buffer(size_t{1} << 20);
    for (;;) {
      size_t n = TRY(src.read_some(buffer.data(), buffer.size()));
      if (n == 0) break;
      TRY(dst.write_all(buffer.data(), n));
    }
    TRY(dst.sync());
    return dst.close();
  }();
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  // link() rather than rename(): it refuses to replace a file that appeared meanwhile.
  if (::link(tmp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  ::unlink(tmp.c_str());
  return sync_dir(to.parent_path());
}

Status link_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::path tmp = to;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  // No AT_SYMLINK_FOLLOW: a link at `from` gets a second name, its target is left alone.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, tmp.c_str(), 0) != 0) return os_error();
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  // When `to` already named the same file, rename() leaves both names in place.
  ::unlink(tmp.c_str());
  return {};
}

FileIdentity identity_of(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

FileIdentity identity_of(const File& file) {
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return {};
  return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Result<LockOutcome> try_lock_exclusive(const File& file) {
  for (;;) {
    if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) return LockOutcome::Acquired;
    if (errno == EWOULDBLOCK) return LockOutcome::HeldElsewhere;
    if (errno != EINTR) return os_error();
  }
}

}  // namespace tessary::base::fs
