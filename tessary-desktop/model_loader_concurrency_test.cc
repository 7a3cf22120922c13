// The loader's handover between its worker and the window thread: progress read while the
// worker reports, the model taken once, a failed build's error kept whole. Run under
// ThreadSanitizer in CI.
#include "tessary-desktop/model_loader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "tessary-desktop/model.h"
#include "tessary-desktop/startup.h"

namespace tessary::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// A gate the test opens to let the worker go on.
struct Gate {
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return opened; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool opened = false;
};

struct FakeWorkstation final : Workstation {
  ViewState view;
  ViewState& state() override { return view; }
  void run_query() override {}
};

TEST(ModelLoader, ReportsStepsWhileBuildingThenHandsTheModelOver) {
  Gate reported, go_on;
  ModelLoader loader("store /tmp/x", [&](const ModelLoader::Report& report)
                                          -> ostrune::Result<std::unique_ptr<Workstation>> {
    report("reading its files (12 MB)", 1, 3);
    reported.open();
    go_on.wait();
    report("indexing 1,284 ideas", 3, 3);
    auto ws = std::make_unique<FakeWorkstation>();
    ws->view.banner = "built on the worker";
    return std::unique_ptr<Workstation>(std::move(ws));
  });
  reported.wait();
  EXPECT_FALSE(loader.done());
  const std::string line = loader.status(Clock::now());
  EXPECT_TRUE(line.starts_with("Loading store /tmp/x: reading its files (12 MB) \u00b7 step 1 of 3 \u00b7 "))
      << line;
  EXPECT_TRUE(line.ends_with(" s")) << line;
  go_on.open();
  auto model = loader.take();
  ASSERT_TRUE(model);
  EXPECT_TRUE(loader.done());
  EXPECT_EQ((*model)->state().banner, "built on the worker");
  EXPECT_EQ(loader.step().what, "indexing 1,284 ideas");
  EXPECT_FALSE(loader.take());  // only once
}

TEST(ModelLoader, KeepsTheBuildError) {
  ModelLoader loader("store /nowhere", [](const ModelLoader::Report&)
                                            -> ostrune::Result<std::unique_ptr<Workstation>> {
    return std::unexpected(ostrune::Error("No such file or directory").context("open /nowhere"));
  });
  auto model = loader.take();
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().message(), "open /nowhere");
}

TEST(ModelLoader, DestroyedWhileBuildingWaitsForTheWorker) {
  Gate started;
  bool finished = false;  // written by the worker, read after the loader is gone
  {
    ModelLoader loader("the seed corpus", [&](const ModelLoader::Report&)
                                              -> ostrune::Result<std::unique_ptr<Workstation>> {
      started.open();
      finished = true;
      return std::unique_ptr<Workstation>(std::make_unique<FakeWorkstation>());
    });
    started.wait();
  }
  EXPECT_TRUE(finished);
}

// The real build of a durable store on the worker, taken over and used on this thread.
TEST(ModelLoader, BuildsAStoreModelOnTheWorker) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tessary-loader-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    auto store = store::TessaryStore::open(dir, kStoreDim);
    ASSERT_TRUE(store) << store.error().to_string();
    core::MediaRecord media;
    media.id = "yt:abcdefghijk";
    media.platform = "yt";
    media.kind = core::MediaKind::Av;
    media.title = "talk";
    (*store)->add_media(media);
    store::IdeaWrite write;
    write.statement = "\u6771\u4eac\u5927\u5b66\u306e\u8a08\u7b97\u6a5f";
    write.quote = "quote";
    write.t_start = 12;
    (*store)->add_idea(media.id, write);
  }
  LaunchMode mode{LaunchMode::Kind::Store, dir.string(), {}};
  std::vector<int> steps;
  std::mutex steps_mutex;
  ModelLoader loader(load_subject(mode), [&](const ModelLoader::Report& report)
                                             -> ostrune::Result<std::unique_ptr<Workstation>> {
    auto model = build_model(mode, [&](std::string what, int step, int of) {
      {
        std::lock_guard lock(steps_mutex);
        steps.push_back(step);
      }
      report(std::move(what), step, of);
    });
    if (!model) return std::unexpected(std::move(model.error()));
    return std::unique_ptr<Workstation>(std::move(*model));
  });
  auto model = loader.take();
  ASSERT_TRUE(model) << model.error().to_string();
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
  (*model)->state().query = "\u6771\u4eac";
  (*model)->run_query();
  EXPECT_EQ((*model)->state().hits.size(), 1u);
  model->reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessary::desktop
