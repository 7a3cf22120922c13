#include "tessary-desktop/startup.h"

#include <cstdio>
#include <filesystem>

#include "ostrune/snapshot.h"
#include "tessary-desktop/bib_file.h"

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
                                                    const Model::StepReport& report) {
  const bool bib = !mode.bib.empty();
  const bool store = mode.kind == LaunchMode::Kind::Store;
  const int steps = (store ? 3 : 1) + (bib ? 1 : 0);
  const auto step = [&](std::string what, int n, int /*of*/) {
    if (report) report(std::move(what), n, steps);
  };
  std::unique_ptr<Model> model;
  if (store) {
    const std::string size = store_size(mode.path);
    step(size.empty() ? "opening it" : "reading its files (" + size + ")", 1, steps);
    auto opened = store::TessaryStore::open(mode.path, kStoreDim);
    if (!opened) return std::unexpected(std::move(opened.error()).context("open " + mode.path));
    model = std::make_unique<Model>(Model::from_store(std::move(*opened), step));
  } else {
    step("building the seed store", 1, steps);
    model = std::make_unique<Model>(Model::bundled());
  }
  if (bib) {
    // Read here rather than before the window: the file may be a pipe that is still being
    // written.
    step("reading the bibliography " + mode.bib, steps, steps);
    std::string text = TRY(read_bib_file(mode.bib));
    model->use_bibliography(mode.bib, std::move(text));
  }
  return model;
}

}  // namespace tessary::desktop
