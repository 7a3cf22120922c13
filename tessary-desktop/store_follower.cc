#include "tessary-desktop/store_follower.h"

#include <sys/stat.h>

#include <utility>

namespace tessary::desktop {

namespace {

FileStamp stamp_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
#ifdef __APPLE__
  const auto& mtime = st.st_mtimespec;
#else
  const auto& mtime = st.st_mtim;
#endif
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(mtime.tv_sec) * 1000000000 + mtime.tv_nsec};
}

}  // namespace

StoreStamp stamp_store(const std::filesystem::path& dir) {
  return StoreStamp{stamp_file(dir / "ostrune.wal"), stamp_file(dir / "ostrune.bin"),
                    stamp_file(dir / search::kSearchFileName)};
}

tessary::base::Result<FullRead> read_whole_store(const std::filesystem::path& dir, unsigned dim) {
  // The position is taken before and after the graph is read: when the two agree, no writer
  // appended in between and the graph holds exactly the records up to it.
  const tessary::base::Result<search::LogPosition> before =
      search::IdeaSearch::current_position(dir);
  std::unique_ptr<store::TessaryStore> opened = TRY(store::TessaryStore::open_read_only(dir, dim));
  const tessary::base::Result<search::LogPosition> after =
      search::IdeaSearch::current_position(dir);
  const bool followable = before && after && *before == *after;
  search::IdeaSearch search =
      search::IdeaSearch::rebuilt(*opened, followable ? *before : search::LogPosition{});
  return FullRead{std::move(opened), std::move(search), followable};
}

StoreFollower::StoreFollower(Start start, search::IdeaSearch search, std::function<void()> wake)
    : dir_(std::move(start.dir)),
      dim_(start.dim),
      interval_(start.interval),
      wake_(std::move(wake)),
      current_(std::move(search)),
      followable_(start.followable),
      seen_(start.stamp),
      graph_stale_(!start.has_graph),
      graph_wanted_(false) {
  follower_ = std::thread([this] { follow(); });
  grapher_ = std::thread([this] { read_graph(); });
}

StoreFollower::~StoreFollower() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  follower_.join();
  grapher_.join();
}

StoreNews StoreFollower::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(news_, StoreNews{});
}

void StoreFollower::rebuild() {
  {
    std::lock_guard lock(mutex_);
    rebuild_ = true;
  }
  changed_.notify_all();
}

void StoreFollower::refresh_graph() {
  std::lock_guard lock(mutex_);
  if (graph_stale_) graph_wanted_ = true;
}

void StoreFollower::post(StoreNews news) {
  {
    std::lock_guard lock(mutex_);
    if (news.search) news_.search = std::move(news.search);
    if (news.store) {
      news_.store = std::move(news.store);
      news_.store_read_at = news.store_read_at;
    }
  }
  if (wake_) wake_();
}

std::optional<search::IdeaSearch> StoreFollower::next_search(const StoreStamp& now, bool whole) {
  if (!whole) {
    // A kept file that a writer has rewritten is the cheapest way to the present; else the
    // current search follows the new records. The kept file as it is may still follow where
    // the current search cannot (a search built while a writer appended).
    tessary::base::Result<search::IdeaSearch> next = tessary::base::fail("not followed");
    if (now.search != seen_.search || !followable_) next = search::IdeaSearch::follow_kept(dir_);
    if (!next && followable_) next = current_.caught_up(dir_);
    if (!next && now.search == seen_.search && followable_) {
      next = search::IdeaSearch::follow_kept(dir_);
    }
    if (next) {
      followable_ = true;
      return std::move(*next);
    }
    // A writer between its steps (a compaction that has replaced the snapshot but not yet
    // the kept file): tried again at the next check, and only when the files are the same
    // then is the whole store read.
    if (failed_at_ != now) {
      failed_at_ = now;
      return std::nullopt;
    }
  }
  const auto read_at = std::chrono::steady_clock::now();
  tessary::base::Result<FullRead> read = read_whole_store(dir_, dim_);
  if (!read) {
    // A store that cannot be read even whole (damaged, or gone): the window keeps what it
    // has, and the store is read again only once its files change.
    seen_ = now;
    failed_at_.reset();
    return std::nullopt;
  }
  followable_ = read->followable;
  StoreNews news;
  news.store = std::move(read->store);
  news.store_read_at = read_at;
  {
    std::lock_guard lock(mutex_);
    graph_stale_ = false;
  }
  post(std::move(news));
  return std::move(read->search);
}

void StoreFollower::follow() {
  for (;;) {
    bool whole = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, interval_, [this] { return stop_ || rebuild_; });
      if (stop_) return;
      whole = std::exchange(rebuild_, false);
    }
    const StoreStamp now = stamp_store(dir_);
    if (now == seen_ && !whole && failed_at_ != now) {
      // Quiet since the last check: a good time to read the graph, if it is behind.
      bool ask = false;
      {
        std::lock_guard lock(mutex_);
        ask = graph_stale_ && graph_wanted_ && !graph_asked_;
        if (ask) graph_asked_ = true;
      }
      if (ask) changed_.notify_all();
      continue;
    }
    std::optional<search::IdeaSearch> next = next_search(now, whole);
    if (!next) continue;
    failed_at_.reset();
    // A writer that touched the log but wrote nothing new leaves the window as it is; a kept
    // file rewritten by a writer is handed over even so (mapped, it costs less memory).
    const bool same = !whole && now.search == seen_.search &&
                      next->position() == current_.position() &&
                      next->idea_count() == current_.idea_count();
    seen_ = now;
    current_ = next->share();
    if (same) continue;
    {
      std::lock_guard lock(mutex_);
      graph_stale_ = true;
    }
    StoreNews news;
    news.search = std::move(*next);
    post(std::move(news));
  }
}

void StoreFollower::read_graph() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || graph_asked_; });
      if (stop_) return;
      graph_stale_ = false;
      graph_wanted_ = false;
    }
    const auto read_at = std::chrono::steady_clock::now();
    tessary::base::Result<std::unique_ptr<store::TessaryStore>> opened =
        store::TessaryStore::open_read_only(dir_, dim_);
    {
      std::lock_guard lock(mutex_);
      graph_asked_ = false;
      // A graph that could not be read (a writer between its steps) is asked for again.
      if (!opened) graph_stale_ = graph_wanted_ = true;
    }
    if (opened) {
      StoreNews news;
      news.store = std::move(*opened);
      news.store_read_at = read_at;
      post(std::move(news));
    }
  }
}

}  // namespace tessary::desktop
