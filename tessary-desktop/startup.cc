#include "tessary-desktop/startup.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "ostrune/snapshot.h"
#include "tessary-desktop/bib_file.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/store_follower.h"
#include "tessary-embed/model_files.h"
#include "tessary-search/meaning_search.h"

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

tessary::base::Status prepare_store_dir(const LaunchMode& mode) {
  if (mode.kind != LaunchMode::Kind::Store) return {};
  auto storage = ostrune::Storage::open(mode.path);
  if (!storage) return std::unexpected(std::move(storage.error()).context("open " + mode.path));
  return {};
}

std::string load_subject(const LaunchMode& mode) {
  return mode.kind == LaunchMode::Kind::Store ? "store " + mode.path : "the seed corpus";
}

namespace {

// The model over an existing store, read-only: from its kept index when that can follow
// the store's log, else from the whole store. Steps 1-3 of `report`.
tessary::base::Result<std::unique_ptr<Model>> open_store_model(
    const std::string& path, const std::function<void(std::string, int)>& report) {
  const std::filesystem::path dir = path;
  std::error_code ec;
  if (!std::filesystem::exists(dir / "ostrune.wal", ec) &&
      !std::filesystem::exists(dir / "ostrune.bin", ec)) {
    // A new store: made durable as a writer makes it (with an empty kept index), then read
    // like any other, so that the window holds no lock on it.
    auto made = store::TessaryStore::open(dir, kStoreDim);
    if (!made) return std::unexpected(std::move(made.error()).context("open " + path));
    (void)search::IdeaSearch::for_store(**made);
  }
  const std::string size = store_size(path);
  StoreFollower::Start follow;
  follow.dir = dir;
  follow.dim = kStoreDim;
  follow.stamp = stamp_store(dir);  // before anything is read: a change after it is followed
  report(size.empty() ? "opening its search index" : "opening its search index (" + size + ")", 1);
  std::unique_ptr<Model> model;
  if (tessary::base::Result<search::IdeaSearch> kept = search::IdeaSearch::follow_kept(dir)) {
    // Searchable at once; the graph is read in the background once the window follows.
    model = std::make_unique<Model>(Model::from_search(std::move(*kept)));
  } else {
    report(size.empty() ? "reading it" : "reading its files (" + size + ")", 2);
    tessary::base::Result<FullRead> read = read_whole_store(dir, kStoreDim);
    if (!read) return std::unexpected(std::move(read.error()).context("open " + path));
    follow.followable = read->followable;
    model =
        std::make_unique<Model>(Model::from_graph(std::move(read->store), std::move(read->search)));
  }
  // Meaning search when the store has vectors and the model is here; otherwise words alone,
  // said once on a terminal.
  const bool tell = ::isatty(STDERR_FILENO) == 1;
  if (auto embedder = search::load_embedder(embed::chosen_model_dir(std::nullopt))) {
    if (auto meaning = search::MeaningSearch::open(dir, std::move(*embedder))) {
      model->use_meaning(std::move(*meaning));
    } else if (tell) {
      std::fprintf(stderr, "tessary-desktop: words only: %s; make them with: tessary embed %s\n",
                   meaning.error().to_string().c_str(), path.c_str());
    }
  } else if (tell) {
    std::fprintf(stderr, "tessary-desktop: %s\n", embedder.error().to_string().c_str());
  }
  report("auditing the citations of " + with_thousands(model->search().idea_count()) + " ideas", 3);
  model->follow_from(std::move(follow));
  return model;
}

}  // namespace

tessary::base::Result<std::unique_ptr<Model>> build_model(const LaunchMode& mode,
                                                          const Model::StepReport& report) {
  const bool bib = !mode.bib.empty();
  const bool store = mode.kind == LaunchMode::Kind::Store;
  const int steps = (store ? 3 : 1) + (bib ? 1 : 0);
  const auto step = [&](std::string what, int n) {
    if (report) report(std::move(what), n, steps);
  };
  std::unique_ptr<Model> model;
  if (store) {
    model = TRY(open_store_model(mode.path, step));
  } else {
    step("building the seed store", 1);
    model = std::make_unique<Model>(Model::bundled());
  }
  if (bib) {
    // Read here rather than before the window: the file may be a pipe that is still being
    // written.
    step("reading the bibliography " + mode.bib, steps);
    std::string text = TRY(read_bib_file(mode.bib));
    model->use_bibliography(mode.bib, std::move(text));
  }
  return model;
}

}  // namespace tessary::desktop
