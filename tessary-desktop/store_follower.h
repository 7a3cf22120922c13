#pragma once
// Following a store that other processes write while the window reads it. The window opens
// a store read-only and takes no lock, so `tessary ingest` and `tessary compact` may run
// beside it; the follower notices what they wrote and brings the search up to it.
//
// A worker checks the store's files every `interval` (a stat of ostrune.wal, ostrune.bin
// and tessary.search). When any of them changed it makes a search that covers the store as
// it is now: the current one caught up from the new log records, or the kept file that a
// writer rewrote, or (when neither can follow, as after a removal) a search built from the
// whole store opened read-only. A second worker opens the store's graph read-only (what a hit's
// detail and the audit's stored notices read beyond the search) when the window asks for it
// (refresh_graph(): it shows a detail or the Verify view) and has none or an older one, and
// only once the files have stayed unchanged for one check, so a long ingest does not make it
// read the graph again and again. A large store's graph takes hundreds of MB, so a window
// that only searches never reads it.
//
// What the workers make waits for the window thread, which takes it with take(); `wake` is
// called (on a worker) each time something is there. Nothing is ever written to the store.
//
// Thread-safe: take(), rebuild() and refresh_graph() may be called from any one thread while the
// workers run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tessary-base/error.h"
#include "tessary-search/idea_search.h"
#include "tessary-store/tessary_store.h"

namespace tessary::desktop {

// What a stat tells of one file; all zero when it is missing.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The files of a store whose change means that it was written to.
struct StoreStamp {
  FileStamp log, snapshot, search;
  bool operator==(const StoreStamp&) const = default;
};
StoreStamp stamp_store(const std::filesystem::path& dir);

// A search and the graph it was made from, as one full read-only open gives them.
struct FullRead {
  std::unique_ptr<store::TessaryStore> store;
  search::IdeaSearch search;
  // Whether the search knows the log position the graph was read at, so that it can be
  // caught up later; false when a writer appended while the store was being read.
  bool followable = false;
};
// Opens the store of `dir` read-only and indexes its ideas; nothing is written.
tessary::base::Result<FullRead> read_whole_store(const std::filesystem::path& dir, unsigned dim);

// What arrived for the window since the last take().
struct StoreNews {
  std::optional<search::IdeaSearch> search;               // covering what was written meanwhile
  std::unique_ptr<store::TessaryStore> store;             // the graph, read-only, at least as new
  std::chrono::steady_clock::time_point store_read_at{};  // when its read began
  bool empty() const { return !search && store == nullptr; }
};

class StoreFollower {
 public:
  struct Start {
    std::filesystem::path dir;
    unsigned dim = store::TessaryStore::kDefaultDim;
    bool followable = true;  // whether the window's search may be caught up from the log
    StoreStamp stamp;        // the store's files as they were before that search was made
    bool has_graph = false;  // whether the window has the graph (as of `stamp`)
    std::chrono::milliseconds interval{500};
  };

  // `search` is the one the window has now.
  StoreFollower(Start start, search::IdeaSearch search, std::function<void()> wake);
  // Stops both workers and waits for them.
  ~StoreFollower();
  StoreFollower(const StoreFollower&) = delete;
  StoreFollower& operator=(const StoreFollower&) = delete;

  StoreNews take();
  // Asks for a search built from the whole store at the next check (a query met a damaged
  // kept file).
  void rebuild();
  // Asks for the graph to be read when the window has none, or when the store has changed
  // since it was read.
  void refresh_graph();

 private:
  void follow();
  void read_graph();
  // A search over the store as `now` stamps it; nothing when it cannot be had yet.
  std::optional<search::IdeaSearch> next_search(const StoreStamp& now, bool whole);
  void post(StoreNews news);

  const std::filesystem::path dir_;
  const unsigned dim_;
  const std::chrono::milliseconds interval_;
  const std::function<void()> wake_;

  // The follow worker's own state.
  search::IdeaSearch current_;
  bool followable_;
  StoreStamp seen_;
  std::optional<StoreStamp> failed_at_;  // the files as they were when no search could be had

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;         // guarded by mutex_
  bool rebuild_ = false;      // guarded by mutex_
  bool graph_stale_;          // guarded by mutex_: the window's graph is older
  bool graph_wanted_;         // guarded by mutex_: the window would use a newer one
  bool graph_asked_ = false;  // guarded by mutex_: a graph read is asked for or running
  StoreNews news_;            // guarded by mutex_

  std::thread follower_;  // last: started once everything above exists
  std::thread grapher_;
};

}  // namespace tessary::desktop
