// The loader's handover between its worker and the window thread: progress read while the
// worker reports, the model taken once, a failed build's error kept whole. Run under
// ThreadSanitizer in CI. (The build of a real store on the worker is in model_test.cc: the
// store's opening uses TBB, whose own synchronisation ThreadSanitizer cannot see.)
#include "tessary-desktop/model_loader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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
  void load_detail() override {}
  void prepare_frame() override {}
};

TEST(ModelLoader, ReportsStepsWhileBuildingThenHandsTheModelOver) {
  Gate reported, go_on;
  ModelLoader loader("store /tmp/x",
                     [&](const ModelLoader::Report& report)
                         -> tessary::base::Result<std::unique_ptr<Workstation>> {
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
  EXPECT_TRUE(line.starts_with(
      "Loading store /tmp/x: reading its files (12 MB) \u00b7 step 1 of 3 \u00b7 "))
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
  ModelLoader loader(
      "store /nowhere",
      [](const ModelLoader::Report&) -> tessary::base::Result<std::unique_ptr<Workstation>> {
        return std::unexpected(
            tessary::base::Error("No such file or directory").context("open /nowhere"));
      });
  auto model = loader.take();
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().message(), "open /nowhere");
}

TEST(ModelLoader, DestroyedWhileBuildingWaitsForTheWorker) {
  Gate started;
  bool finished = false;  // written by the worker, read after the loader is gone
  {
    ModelLoader loader(
        "the seed corpus",
        [&](const ModelLoader::Report&) -> tessary::base::Result<std::unique_ptr<Workstation>> {
          started.open();
          finished = true;
          return std::unique_ptr<Workstation>(std::make_unique<FakeWorkstation>());
        });
    started.wait();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tessary::desktop
