#pragma once
// The workstation model: the knowledge store, the search index built over its ideas at
// construction, and the view state (view_state.h) that the window shows. Picks and the
// citation audit come from built-in data and are computed once here; the index and the idea
// map are never rebuilt, so ideas added later are not searchable.
//
// Built on the main thread and used there only.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "tessary-desktop/view_state.h"
#include "tessary-desktop/workstation.h"
#include "tessary-query/idea_index.h"
#include "tessary-store/tessary_store.h"

namespace tessary::desktop {

// The vector dimension of every store the workstation opens.
inline constexpr unsigned kStoreDim = store::TessaryStore::kDefaultDim;

class Model final : public ViewState, public Workstation {
 public:
  // Told the step that begins: what it does, its number and the number of steps.
  using StepReport = std::function<void(std::string what, int step, int steps)>;

  // A ready model over an opened store (which it takes over). Cannot fail. Reading the ideas
  // and indexing them are reported as steps 2 and 3 (step 1 being the store's opening).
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
  const query::TessaryIndex& index() const { return index_; }
  const std::unordered_map<std::string, store::IdeaRow>& ideas_by_id() const {
    return ideas_by_id_;
  }

 private:
  Model(std::unique_ptr<store::TessaryStore> store, query::TessaryIndex index);
  // Reads the citation of hits[i] when it has none yet.
  void cite(std::size_t i);

  std::unique_ptr<store::TessaryStore> store_;
  query::TessaryIndex index_;
  std::unordered_map<std::string, store::IdeaRow> ideas_by_id_;
};

// "<ideas> grounded ideas (<spoken> spoken / <written> written) · <media> sources ·
// <entities> concepts".
std::string stats_banner(const store::Stats& stats);
// "Zero-config offline store + FFI v0.72.0 · Tab: switch view".
std::string seed_banner();

}  // namespace tessary::desktop
