#pragma once
// File services of the store: an owned file descriptor, forcing data to stable storage,
// directory creation, whole-file reads, crash-safe replacement of a file and the advisory
// whole-file lock. Failures carry the OS error (errno text) as root cause; callers add the
// context naming the operation and path. Thread-compatible: a File is used by one thread.
//
// Symbolic links. A store directory may come from someone else, and a link planted in it in
// place of one of its files would have a writer cut, overwrite or copy a file of the user's
// own (or a dangling one create a file wherever it points). So nothing here follows a link at
// the last name of a path: opening a link fails with an error naming it (kind InvalidInput),
// temporary files are made afresh beside their final name (a stale one, link or not, removed
// first, then created exclusively), and renames and hard links replace or copy a link itself,
// never its target. A link higher up (a store directory that is a link to elsewhere, as a user
// may set up) is followed as usual. The few files a user names directly (a bibliography, a
// model) are opened with Links::Followed.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tessary-base/error.h"

namespace tessary::base::fs {

// An open file descriptor, closed when dropped. Move-only.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release();
  // Closes now; a close error is reported (and the descriptor is gone either way).
  Status close();

  // Opens with open(2) flags and creation mode, never through a symbolic link (O_NOFOLLOW);
  // EINTR is retried. A link at `path` fails with "<path> is a symbolic link, which is not
  // followed" (kind InvalidInput).
  static Result<File> open(const std::filesystem::path& path, int flags, mode_t mode = 0666);
  // The same, following a link: for files and directories the user names.
  static Result<File> open_following(const std::filesystem::path& path, int flags);

  // Writes all bytes (retrying short writes and EINTR).
  Status write_all(const void* data, size_t size);
  // Reads up to `size` bytes at the current position; returns the count (0 at the end).
  Result<size_t> read_some(void* data, size_t size);
  // Up to `size` bytes from `offset` on, fewer only at the end of the file; the file
  // position is left alone, so several threads may read one file this way.
  Result<size_t> read_at(void* data, size_t size, uint64_t offset) const;
  Result<uint64_t> size() const;
  Status truncate(uint64_t length);
  // Forces the file's data and metadata to the storage device: F_FULLFSYNC on macOS (with a
  // plain fsync when the file system does not support it), fsync elsewhere; EINTR retried.
  Status sync();

 private:
  int fd_ = -1;
};

// Creates the directory and every missing parent (0777 before the umask). Existing
// directories are fine; a non-directory in the way is an error.
Status create_dirs(const std::filesystem::path& dir);

// True when something is at the path, a symbolic link included (dangling or not).
bool exists(const std::filesystem::path& path);

// An error naming `path` when it is a symbolic link (as File::open gives); fine otherwise,
// also when nothing is there. For a directory of a store, whose files open below it.
Status refuse_link(const std::filesystem::path& path);

// Whether read_file() follows a symbolic link at the path.
enum class Links { Refused, Followed };

// Reads the whole file into memory.
Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path,
                                       Links links = Links::Refused);

// Creates `tmp` for writing, empty: whatever was at that name (a file a killed writer left, a
// symbolic link) is removed first, and the new file is created exclusively (O_EXCL), so the
// bytes written go to a new file in that directory and nowhere else.
Result<File> create_temporary(const std::filesystem::path& tmp);

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old or the new
// content: writes "<path>.tmp", forces it, renames it over `path`, forces the directory.
Status write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Copies the bytes of `from` from `offset` to its end into a new file `to`, as
// write_file_atomic does (through "<to>.tmp", forced, renamed, directory forced). Fails with
// EEXIST when something is at `to` already.
Status copy_tail_atomic(const std::filesystem::path& from, uint64_t offset,
                        const std::filesystem::path& to);

// Makes `to` a second name (hard link) of the file at `from`, replacing whatever `to` named,
// through "<to>.tmp" and a rename. A link at `from` is linked as the link it is. The directory
// is not forced.
Status link_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Forces a directory's entries (after a rename or create) to stable storage. The directory
// may be reached through a link.
Status sync_dir(const std::filesystem::path& dir);

// Identity of a file's current version: a rename over the path gives a new identity.
struct FileIdentity {
  bool present = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const std::filesystem::path& path);
FileIdentity identity_of(const File& file);

// Outcome of a non-blocking exclusive flock on the whole file.
enum class LockOutcome { Acquired, HeldElsewhere };
// Takes an exclusive advisory lock without waiting. The lock lasts until the descriptor is
// closed (or the process ends). Another descriptor, even in this process, is refused.
Result<LockOutcome> try_lock_exclusive(const File& file);

}  // namespace tessary::base::fs
