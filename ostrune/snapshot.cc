#include "ostrune/snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ostrune/base_names.h"
#include "ostrune/runtime_profile.h"
#include "tessary-base/crc32c.h"
#include "tessary-base/fs.h"

namespace ostrune {
namespace {

constexpr std::string_view kSumsHeader = "ostrune-sums 1\n";

std::filesystem::path tmp_of(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

// Writes and forces `bytes` under `path`'s temporary name, leaving the rename to the caller.
Status write_forced(const std::filesystem::path& tmp, std::span<const uint8_t> bytes) {
  Status written = [&]() -> Status {
    fs::File f = TRY(fs::create_temporary(tmp));
    TRY(f.write_all(bytes.data(), bytes.size()));
    TRY(f.sync());
    return f.close();
  }();
  if (!written) ::unlink(tmp.c_str());
  return written;
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

FileSum sum_of(std::string name, std::span<const uint8_t> bytes,
               std::optional<uint64_t> checkpoint_lsn = std::nullopt) {
  return FileSum{std::move(name), bytes.size(), tessary::base::crc32c(bytes), checkpoint_lsn,
                 head_crc_of(bytes)};
}

// The checkpoint LSN stored at the end of a db file's record, when the file decodes.
std::optional<uint64_t> checkpoint_of(std::span<const uint8_t> bytes) {
  auto decoded = try_decode_record<DbSnapshot>(bytes);
  if (!decoded) return std::nullopt;
  return decoded->value.checkpoint_lsn;
}

// A file's bytes, held without clearing the memory first.
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  std::span<const uint8_t> span() const { return {data.get(), size}; }
};

// Reads a large file in pieces side by side on the worker pool, so that copying the bytes and
// touching the new pages for the first time is spread over the threads. A file that changes
// length meanwhile is read again from start to end on this thread.
Result<FileBytes> read_in_pieces(const std::filesystem::path& path) {
  constexpr size_t kPiece = size_t{4} << 20;
  fs::File file = TRY(fs::File::open(path, O_RDONLY));
  const uint64_t size = TRY(file.size());
  FileBytes out;
  if (size >= 2 * kPiece && runtime_profile().worker_threads >= 2) {
    out.data.reset(new uint8_t[size]);
    out.size = static_cast<size_t>(size);
    const size_t pieces = (out.size + kPiece - 1) / kPiece;
    std::atomic<bool> short_read{false};
    std::optional<Error> error;
    std::mutex error_mutex;
    tbb::parallel_for(size_t{0}, pieces, [&](size_t i) {
      const size_t at = i * kPiece;
      const size_t n = std::min(kPiece, out.size - at);
      auto got = file.read_at(out.data.get() + at, n, at);
      if (!got) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::move(got.error());
      } else if (*got != n) {
        short_read.store(true);
      }
    });
    if (error) return fail(std::move(*error));
    uint8_t beyond = 0;
    if (!short_read.load() && TRY(file.read_at(&beyond, 1, size)) == 0) return out;
  }
  std::vector<uint8_t> bytes = TRY(fs::read_file(path));
  out.data.reset(new uint8_t[bytes.size()]);
  out.size = bytes.size();
  if (!bytes.empty()) std::memcpy(out.data.get(), bytes.data(), bytes.size());
  return out;
}

// A snapshot file mapped for reading, whose pages are let go once read: the page cache keeps
// them, but they stop counting towards this process's memory, so that opening a store holds
// the graph being built and a few pieces of the file rather than the graph and the whole
// file. Reading a page that was let go maps it again from the file. The file is never
// written in place (checkpoints write a new one and rename it over), so the mapping's bytes
// are the file's. Nothing when the file cannot be mapped (an empty one, say): then it is read.
class MappedFile {
 public:
  static std::optional<MappedFile> map(const std::filesystem::path& path) {
    auto file = fs::File::open(path, O_RDONLY);
    if (!file) return std::nullopt;
    auto size = file->size();
    if (!size || *size == 0 || *size > SIZE_MAX) return std::nullopt;
    void* at = ::mmap(nullptr, static_cast<size_t>(*size), PROT_READ, MAP_PRIVATE, file->fd(), 0);
    if (at == MAP_FAILED) return std::nullopt;
    return MappedFile(static_cast<const uint8_t*>(at), static_cast<size_t>(*size));
  }
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(other.size_),
        released_(other.released_) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  }

  std::span<const uint8_t> span() const { return {data_, size_}; }
  // Lets go of the whole pages before `end` not let go yet. Calls must come in file order.
  void release_before(const uint8_t* end) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t upto = static_cast<size_t>(end - data_) / page * page;
    if (upto <= released_) return;
    ::madvise(const_cast<uint8_t*>(data_) + released_, upto - released_, MADV_DONTNEED);
    released_ = upto;
  }
  // The CRC-32C of the whole file, read in pieces that are let go after, so that the check
  // does not bring all of it in at once; the pages read later are let go again from the start.
  uint32_t crc() {
    constexpr size_t kPiece = size_t{4} << 20;
    uint32_t crc = 0;
    for (size_t at = 0; at < size_; at += kPiece) {
      const size_t n = std::min(kPiece, size_ - at);
      crc = tessary::base::crc32c_extend(crc, data_ + at, n);
      release_before(data_ + at + n);
    }
    released_ = 0;
    return crc;
  }

 private:
  MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
  size_t released_ = 0;  // bytes from the start whose pages were let go
};

Status check_version(uint32_t version) {
  if (version == kSnapshotVersion) return {};
  return fail("db version mismatch: expected " + std::to_string(kSnapshotVersion) + ", got " +
                  std::to_string(version),
              ErrorKind::Corruption);
}

}  // namespace

std::string format_sums(const std::vector<FileSum>& sums) {
  std::string text(kSumsHeader);
  for (const FileSum& sum : sums) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08" PRIx32, sum.crc);
    text += sum.name + " " + std::to_string(sum.length) + " " + crc;
    if (sum.checkpoint_lsn || sum.head_crc) {
      text += " " + (sum.checkpoint_lsn ? std::to_string(*sum.checkpoint_lsn) : std::string("-"));
    }
    if (sum.head_crc) {
      std::snprintf(crc, sizeof crc, "%08" PRIx32, *sum.head_crc);
      text += std::string(" ") + crc;
    }
    text += "\n";
  }
  char end[24];
  std::snprintf(
      end, sizeof end, "end %08" PRIx32 "\n",
      tessary::base::crc32c(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  return text + end;
}

std::optional<std::vector<FileSum>> parse_sums(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text.starts_with(kSumsHeader) || !text.ends_with("\n")) return std::nullopt;
  size_t end_at = text.rfind("end ");
  if (end_at == std::string_view::npos || (end_at > 0 && text[end_at - 1] != '\n')) {
    return std::nullopt;
  }
  uint32_t stored = 0;
  if (std::sscanf(std::string(text.substr(end_at)).c_str(), "end %8" SCNx32, &stored) != 1 ||
      stored != tessary::base::crc32c(bytes.first(end_at))) {
    return std::nullopt;
  }
  std::vector<FileSum> sums;
  std::string_view body = text.substr(kSumsHeader.size(), end_at - kSumsHeader.size());
  while (!body.empty()) {
    size_t nl = body.find('\n');
    std::string line(body.substr(0, nl));
    body.remove_prefix(nl + 1);
    char name[256];
    uint64_t length = 0;
    uint32_t crc = 0;
    char lsn_text[32] = "";
    uint32_t head = 0;
    int got = std::sscanf(line.c_str(), "%255s %" SCNu64 " %8" SCNx32 " %31s %8" SCNx32, name,
                          &length, &crc, lsn_text, &head);
    if (got < 3) return std::nullopt;
    FileSum sum{name, length, crc, std::nullopt, std::nullopt};
    if (got >= 4 && std::string_view(lsn_text) != "-") {
      uint64_t lsn = 0;
      if (std::sscanf(lsn_text, "%" SCNu64, &lsn) != 1) return std::nullopt;
      sum.checkpoint_lsn = lsn;
    }
    if (got == 5) sum.head_crc = head;
    sums.push_back(std::move(sum));
  }
  return sums;
}

namespace {

// check_sum() over a file of `size` bytes whose CRC-32C `crc_of` computes when it is needed.
template <class CrcOf>
SumCheck check_sum_with(const std::vector<FileSum>& sums, std::string_view name, uint64_t size,
                        uint32_t head_crc, std::optional<uint64_t> checkpoint_lsn, CrcOf&& crc_of) {
  SumCheck result = SumCheck::Unlisted;
  for (const FileSum& sum : sums) {
    if (sum.name != name) continue;
    if (result == SumCheck::Unlisted) result = SumCheck::Stale;
    if (sum.length != size) continue;
    if (sum.crc == crc_of()) return SumCheck::Matches;
    const bool same_head = !sum.head_crc || *sum.head_crc == head_crc;
    const bool same_lsn =
        !sum.checkpoint_lsn || !checkpoint_lsn || *sum.checkpoint_lsn == *checkpoint_lsn;
    if (same_head && same_lsn) result = SumCheck::Differs;
  }
  return result;
}

// crc_of() computed once, when first asked for.
template <class CrcOf>
auto once(CrcOf crc_of) {
  return [crc_of, crc = std::optional<uint32_t>()]() mutable {
    if (!crc) crc = crc_of();
    return *crc;
  };
}

}  // namespace

uint32_t head_crc_of(std::span<const uint8_t> bytes) {
  return tessary::base::crc32c(bytes.first(std::min(bytes.size(), kSumHeadBytes)));
}

SumCheck check_sum(const std::vector<FileSum>& sums, std::string_view name,
                   std::span<const uint8_t> bytes, std::optional<uint64_t> checkpoint_lsn) {
  return check_sum_with(sums, name, bytes.size(), head_crc_of(bytes), checkpoint_lsn,
                        once([&] { return tessary::base::crc32c(bytes); }));
}

std::optional<std::string> SumsFile::unverified(SumCheck check) const {
  switch (state) {
    case State::Missing:
      return std::string("there is no ostrune.sums");
    case State::Unreadable:
      return std::string("ostrune.sums does not pass its own check");
    case State::Read:
      break;
  }
  switch (check) {
    case SumCheck::Unlisted:
      return std::string("ostrune.sums does not list it");
    case SumCheck::Stale:
      return std::string(
          "ostrune.sums describes another file of that name (one put in place by a writer "
          "that keeps no sums)");
    case SumCheck::Matches:
    case SumCheck::Differs:
      break;
  }
  return std::nullopt;
}

std::optional<FileSum> SumsFile::log_reach() const {
  std::optional<FileSum> reach;
  for (const FileSum& line : lines) {
    if (line.name != "ostrune.wal" || !line.checkpoint_lsn) continue;
    if (!reach || *line.checkpoint_lsn > *reach->checkpoint_lsn) reach = line;
  }
  return reach;
}

std::filesystem::path previous_of(const std::filesystem::path& path) {
  std::filesystem::path prev = path;
  prev += ".prev";
  return prev;
}

std::vector<FileSum> Storage::load_sums() const {
  auto bytes = fs::read_file(sums_path());
  if (!bytes) return {};
  return parse_sums(*bytes).value_or(std::vector<FileSum>());
}

SumsFile Storage::read_sums() const {
  SumsFile out;
  auto bytes = fs::read_file(sums_path());
  if (!bytes) {
    out.state = fs::exists(sums_path()) ? SumsFile::State::Unreadable : SumsFile::State::Missing;
    return out;
  }
  auto parsed = parse_sums(*bytes);
  out.state = parsed ? SumsFile::State::Read : SumsFile::State::Unreadable;
  if (parsed) out.lines = std::move(*parsed);
  return out;
}

std::optional<std::string> Storage::quick_check() const {
  const SumsFile sums = read_sums();
  std::error_code ec;
  for (const auto& path : {snapshot_path(), hyperedges_path()}) {
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) continue;  // no such file
    const std::string name = path.filename().string();
    const bool listed = std::any_of(sums.lines.begin(), sums.lines.end(), [&](const FileSum& l) {
      return l.name == name && l.length == size;
    });
    if (!listed) return name + " is not verified by ostrune.sums";
  }
  if (std::optional<FileSum> reach = sums.log_reach()) {
    const uint64_t size = std::filesystem::file_size(wal_path(), ec);
    if (ec || size < reach->length) return std::string("the log is shorter than it was written");
  }
  return std::nullopt;
}

Status Storage::record_log_reach(uint64_t length, uint32_t last_checksum, uint64_t last_lsn) const {
  SumsFile sums = read_sums();
  std::vector<FileSum> lines;
  for (FileSum& line : sums.lines) {
    if (line.name != "ostrune.wal") lines.push_back(std::move(line));
  }
  lines.push_back(FileSum{"ostrune.wal", length, last_checksum, last_lsn, std::nullopt});
  const std::string text = format_sums(lines);
  return with_context(
      fs::write_file_atomic(sums_path(),
                            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
      [&] { return "writing sums file: " + sums_path().string(); });
}

Result<Storage> Storage::open(const std::filesystem::path& dir) {
  TRY(with_context(fs::create_dirs(dir), [&] { return "creating db dir: " + dir.string(); }));
  return Storage(dir);
}

Result<std::optional<DbSnapshot>> Storage::load() const {
  const auto path = snapshot_path();
  if (!fs::exists(path)) return std::optional<DbSnapshot>();
  std::vector<uint8_t> bytes =
      TRY(with_context(fs::read_file(path), [&] { return "reading db file: " + path.string(); }));
  auto decoded = decode_record<DbSnapshot>(bytes);
  const std::optional<uint64_t> lsn =
      decoded ? std::optional(decoded->value.checkpoint_lsn) : std::nullopt;
  if (check_sum(load_sums(), path.filename().string(), bytes, lsn) == SumCheck::Differs) {
    return fail("db file is damaged: " + path.string() + " does not match its checksum in " +
                    sums_path().string(),
                ErrorKind::Corruption);
  }
  if (!decoded) return fail(std::move(decoded.error()).context("deserializing db snapshot"));
  TRY(check_version(decoded->value.version));
  return std::optional<DbSnapshot>(std::move(decoded->value));
}

Result<std::optional<LoadedDb>> Storage::load_db() const {
  const auto path = snapshot_path();
  if (!fs::exists(path)) return std::optional<LoadedDb>();
  std::optional<MappedFile> mapped = MappedFile::map(path);
  FileBytes file;
  if (!mapped) {
    file = TRY(
        with_context(read_in_pieces(path), [&] { return "reading db file: " + path.string(); }));
  }
  const std::span<const uint8_t> bytes = mapped ? mapped->span() : file.span();
  const SumsFile sums = read_sums();
  const uint32_t head = head_crc_of(bytes);
  auto crc = once([&] { return mapped ? mapped->crc() : tessary::base::crc32c(bytes); });
  // Sums that describe this very file are checked before anything is decoded from it.
  if (check_sum_with(sums.lines, path.filename().string(), bytes.size(), head, std::nullopt, crc) ==
      SumCheck::Differs) {
    // Unless they name another checkpoint: then they describe another file after all.
    auto decoded = try_decode_record<DbSnapshot>(bytes);
    const std::optional<uint64_t> lsn =
        decoded ? std::optional(decoded->value.checkpoint_lsn) : std::nullopt;
    if (check_sum_with(sums.lines, path.filename().string(), bytes.size(), head, lsn, crc) ==
        SumCheck::Differs) {
      return fail("db file is damaged: " + path.string() + " does not match its checksum in " +
                      sums_path().string(),
                  ErrorKind::Corruption);
    }
  }
  // The fields of DbSnapshot in their order, the graph decoded into its tables; the pages of
  // a mapped file are let go as the tables' records are decoded.
  Decoder d(bytes);
  uint32_t version = 0;
  LoadedDb loaded{std::make_unique<Graph>(), HnswSnapshot{}, 0, std::nullopt};
  auto done_with = [&](const uint8_t* end) {
    if (mapped) mapped->release_before(end);
  };
  if (!decode_from(d, version) || !Codec<Graph>::decode(d, *loaded.graph, done_with) ||
      !decode_from(d, loaded.hnsw) || !decode_from(d, loaded.checkpoint_lsn)) {
    return fail(d.error().to_error().context("deserializing db snapshot"));
  }
  TRY(check_version(version));
  loaded.unverified = sums.unverified(check_sum_with(
      sums.lines, path.filename().string(), bytes.size(), head, loaded.checkpoint_lsn, crc));
  return std::optional<LoadedDb>(std::move(loaded));
}

Result<HyperEdgeMap> Storage::load_hyperedges(std::optional<std::string>* unverified) const {
  const auto path = hyperedges_path();
  if (!fs::exists(path)) return HyperEdgeMap();
  std::vector<uint8_t> bytes = TRY(with_context(
      fs::read_file(path), [&] { return "reading hyperedges file: " + path.string(); }));
  const SumsFile sums = read_sums();
  const SumCheck sum = check_sum(sums.lines, path.filename().string(), bytes);
  if (sum == SumCheck::Differs) {
    return fail("hyperedges file is damaged: " + path.string() +
                    " does not match its checksum in " + sums_path().string(),
                ErrorKind::Corruption);
  }
  auto decoded = TRY(with_context(decode_record<HyperEdgeMap>(bytes),
                                  [] { return std::string("deserializing hyperedges sidecar"); }));
  if (unverified) *unverified = sums.unverified(sum);
  return std::move(decoded.value);
}

Status Storage::save_generation(const Graph& graph, const HnswSnapshot& hnsw,
                                const HyperEdgeMap* hyperedges, uint64_t checkpoint_lsn) const {
  const std::filesystem::path db = snapshot_path();
  const std::filesystem::path side = hyperedges_path();
  const std::filesystem::path sums = sums_path();
  Encoder e;
  encode_into(e, kSnapshotVersion);
  encode_into(e, graph);
  encode_into(e, hnsw);
  encode_into(e, checkpoint_lsn);
  std::vector<uint8_t> side_bytes;
  if (hyperedges) side_bytes = encode_record(*hyperedges);

  auto remove_temporaries = [&] {
    for (const auto& p : {tmp_of(db), tmp_of(side), tmp_of(sums)}) ::unlink(p.c_str());
  };
  Status done = [&]() -> Status {
    TRY(with_context(write_forced(tmp_of(db), e.bytes()),
                     [&] { return "writing db file: " + db.string(); }));
    if (hyperedges) {
      TRY(with_context(write_forced(tmp_of(side), side_bytes),
                       [&] { return "writing hyperedges file: " + side.string(); }));
    }
    // The sums of the files being replaced: as listed, or read from them when unlisted (a
    // store written before sums were kept).
    const std::vector<FileSum> old_sums = load_sums();
    std::vector<FileSum> current;
    for (const auto& path : {db, side}) {
      const std::string name = path.filename().string();
      bool listed = false;
      for (const FileSum& sum : old_sums) {
        if (sum.name == name) {
          current.push_back(sum);
          listed = true;
        }
      }
      if (!listed && fs::exists(path)) {
        if (auto bytes = fs::read_file(path)) {
          std::optional<uint64_t> lsn = path == db ? checkpoint_of(*bytes) : std::nullopt;
          current.push_back(sum_of(name, *bytes, lsn));
        }
      }
    }
    std::vector<FileSum> next = {sum_of(db.filename().string(), e.bytes(), checkpoint_lsn)};
    if (hyperedges) next.push_back(sum_of(side.filename().string(), side_bytes));
    std::vector<FileSum> kept = current;  // under their ".prev" names
    for (FileSum& sum : kept) sum.name += ".prev";

    // Until the renames are done, either generation may be in place: list both.
    std::vector<FileSum> meanwhile = old_sums;
    meanwhile.insert(meanwhile.end(), current.begin(), current.end());
    meanwhile.insert(meanwhile.end(), kept.begin(), kept.end());
    meanwhile.insert(meanwhile.end(), next.begin(), next.end());
    auto write_sums = [&](const std::vector<FileSum>& lines) {
      std::string text = format_sums(lines);
      return with_context(
          fs::write_file_atomic(
              sums, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
          [&] { return "writing sums file: " + sums.string(); });
    };
    TRY(write_sums(meanwhile));

    for (const auto& path : {db, side}) {
      if (!fs::exists(path)) continue;
      TRY(with_context(fs::link_replacing(path, previous_of(path)),
                       [&] { return "keeping the previous snapshot: " + path.string(); }));
    }
    // The sidecar goes first: beside the old db file and the full log a newer sidecar
    // replays to the same state, while a new db file beside an old sidecar would lose the
    // hyperedges made since the old one.
    if (hyperedges) {
      TRY(with_context(rename_file(tmp_of(side), side),
                       [&] { return "writing hyperedges file: " + side.string(); }));
    }
    TRY(with_context(rename_file(tmp_of(db), db),
                     [&] { return "writing db file: " + db.string(); }));
    TRY(with_context(fs::sync_dir(dir_), [&] { return "writing db file: " + db.string(); }));

    std::vector<FileSum> final_sums = next;
    final_sums.insert(final_sums.end(), kept.begin(), kept.end());
    return write_sums(final_sums);
  }();
  if (!done) remove_temporaries();
  return done;
}

Status Storage::drop_previous_generation() const {
  // The log first: a previous log without the snapshot it followed reads as one that lost
  // the records before it, while a previous snapshot without its log holds what it holds.
  bool removed = false;
  for (const auto& path :
       {previous_of(wal_path()), previous_of(hyperedges_path()), previous_of(snapshot_path())}) {
    if (::unlink(path.c_str()) == 0) {
      removed = true;
    } else if (errno != ENOENT) {
      return fail(
          Error::from_errno(errno).context("removing the previous generation: " + path.string()));
    }
  }
  if (removed) {
    TRY(with_context(fs::sync_dir(dir_),
                     [&] { return "removing the previous generation: " + dir_.string(); }));
  }
  // The sums of the files just removed go last: a sums line for a missing file is ignored,
  // while a file its sums no longer list would read as unverified.
  const SumsFile sums = read_sums();
  if (sums.state != SumsFile::State::Read) return {};
  std::vector<FileSum> kept;
  for (const FileSum& sum : sums.lines) {
    if (!sum.name.ends_with(".prev")) kept.push_back(sum);
  }
  if (kept.size() == sums.lines.size()) return {};
  const std::string text = format_sums(kept);
  return with_context(
      fs::write_file_atomic(sums_path(),
                            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
      [&] { return "writing sums file: " + sums_path().string(); });
}

}  // namespace ostrune
