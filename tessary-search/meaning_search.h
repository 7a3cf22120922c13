#pragma once
// Search by meaning over a store: the kept vectors (vector_file.h) made current from the
// store's ideas, and queries answered by the nearest of them. Vectors are derived data kept
// in the order of the kept search file's ideas, each with its idea's key: a query checks
// every hit's key against the search's row at that position, so vectors that lag behind the
// store (or a file made for another search file) never name the wrong idea; they only miss.
//
// Thread-safe for concurrent queries after construction.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-embed/embedder.h"
#include "tessary-query/bm25.h"
#include "tessary-search/idea_search.h"
#include "tessary-search/vector_file.h"

namespace tessary::search {

// The text an idea's vector is made from: its statement, then its quote when that adds
// something.
std::string meaning_text(std::string_view statement, std::string_view quote);

struct VectorCatchUp {
  size_t ideas = 0;     // vectors in the file now
  size_t kept = 0;      // of them, taken over from the file as it was
  size_t embedded = 0;  // of them, made now
  bool written = false;
};

// Entries a catch-up embeds and writes at a time.
inline constexpr size_t kCatchUpPiece = 16384;

// Makes dir/tessary.vectors current with `search` (the store's ideas as its kept search file
// holds them): vectors whose idea and text are unchanged are kept, the others embedded on
// `threads` threads. A file made by another model, damaged or of another version is made
// afresh. `progress` is called from the calling thread with (done, total) of the texts to
// embed. Writes nothing when everything was current. Works through the ideas `piece` at a
// time, writing each piece before the next is embedded, so what it holds is that piece's
// texts and codes and about 24 bytes an idea, whatever the store's size.
base::Result<VectorCatchUp> catch_up_vectors(
    const std::filesystem::path& dir, const IdeaSearch& search, const embed::Embedder& embedder,
    unsigned threads, const std::function<void(size_t, size_t)>& progress = {},
    size_t piece = kCatchUpPiece);

class MeaningSearch {
 public:
  // The kept vectors of `dir` for this embedder's model; an error when there are none, or
  // they are damaged or were made by another model (`tessary embed` makes them again).
  static base::Result<MeaningSearch> open(const std::filesystem::path& dir,
                                          std::shared_ptr<const embed::Embedder> embedder);
  // The same over a file already opened (VectorFile::open of the same directory), so that a
  // caller may open it while the model loads.
  static base::Result<MeaningSearch> open(const std::filesystem::path& dir,
                                          std::shared_ptr<const embed::Embedder> embedder,
                                          base::Result<std::shared_ptr<const VectorFile>> file);

  // Below this cosine similarity an idea is not near a query in meaning: with this model,
  // unrelated sentences score about 0.0 to 0.25 and paraphrases 0.6 and more.
  static constexpr float kNearEnough = 0.3f;

  // The k ideas nearest in meaning to `query` (kNearEnough at least), as positions of
  // `search`, nearest first; the score is the cosine similarity. Empty for a text without
  // pieces.
  std::vector<query::ScoredDoc> rank(const IdeaSearch& search, std::string_view query,
                                     size_t k) const;
  // The same in two steps, so that the query's vector can be made while other work runs:
  // the query's unit vector (nothing for a text without pieces), and the ranking by it.
  std::optional<std::vector<float>> embed(std::string_view query) const;
  std::vector<query::ScoredDoc> rank(const IdeaSearch& search,
                                     const std::optional<std::vector<float>>& query,
                                     size_t k) const;

  // False once a query met a vector whose key did not match its idea (the vectors lag).
  bool current() const { return !stale_->load(); }
  size_t size() const { return file_->size(); }

 private:
  MeaningSearch() = default;
  std::shared_ptr<const embed::Embedder> embedder_;
  std::shared_ptr<const VectorFile> file_;
  std::shared_ptr<std::atomic<bool>> stale_ = std::make_shared<std::atomic<bool>>(false);
};

// The embedder of the model in `model_dir` (see embed::chosen_model_dir), shared, through
// its packed image in the user's cache directory (made on first use); an error naming what
// is missing (embed::meaning_off_notice) when there is no model there.
base::Result<std::shared_ptr<const embed::Embedder>> load_embedder(
    const std::filesystem::path& model_dir);

}  // namespace tessary::search
