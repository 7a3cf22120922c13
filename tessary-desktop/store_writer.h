#pragma once
// The window's writes to its store, made one at a time on a worker thread so that a write
// that waits for the disk never holds up the window. The window reads its store without the
// lock; each write opens the store for that one write (taking the lock, forcing the log) and
// closes it again, so `tessary` commands may write between the window's writes.
//
// submit() hands a write over; once it is done its outcome waits for the window thread,
// which takes it with take(); `wake` is called (on the worker) each time one is there.
//
// Thread-safe: submit(), busy() and take() may be called from any one thread while the
// worker runs.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tessary-base/error.h"

namespace tessary::desktop {

// One write of the window: a note on a key, a new statement of an idea, or tags added to and
// taken from a key.
struct WriteRequest {
  enum class Kind { Note, Statement, Tags };
  Kind kind = Kind::Note;
  std::string key;                          // the idea, media item or work written about
  std::string text;                         // the note or the statement
  std::vector<std::string> added, removed;  // tags
};

struct WriteOutcome {
  WriteRequest request;
  // The key the write made (the note's, the corrected idea's), empty for tags; or why the
  // write failed.
  tessary::base::Result<std::string> written;
};

class StoreWriter {
 public:
  // Makes one write; called on the worker.
  using Write = std::function<tessary::base::Result<std::string>(const WriteRequest&)>;

  StoreWriter(Write write, std::function<void()> wake);
  // Waits for the write under way (a write is never cut short), then stops the worker.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Queues `request`; false (and nothing queued) while an earlier write is under way or its
  // outcome not yet taken.
  bool submit(WriteRequest request);
  // Whether a write is queued, under way, or done and not yet taken.
  bool busy();
  // The outcome of the last write once it is done.
  std::optional<WriteOutcome> take();

 private:
  void run();

  const Write write_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable queued_;
  bool stop_ = false;                 // guarded by mutex_
  std::optional<WriteRequest> next_;  // guarded by mutex_
  bool writing_ = false;              // guarded by mutex_
  std::optional<WriteOutcome> done_;  // guarded by mutex_
  std::thread worker_;                // last: started once everything above exists
};

}  // namespace tessary::desktop
