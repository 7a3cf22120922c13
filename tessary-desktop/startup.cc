#include "tessary-desktop/startup.h"

#include <cstdio>
#include <filesystem>

#include "ostrune/snapshot.h"

namespace tessary::desktop {
namespace {

// The bytes of the regular files directly in `dir`, as "412 MB" (empty when there are none).
std::string store_size(const std::string& dir) {
  std::error_code ec;
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code size_ec;
    if (entry.is_regular_file(size_ec)) {
      const std::uintmax_t n = entry.file_size(size_ec);
      if (!size_ec) bytes += n;
    }
  }
  if (bytes == 0) return "";
  char text[32];
  if (bytes >= 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
  }
  return text;
}

}  // namespace

ostrune::Status prepare_store_dir(const LaunchMode& mode) {
  if (mode.kind != LaunchMode::Kind::Store) return {};
  auto storage = ostrune::Storage::open(mode.path);
  if (!storage) return std::unexpected(std::move(storage.error()).context("open " + mode.path));
  return {};
}

std::string load_subject(const LaunchMode& mode) {
  return mode.kind == LaunchMode::Kind::Store ? "store " + mode.path : "the seed corpus";
}

ostrune::Result<std::unique_ptr<Model>> build_model(const LaunchMode& mode,
                                                    const std::string& bib_text,
                                                    const Model::StepReport& report) {
  std::unique_ptr<Model> model;
  if (mode.kind == LaunchMode::Kind::Store) {
    const std::string size = store_size(mode.path);
    if (report) report(size.empty() ? "opening it" : "reading its files (" + size + ")", 1, 3);
    auto store = store::TessaryStore::open(mode.path, kStoreDim);
    if (!store) return std::unexpected(std::move(store.error()).context("open " + mode.path));
    model = std::make_unique<Model>(Model::from_store(std::move(*store), report));
  } else {
    if (report) report("building the seed store", 1, 1);
    model = std::make_unique<Model>(Model::bundled());
  }
  if (!mode.bib.empty()) model->use_bibliography(mode.bib, bib_text);
  return model;
}

}  // namespace tessary::desktop
