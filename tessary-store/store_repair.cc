/*
 * The check and the salvage both leave the database files to the ostrune layer, then walk one
 * table of decoders for the files under "spaces". One helper turns a file and its decoder into a
 * report, which the check returns as it is and the salvage uses to choose between copying the file
 * and listing it as lost. Salvaging in place wraps that salvage in directory renames: build beside
 * the store, force to disk, swap. The order of those renames and syncs lets a later run tell how
 * far a stopped one got.
 */
#include "tessary-store/store_repair.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>

#include "ostrune/db.h"
#include "ostrune/record_codec.h"
#include "tessary-base/fs.h"
#include "tessary-store/spaces.h"

namespace tessary::store {
namespace {

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One kind of spaces file: its name and how to decode it into a count for a person.
struct SpacesFile {
  std::string name;
  std::function<std::expected<std::string, ostrune::DecodeError>(std::span<const uint8_t>)> read;
};

// T is given by the caller and Count is deduced from the lambda. Hiding the typed decode behind
// one std::function lets files of unrelated types share a vector, and only the count's text
// outlives the decoded value.
template <class T, class Count>
SpacesFile spaces_file(std::string name, Count count) {
  return SpacesFile{
      std::move(name),
      [count](std::span<const uint8_t> bytes) -> std::expected<std::string, ostrune::DecodeError> {
        auto decoded = ostrune::try_decode_record<T>(bytes);
        if (!decoded) return std::unexpected(decoded.error());
        return count(decoded->value);
      }};
}

// Reports and copies follow this order. A kind of file without an entry here is neither checked
// nor salvaged, and since rebuilt_by_salvage() skips the whole "spaces" folder, salvaging in place
// would leave it behind in the damaged store.
std::vector<SpacesFile> spaces_files() {
  std::vector<SpacesFile> files;
  for (core::IndexSpace space : MultiSpaceManager::kHnswSpaces) {
    files.push_back(spaces_file<SpaceSnapshot>(
        std::string(core::index_space_name(space)) + ".hnsw", [](const SpaceSnapshot& s) {
          return plural(s.str_to_id.size(), "id", "ids") + ", " +
                 plural(s.hnsw ? s.hnsw->vectors.size() : 0, "vector", "vectors");
        }));
  }
  files.push_back(spaces_file<PatchMaxSimStore>("doc_patch.bin", [](const PatchMaxSimStore& s) {
    // What a crafted file may pile up shows: the patches, and the widest of them.
    size_t count = 0;
    size_t widest = 0;
    for (const auto& [doc, patches] : s.entries) {
      count += patches.size();
      for (const std::vector<float>& patch : patches) widest = std::max(widest, patch.size());
    }
    const std::string documents = plural(s.entries.size(), "document", "documents");
    // Without patches there is no widest one to name. Two documents with 3 and 1 patches of 128
    // floats give "2 documents, 4 patches, the widest of 128 dimensions".
    if (count == 0) return documents;
    return documents + ", " + plural(count, "patch", "patches") + ", the widest of " +
           plural(widest, "dimension", "dimensions");
  }));
  files.push_back(
      spaces_file<AudioLandmarkStore>("audio_landmarks.bin", [](const AudioLandmarkStore& s) {
        return plural(s.postings.size(), "landmark", "landmarks");
      }));
  files.push_back(spaces_file<Struct3diStore>("struct_3di.bin", [](const Struct3diStore& s) {
    return plural(s.doc_len.size(), "structure", "structures");
  }));
  return files;
}

// Reads and decodes one spaces file; nothing when it is absent.
std::optional<ostrune::FileReport> check_spaces_file(const std::filesystem::path& dir,
                                                     const SpacesFile& file) {
  const std::filesystem::path path = dir / "spaces" / file.name;
  if (!tessary::base::fs::exists(path)) return std::nullopt;
  ostrune::FileReport r{"spaces/" + file.name};
  auto bytes = tessary::base::fs::read_file(path);
  if (!bytes) {
    r.problem = "cannot be read: " + bytes.error().message();
    return r;
  }
  // Set before decoding, so the report of a damaged file still has its length to set against the
  // offset where decoding stopped.
  r.length = bytes->size();
  auto counts = file.read(*bytes);
  if (counts) {
    r.counts = *counts;
  } else {
    r.damaged_at = counts.error().offset;
    r.problem = "does not decode: " + counts.error().message();
  }
  return r;
}

}  // namespace

tessary::base::Result<std::vector<ostrune::FileReport>> check_store(
    const std::filesystem::path& dir) {
  std::vector<ostrune::FileReport> reports = TRY(ostrune::check_database_files(dir));
  // A refused folder gets a single report of its own and nothing inside it is opened; the database
  // reports gathered so far are still returned.
  if (tessary::base::Status folder = tessary::base::fs::refuse_link(dir / "spaces"); !folder) {
    ostrune::FileReport r;
    r.name = "spaces";
    r.problem = "is not read: " + folder.error().message();
    reports.push_back(std::move(r));
    return reports;
  }
  for (const SpacesFile& file : spaces_files()) {
    if (auto r = check_spaces_file(dir, file)) reports.push_back(std::move(*r));
  }
  return reports;
}

tessary::base::Result<ostrune::SalvageReport> salvage_store(const std::filesystem::path& dir,
                                                            const std::filesystem::path& out) {
  // An error here ends the call before any spaces file is copied, whereas trouble with the spaces
  // folder or a file's contents only adds to the losses.
  ostrune::SalvageReport report = TRY(ostrune::salvage_database(dir, out));
  if (tessary::base::Status folder = tessary::base::fs::refuse_link(dir / "spaces"); !folder) {
    report.lost.push_back("spaces " + folder.error().message());
    return report;
  }
  for (const SpacesFile& file : spaces_files()) {
    std::optional<ostrune::FileReport> r = check_spaces_file(dir, file);
    if (!r) continue;
    // The loss reads like "spaces/doc_patch.bin does not decode: ...", and the loop goes on, so
    // one damaged file does not hold back the others.
    if (!r->sound()) {
      report.lost.push_back(r->name + " " + r->problem);
      continue;
    }
    const std::filesystem::path to = out / "spaces" / file.name;
    TRY(with_context(tessary::base::fs::create_dirs(to.parent_path()),
                     [&] { return "creating " + to.parent_path().string(); }));
    // Offset 0 makes the tail the whole file. Unlike a damaged source, a copy that fails ends the
    // salvage with an error.
    TRY(with_context(tessary::base::fs::copy_tail_atomic(dir / "spaces" / file.name, 0, to),
                     [&] { return "copying " + r->name + " to " + to.string(); }));
    report.sources.push_back(r->name);
  }
  return report;
}

namespace {

// += extends the last name where / would add a child: "/data/store" becomes
// "/data/store.salvaging", in the same parent directory.
std::filesystem::path sibling(const std::filesystem::path& dir, const std::string& suffix) {
  std::filesystem::path out = dir;
  out += suffix;
  return out;
}

tessary::base::Status rename_dir(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) {
    return tessary::base::fail(tessary::base::Error::from_errno(ec.value())
                                   .context("moving " + from.string() + " to " + to.string()));
  }
  return {};
}

// Files the salvage rebuilds, or that are derived from what it rebuilds.
bool rebuilt_by_salvage(const std::string& name) {
  return name == "LOCK" || name == "spaces" || name.starts_with("ostrune.") ||
         name.starts_with("tessary.search");
}

}  // namespace

tessary::base::Result<InPlaceSalvage> salvage_store_in_place(const std::filesystem::path& given) {
  std::filesystem::path dir = given.lexically_normal();
  // Left as "/data/store/", the path would put the suffixed names inside the store, as in
  // "/data/store/.salvaging".
  if (dir.filename().empty()) dir = dir.parent_path();  // a trailing slash
  auto context = [&] { return "salvaging " + dir.string() + " in place"; };
  const std::filesystem::path salvaging = sibling(dir, ".salvaging");
  const std::filesystem::path salvaged = sibling(dir, ".salvaged");
  // A bare name such as "store" has no parent path, so the current directory is the one to sync.
  const std::filesystem::path parent =
      dir.has_parent_path() ? dir.parent_path() : std::filesystem::path(".");
  InPlaceSalvage out;
  std::error_code ec;
  // Only a complete store is given the ".salvaged" name, so with `dir` gone it can be moved in
  // without salvaging again. This comes before the lock because there is no `dir` to lock.
  if (!std::filesystem::exists(dir, ec) && std::filesystem::is_directory(salvaged, ec)) {
    // An earlier run stopped after it moved the damaged store away.
    TRY(with_context(rename_dir(salvaged, dir), context));
    TRY(with_context(tessary::base::fs::sync_dir(parent), context));
    // The report and damaged_kept_in stay empty on this path.
    out.finished_earlier_run = true;
    return out;
  }
  tessary::base::fs::File lock = TRY(ostrune::lock_store_exclusive(dir));
  // What an earlier run left unfinished beside the store, whose damaged original is still in
  // place, is made again.
  for (const auto& leftover : {salvaging, salvaged}) {
    // A path that does not exist is no error here. A ".salvaged" found while `dir` still exists
    // goes too, as it may be older than the store.
    std::filesystem::remove_all(leftover, ec);
    if (ec) {
      return tessary::base::fail(tessary::base::Error::from_errno(ec.value())
                                     .context("removing " + leftover.string())
                                     .context(context()));
    }
  }
  out.report = TRY(salvage_store(dir, salvaging));
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (rebuilt_by_salvage(name)) continue;
    std::error_code copy_ec;
    // A hard link is a second name for the same file, so no bytes are copied, and a later write in
    // place through one store shows in the other. A failure returns with the damaged store still
    // at its own path.
    std::filesystem::copy(it->path(), salvaging / name,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::create_hard_links |
                              std::filesystem::copy_options::copy_symlinks,
                          copy_ec);
    if (copy_ec) {
      return tessary::base::fail(tessary::base::Error::from_errno(copy_ec.value())
                                     .context("keeping " + it->path().string())
                                     .context(context()));
    }
  }
  TRY(with_context(tessary::base::fs::sync_dir(salvaging), context));
  TRY(with_context(rename_dir(salvaging, salvaged), context));
  // Forced before the damaged store moves away; otherwise a crash could leave neither `dir` nor
  // ".salvaged" to be found.
  TRY(with_context(tessary::base::fs::sync_dir(parent), context));
  for (int n = 1;; ++n) {
    out.damaged_kept_in = sibling(dir, ".damaged-" + std::to_string(n));
    if (!std::filesystem::exists(out.damaged_kept_in, ec)) break;
  }
  // The damaged store has to go first, since a rename cannot replace a directory that has files in
  // it. Until the next rename there is no `dir`, the state the branch at the top finishes.
  TRY(with_context(rename_dir(dir, out.damaged_kept_in), context));
  TRY(with_context(rename_dir(salvaged, dir), context));
  TRY(with_context(tessary::base::fs::sync_dir(parent), context));
  return out;
}

}  // namespace tessary::store
