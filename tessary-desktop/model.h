#pragma once
// The workstation model: the search over a store's ideas (the store's kept index, see
// tessary-search/idea_search.h), the store's graph for what a hit's detail and the audit read
// beyond it, and the view state (view_state.h) that the window shows. Picks and the citation
// audit come from built-in data (and the store's retraction notices).
//
// A model over a durable store may follow it (follow(), store_follower.h): the search is
// then replaced as other processes write the store. A model made from the kept index alone
// starts without the graph; it is read in the background the first time a hit's detail or
// the Verify view needs it, and again when a detail needs an idea written since.
//
// Built on any thread, then used on one thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessary-desktop/store_follower.h"
#include "tessary-desktop/store_writer.h"
#include "tessary-desktop/view_state.h"
#include "tessary-desktop/workstation.h"
#include "tessary-search/idea_search.h"
#include "tessary-search/meaning_search.h"
#include "tessary-search/work_search.h"
#include "tessary-store/tessary_store.h"

namespace tessary::desktop {

// The vector dimension of every store the workstation opens.
inline constexpr unsigned kStoreDim = store::TessaryStore::kDefaultDim;

class Model final : public ViewState, public Workstation {
 public:
  // Told the step that begins: what it does, its number and the number of steps.
  using StepReport = std::function<void(std::string what, int step, int steps)>;

  // A ready model over an opened store (which it takes over). Cannot fail. Opening (or
  // catching up, or building) the kept search index and the audit are reported as steps 2
  // and 3 (step 1 being the store's opening).
  static Model from_store(std::unique_ptr<store::TessaryStore> store,
                          const StepReport& report = nullptr);
  // A ready model over a store's graph and a search made over it.
  static Model from_graph(std::unique_ptr<store::TessaryStore> store, search::IdeaSearch search);
  // A ready model over a store's search alone, the graph not yet read.
  static Model from_search(search::IdeaSearch search);
  // A model over a fresh in-memory store filled from the seed corpus, with the seed banner.
  static Model bundled();

  Model(Model&&) = default;
  Model& operator=(Model&&) = default;

  // Where follow() follows: the store's directory and how the search came to be. The
  // write-back box may then write to that directory.
  void follow_from(StoreFollower::Start start);
  void follow(std::function<void()> wake) override;
  // Swaps in a newer search (the banner's counts follow; the last query is run again, the
  // selected hit kept when it is still there) and a newer graph.
  bool take_news() override;

  // Trims the query; when anything is left, replaces hits (every match, best first) and
  // status, and leaves no hit selected. Citations are read for the first page only; the rest
  // as their cards are shown (prepare_frame), so a query of many hits stays quick.
  void run_query() override;
  void load_detail() override;
  void prepare_frame() override;
  // The library (model_library.cc): the works read from the graph (which is read first when
  // the model has none yet: the list then says so and fills in when it arrives), a work's
  // detail, and the reference Ctrl+C copies.
  void load_library() override;
  void load_work_detail() override;
  std::string reference_to_copy() override;
  // The write-back box (model_write.cc): the write is made on a worker, its outcome taken in
  // with the rest of the news.
  void save_box() override;
  ViewState& state() override { return *this; }

  // The graph, once it has been read (has_store()).
  bool has_store() const { return store_ != nullptr; }
  store::TessaryStore& store() { return *store_; }
  const search::IdeaSearch& search() const { return search_; }
  // Ranks by meaning too (reciprocal-rank fusion with the words) from now on.
  void use_meaning(search::MeaningSearch meaning) { meaning_ = std::move(meaning); }

 private:
  Model(std::unique_ptr<store::TessaryStore> store, search::IdeaSearch search);
  void search_for(std::string_view query);
  // Reads the citation of hits[i] when it has none yet.
  void cite(std::size_t i);
  void use_search(search::IdeaSearch search);
  // Fills works from the graph (library_open), keeping the selection on the same work.
  void fill_library();
  // Audits the bibliography again against the notices of the graph read so far.
  void use_store_notices();
  void use_store(std::unique_ptr<store::TessaryStore> store,
                 std::chrono::steady_clock::time_point read_at = {});
  // The outcome of a write of the box: closes it and shows the change, or says why not.
  void take_written(WriteOutcome outcome);
  // The tags and notes of the item `key` as the window shows them: the graph's, with the
  // window's own writes that the graph read so far does not have yet.
  std::vector<std::string> tags_shown(const std::string& key) const;
  std::vector<std::string> notes_shown(const std::string& key) const;
  void show_tags(const std::string& key, const std::vector<std::string>& tags);
  // A tag box opened before the graph was read lists the item's tags once it is, as long as
  // nothing was typed in it.
  void fill_tag_box();

  // What this window wrote about one item: kept until a graph read after the write.
  struct OwnWrites {
    std::chrono::steady_clock::time_point at;
    std::optional<std::vector<std::string>> tags;  // its tags after the last write of them
    std::vector<std::string> notes;
  };
  // Makes the works' search from the graph, when the store has works.
  void read_works();
  // Opens the library on the work of the selected hit, with its detail.
  void open_work_of_hit(const Hit& hit);

  std::unique_ptr<store::TessaryStore> store_;
  search::IdeaSearch search_;
  std::optional<search::MeaningSearch>
      meaning_;                              // when the store has vectors and the model is here
  search::WorkSearch works_search_;          // empty until the graph is read
  std::vector<query::ScoredDoc> hit_ideas_;  // by hit: the idea's position in the search
  std::string last_query_;                   // the query the hits are of
  std::optional<StoreFollower::Start> following_;
  std::filesystem::path dir_;  // the store's directory, when it is one on disk
  std::function<void()> wake_;
  std::map<std::string, OwnWrites, std::less<>> own_;  // by the item's key
  std::unique_ptr<StoreWriter> writer_;                // finishes its write before the rest goes
  std::unique_ptr<StoreFollower> follower_;            // last: stopped before the rest goes
};

// "<ideas> grounded ideas (<spoken> spoken / <written> written) · <media> sources ·
// <entities> concepts", then " · <works> works (<notices> with a retraction notice)" when the
// store holds a bibliography.
std::string stats_banner(const store::Stats& stats);
// What the banner adds after the counts for a store whose opening found damage (its log, its
// snapshot's sums, its LSNs); empty for a sound store or none.
std::string damage_banner(const store::TessaryStore* store);
// "Zero-config offline store + FFI v0.72.0 · Tab: switch view".
std::string seed_banner();

}  // namespace tessary::desktop
