#pragma once
// The workstation model: the knowledge store, the search over its ideas as they were at
// construction (the store's kept index, see tessary-store/idea_search.h), and the view state
// (view_state.h) that the window shows. Picks and the citation audit come from built-in data
// and are computed once here; the search is never rebuilt, so ideas added later are not
// searchable.
//
// Built on the main thread and used there only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessary-desktop/view_state.h"
#include "tessary-desktop/workstation.h"
#include "tessary-store/idea_search.h"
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
  // A model over a fresh in-memory store filled from the seed corpus, with the seed banner.
  static Model bundled();

  Model(Model&&) = default;
  Model& operator=(Model&&) = default;

  // Trims the query; when anything is left, replaces hits (every match, best first) and
  // status, and leaves no hit selected. Citations are read for the first page only; the rest
  // as their cards are shown (prepare_frame), so a query of many hits stays quick.
  void run_query() override;
  void load_detail() override;
  void prepare_frame() override;
  ViewState& state() override { return *this; }

  store::TessaryStore& store() { return *store_; }
  const store::IdeaSearch& search() const { return search_; }

 private:
  Model(std::unique_ptr<store::TessaryStore> store, store::IdeaSearch search);
  // Reads the citation of hits[i] when it has none yet.
  void cite(std::size_t i);

  std::unique_ptr<store::TessaryStore> store_;
  store::IdeaSearch search_;
  std::vector<query::ScoredDoc> hit_ideas_;  // by hit: the idea's position in the search
};

// "<ideas> grounded ideas (<spoken> spoken / <written> written) · <media> sources ·
// <entities> concepts".
std::string stats_banner(const store::Stats& stats);
// "Zero-config offline store + FFI v0.72.0 · Tab: switch view".
std::string seed_banner();

}  // namespace tessary::desktop
