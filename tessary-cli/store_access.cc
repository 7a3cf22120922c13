#include "tessary-cli/store_access.h"

#include <cerrno>
#include <system_error>

namespace tessary::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogFile = "ostrune.wal";
constexpr const char* kSnapshotFile = "ostrune.bin";
constexpr const char* kHyperedgeFile = "ostrune.hyperedges";

// A store directory holds a log, or a snapshot after a compaction.
ostrune::Status check_store_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (ec || !fs::exists(st)) return ostrune::fail(ostrune::Error::from_errno(ENOENT));
  if (!fs::is_directory(st)) return ostrune::fail(ostrune::Error::from_errno(ENOTDIR));
  if (!fs::exists(dir / kLogFile, ec) && !fs::exists(dir / kSnapshotFile, ec)) {
    return ostrune::fail("not a store directory (it holds neither " + std::string(kLogFile) +
                         " nor " + kSnapshotFile + ")");
  }
  return {};
}

}  // namespace

ostrune::Result<std::unique_ptr<store::TessaryStore>> open_store_for_writing(const std::string& dir,
                                                                             MustExist must_exist) {
  auto context = [&] { return "open " + dir; };
  if (must_exist == MustExist::Yes) TRY(with_context(check_store_dir(dir), context));
  return with_context(store::TessaryStore::open(dir), context);
}

ostrune::Result<std::unique_ptr<store::TessaryStore>> open_store_for_reading(const std::string& dir) {
  auto context = [&] { return "open " + dir; };
  TRY(with_context(check_store_dir(dir), context));
  return with_context(store::TessaryStore::open_read_only(dir), context);
}

StoreSizes store_sizes(const fs::path& dir) {
  StoreSizes sizes;
  std::error_code ec;
  auto size_of = [&](const fs::path& p) -> uint64_t {
    std::error_code e;
    const auto n = fs::file_size(p, e);
    return e ? 0 : static_cast<uint64_t>(n);
  };
  sizes.log = size_of(dir / kLogFile);
  sizes.snapshot = size_of(dir / kSnapshotFile) + size_of(dir / kHyperedgeFile);
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) sizes.total += size_of(it->path());
  }
  return sizes;
}

}  // namespace tessary::cli
