#include "tessary-store/store_repair.h"

#include <functional>
#include <optional>
#include <system_error>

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
    return plural(s.entries.size(), "document", "documents");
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
  for (const SpacesFile& file : spaces_files()) {
    if (auto r = check_spaces_file(dir, file)) reports.push_back(std::move(*r));
  }
  return reports;
}

tessary::base::Result<ostrune::SalvageReport> salvage_store(const std::filesystem::path& dir,
                                                            const std::filesystem::path& out) {
  ostrune::SalvageReport report = TRY(ostrune::salvage_database(dir, out));
  for (const SpacesFile& file : spaces_files()) {
    std::optional<ostrune::FileReport> r = check_spaces_file(dir, file);
    if (!r) continue;
    if (!r->sound()) {
      report.lost.push_back(r->name + " " + r->problem);
      continue;
    }
    const std::filesystem::path to = out / "spaces" / file.name;
    TRY(with_context(tessary::base::fs::create_dirs(to.parent_path()),
                     [&] { return "creating " + to.parent_path().string(); }));
    TRY(with_context(tessary::base::fs::copy_tail_atomic(dir / "spaces" / file.name, 0, to),
                     [&] { return "copying " + r->name + " to " + to.string(); }));
    report.sources.push_back(r->name);
  }
  return report;
}

}  // namespace tessary::store
