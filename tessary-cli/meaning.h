#pragma once
// Meaning search in the tool: `tessary embed DIR` makes a store's kept vectors, and the
// writers (ingest, the imports) keep them current once a store has them; the model comes
// from `--model DIR`, TESSARY_MODEL_DIR or the default directory (scripts/fetch-model).

#include <optional>
#include <string>

#include "tessary-base/error.h"
#include "tessary-search/idea_search.h"
#include "tessary-search/meaning_search.h"

namespace CLI {
class App;
}

namespace tessary::cli {

// The model directory a command uses: its --model flag when given.
std::filesystem::path model_dir(const std::optional<std::string>& flag);

// When `store_dir` has kept vectors and the model is there, brings them up to its kept search
// file (progress on a terminal's standard error, every core). Problems are notices on
// standard error, never failures: the vectors are derived data.
void keep_vectors_current(const std::string& store_dir);

// The meaning search of `store_dir`, or why there is none: no model, no kept vectors (make
// them with `tessary embed`), or vectors of another model.
tessary::base::Result<search::MeaningSearch> open_meaning(const std::string& store_dir,
                                                          const std::optional<std::string>& flag);

}  // namespace tessary::cli
