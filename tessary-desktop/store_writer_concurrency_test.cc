/*
 * Checks how StoreWriter runs a write and hands back its outcome. The first test holds the write
 * open with a promise, so the busy state, the refusal of a second request and the empty take() are
 * checked while it cannot finish. It then releases the write and takes the outcome after the
 * wake-up. The second test destroys the writer right after submit().
 */
#include "tessary-desktop/store_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "tessary-desktop/wake_counter.h"

namespace tessary::desktop {
namespace {

WriteRequest note(std::string text) {
  WriteRequest r;
  r.key = "i:1";
  r.text = std::move(text);
  return r;
}

TEST(StoreWriter, OneWriteAtATimeItsOutcomeTakenOnce) {
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  WakeCounter wakes;
  // Declared after wakes, so it is destroyed first: its callback refers to wakes.
  StoreWriter writer(
      [started](const WriteRequest& r) -> tessary::base::Result<std::string> {
        started.wait();  // the write takes until the test lets it go
        if (r.text.empty()) return tessary::base::fail("a note cannot be blank");
        return "n:" + r.text;
      },
      [&] { wakes.notify(); });
  EXPECT_FALSE(writer.busy());
  ASSERT_TRUE(writer.submit(note("first")));
  EXPECT_TRUE(writer.busy());
  EXPECT_FALSE(writer.submit(note("second")));  // refused while the first is under way
  EXPECT_FALSE(writer.take());
  // The shared future stays ready from here on, so the blank write below does not wait.
  go.set_value();
  ASSERT_TRUE(wakes.wait(std::chrono::seconds(60)));
  std::optional<WriteOutcome> done = writer.take();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->request.text, "first");
  ASSERT_TRUE(done->written);
  EXPECT_EQ(*done->written, "n:first");
  EXPECT_FALSE(writer.take());
  EXPECT_FALSE(writer.busy());
  // A failed write comes back with its request, for the window to keep the text.
  ASSERT_TRUE(writer.submit(note("")));
  ASSERT_TRUE(wakes.wait(std::chrono::seconds(60)));
  done = writer.take();
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->written);
  EXPECT_EQ(done->written.error().message(), "a note cannot be blank");
}

TEST(StoreWriter, AWriteAskedForIsMadeEvenWhenTheWindowCloses) {
  auto made = std::make_shared<int>(0);
  {
    StoreWriter writer(
        [made](const WriteRequest&) -> tessary::base::Result<std::string> {
          ++*made;
          return std::string("n:1");
        },
        nullptr);
    ASSERT_TRUE(writer.submit(note("last words")));
  }
  // Reading the count without waiting relies on the writer's destructor returning only after the
  // write.
  EXPECT_EQ(*made, 1);
}

}  // namespace
}  // namespace tessary::desktop
