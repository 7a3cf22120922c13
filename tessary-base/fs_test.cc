/*
 * Runs the file layer on real files, with a fresh temporary directory for each test. Expected
 * failures are compared with Error::from_errno of a given code, so they follow the system's own
 * text. Atomic replacement is tried both to completion and cut off partway; the second case runs
 * in a forked child that reports through its exit code.
 */
#include "tessary-base/fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tessary-base/file_testing.h"

namespace tessary::base::fs {
namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

TEST(FsTest, CreateDirs) {
  TempDir dir;
  auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(create_dirs(deep)) << "an existing directory is fine";

  write_bytes(dir / "plain", {1, 2});
  auto blocked = create_dirs(dir / "plain" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), Error::from_errno(ENOTDIR).message());
}

TEST(FsTest, ReadFile) {
  TempDir dir;
  std::vector<uint8_t> big(200000);
  // Since 7 is odd, the byte pattern repeats only every 256 bytes, so a chunk misplaced by less
  // than that shows up.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    const char* name;
    std::vector<uint8_t> content;
  } cases[] = {{"empty", {}}, {"small", {1, 2, 3}}, {"larger than a read", big}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / "f", c.content);
    auto got = read_file(dir / "f");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.content);
  }
  auto missing = read_file(dir / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::from_errno(ENOENT));
}

TEST(FsTest, WriteFileAtomicReplacesAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir / "ostrune.bin";
  ASSERT_TRUE(write_file_atomic(target, std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(read_bytes(target), (std::vector<uint8_t>{1, 2, 3}));
  // The temporary file exists beside the old one until the rename, so the two cannot share an
  // inode number and the identities must differ.
  auto before = identity_of(target);
  ASSERT_TRUE(write_file_atomic(target, std::vector<uint8_t>{9}));
  EXPECT_EQ(read_bytes(target), std::vector<uint8_t>{9});
  EXPECT_NE(identity_of(target), before) << "replaced by rename, not rewritten in place";
  EXPECT_FALSE(std::filesystem::exists(dir / "ostrune.bin.tmp"));

  // Creating the temporary file already fails here, and the cleanup after it must not disturb the
  // ENOENT that is returned.
  auto bad = write_file_atomic(dir / "missing" / "x", std::vector<uint8_t>{1});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), Error::from_errno(ENOENT));
}

// A write that runs out of room (here a file size limit, as a full disk would) fails with the
// system's error, keeps the old file and removes its partial temporary file. In a child
// process, since the limit applies to the whole process.
TEST(FsTest, WriteFileAtomicThatCannotFinishRemovesItsTemporary) {
  TempDir dir;
  auto target = dir / "ostrune.bin";
  ASSERT_TRUE(write_file_atomic(target, std::vector<uint8_t>{7}));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default, crossing the size limit kills the process with SIGXFSZ; once the signal is
    // ignored, write() fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    // _exit ends the child without running TempDir's destructor, which would delete the directory
    // the parent still inspects. Codes 10 to 12 tell which step went wrong.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    // 65536 bytes against a limit of 4096: a first write can come back short at 4096, and
    // write_all's next attempt then gets the error.
    auto written = write_file_atomic(target, std::vector<uint8_t>(64 * 1024, 1));
    if (written) _exit(11);
    if (written.error() != Error::from_errno(EFBIG)) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes(target), std::vector<uint8_t>{7});
  EXPECT_FALSE(std::filesystem::exists(dir / "ostrune.bin.tmp"));
}

TEST(FsTest, ExclusiveLockRefusesASecondDescriptor) {
  TempDir dir;
  auto first = File::open(dir / "LOCK", O_RDWR | O_CREAT);
  // flock ties a lock to the open file description, and each open() makes its own, so two
  // descriptors in one process can compete.
  auto second = File::open(dir / "LOCK", O_RDWR | O_CREAT);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(try_lock_exclusive(*first).value(), LockOutcome::Acquired);
  EXPECT_EQ(try_lock_exclusive(*second).value(), LockOutcome::HeldElsewhere);
  ASSERT_TRUE(first->close());
  EXPECT_EQ(try_lock_exclusive(*second).value(), LockOutcome::Acquired);
}

TEST(FsTest, FileBasics) {
  TempDir dir;
  auto f = File::open(dir / "f", O_RDWR | O_CREAT);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all("hello", 5));
  ASSERT_TRUE(f->sync());
  EXPECT_EQ(f->size().value(), 5u);
  ASSERT_TRUE(f->truncate(2));
  EXPECT_EQ(f->size().value(), 2u);
  // The move takes the descriptor through release(), which leaves -1 behind, so only one object
  // closes it.
  File moved = std::move(*f);
  EXPECT_FALSE(f->is_open());
  EXPECT_TRUE(moved.is_open());
  EXPECT_TRUE(moved.close());
  // The first close set the descriptor to -1, and close() returns success for that without a
  // system call.
  EXPECT_TRUE(moved.close()) << "closing twice is harmless";
  EXPECT_FALSE(identity_of(dir / "none").present);
}

}  // namespace
}  // namespace tessary::base::fs
