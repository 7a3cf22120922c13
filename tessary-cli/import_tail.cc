#include "tessary-cli/import_tail.h"

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <utility>

#include "tessary-base/printable.h"
#include "tessary-ffi/json_codec.h"

namespace tessary::cli {

std::string seconds_since(std::chrono::steady_clock::time_point started) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

void print_media_import(std::ostream& out, bool json, const std::string& name,
                        const std::string& media_id, const MediaImport& done,
                        const nlohmann::json& extra, const std::string& detail) {
  const import::ImportCounts& counts = done.counts;
  if (json) {
    nlohmann::json doc = {{"ideas", counts.ideas},
                          {"media_id", media_id},
                          {"new_ideas", counts.new_ideas},
                          {"new_media", counts.new_media}};
    if (done.work) doc["work"] = *done.work;
    doc.update(extra);
    out << ffi::dump_json(doc) << '\n';
    return;
  }
  if (counts.ideas == 0) return;
  out << "imported " << base::printable(name) << ": media " << media_id << " ("
      << (counts.new_media ? "new" : "known") << "), " << detail << counts.ideas << " ideas ("
      << counts.new_ideas << " new)";
  if (done.work) out << ", work " << *done.work;
  out << '\n';
}

void report_nothing_to_import(std::ostream& out, const std::string& name, std::string_view what) {
  out << base::printable(name) << " holds " << what << "; nothing was written\n";
}

tessary::base::Result<MediaImport> write_media_import(const std::string& store_dir,
                                                      core::MediaRecord media,
                                                      const std::vector<store::IdeaWrite>& ideas,
                                                      const std::optional<std::string>& work,
                                                      const std::vector<std::string>& found_dois) {
  auto no_work = [&] {
    return tessary::base::Error("no work of the bibliography in " + store_dir +
                                " has the key or DOI \"" + *work + "\"; nothing was written");
  };
  // A store that does not exist yet holds no work: refused before it would be created.
  if (work && !holds_store(store_dir)) return tessary::base::fail(no_work());
  auto written = TRY(write_into_store(
      store_dir, "importing",
      [&](store::TessaryStore& store, const auto& progress) -> tessary::base::Result<MediaImport> {
        MediaImport done;
        if (work) {
          done.work = store.find_work(*work);
          if (!done.work) return tessary::base::fail(no_work());
        }
        for (size_t i = 0; !done.work && i < found_dois.size(); ++i) {
          done.work = store.find_work(found_dois[i]);
        }
        media.work = done.work;
        done.counts = TRY(import::write_import(store, media, ideas, progress));
        return done;
      }));
  return written;
}

std::string source_name(const std::string& file) {
  if (file == "-") return "stdin";
  return std::filesystem::path(file).filename().string();
}

}  // namespace tessary::cli

namespace tessary::cli {

tessary::base::Result<import::MediaAddress> media_address_arg(const std::string& url) {
  std::optional<import::MediaAddress> address = import::media_address(url);
  if (!address) {
    return tessary::base::fail(
        "--url must be an absolute address such as https://host/path, not \"" + url + "\"");
  }
  return std::move(*address);
}

}  // namespace tessary::cli
