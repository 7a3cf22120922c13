// `tessary embed DIR`: makes the store's kept meaning vectors current, embedding on every
// core what is new since they were last made; and the meaning helpers the other commands use.

#include <future>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "tessary-base/fs.h"
#include "tessary-base/printable.h"
#include "tessary-cli/import_tail.h"
#include "tessary-cli/meaning.h"
#include "tessary-cli/more_commands.h"
#include "tessary-cli/progress.h"
#include "tessary-cli/store_access.h"
#include "tessary-embed/model_files.h"

namespace tessary::cli {

namespace {

// Brings a store's vector file up to date and opens it for searches by meaning. catch_up does the
// updating for two callers that differ in how they fail: run_embed returns the error, while
// keep_vectors_current prints it and lets its caller go on. open_meaning only reads, and fails
// when the model or the vectors are absent. All three find the model through model_dir.
struct EmbedArgs {
  std::string store_dir;
  std::optional<std::string> model;
};

// The result is held until the bar is finished, so the bar is ended on failure as well as on
// success.
tessary::base::Result<search::VectorCatchUp> catch_up(const std::string& store_dir,
                                                      const search::IdeaSearch& search,
                                                      const embed::Embedder& embedder) {
  ProgressBar bar("embedding", ProgressBar::stderr_is_terminal());
  // hardware_concurrency() may return 0 when the count is unknown; max() then still asks for one
  // thread.
  auto result = search::catch_up_vectors(
      store_dir, search, embedder, std::max(1u, std::thread::hardware_concurrency()),
      [&](size_t done, size_t total) { bar.update(done, total, done); });
  bar.finish();
  return result;
}

tessary::base::Status run_embed(const EmbedArgs& args, std::ostream& out) {
  const auto started = std::chrono::steady_clock::now();
  TRY(with_context(check_store_dir(args.store_dir), [&] { return "open " + args.store_dir; }));
  auto embedder = TRY(search::load_embedder(model_dir(args.model)));
  std::optional<search::IdeaSearch> search;
  std::unique_ptr<store::TessaryStore> store;
  // The kept index is tried first because it spares opening the store. Its error is not reported:
  // any failure here just means building the search from the store itself.
  if (auto kept = search::IdeaSearch::from_kept(args.store_dir)) {
    search = std::move(*kept);
  } else {
    store = TRY(open_store_for_reading(args.store_dir));
    search = search::IdeaSearch::for_store(*store);
  }
  const search::VectorCatchUp r = TRY(catch_up(args.store_dir, *search, *embedder));
  out << "embedded " << base::printable(args.store_dir) << ": " << r.ideas
      << (r.ideas == 1 ? " idea" : " ideas") << " (" << r.embedded << " new, " << r.kept
      << " kept) in " << seconds_since(started) << " s\n";
  return {};
}

}  // namespace

// An absent flag is passed on as nullopt, which leaves the choice of directory to
// chosen_model_dir.
std::filesystem::path model_dir(const std::optional<std::string>& flag) {
  return embed::chosen_model_dir(flag ? std::optional<std::filesystem::path>(*flag) : std::nullopt);
}

// Does nothing for a store without a vector file, so vectors are updated only where they have been
// made before. It returns no status: a failure is one line on standard error, and the caller's own
// result stands.
void keep_vectors_current(const std::string& store_dir) {
  if (!std::filesystem::exists(std::filesystem::path(store_dir) / search::kVectorFileName)) {
    return;
  }
  auto search = search::IdeaSearch::from_kept(store_dir);
  if (!search) {
    std::cerr << "vectors not updated: " << base::printable_chain(search.error()) << '\n';
    return;
  }
  auto embedder = search::load_embedder(model_dir(std::nullopt));
  if (!embedder) {
    std::cerr << "vectors not updated: " << base::printable_chain(embedder.error()) << '\n';
    return;
  }
  if (auto r = catch_up(store_dir, *search, **embedder); !r) {
    std::cerr << "vectors not updated: " << base::printable_chain(r.error()) << '\n';
  }
}

tessary::base::Result<search::MeaningSearch> open_meaning(const std::string& store_dir,
                                                          const std::optional<std::string>& flag) {
  auto no_vectors = [&] {
    return "no meaning vectors for " + store_dir + "; make them with: tessary embed " + store_dir;
  };
  const std::filesystem::path model = model_dir(flag);
  // Without the model or the vectors, say so before loading the other.
  if (!embed::model_present(model)) return base::fail(embed::meaning_off_notice(model));
  // Opening a file known to be absent is done for its error, which becomes the cause under the "no
  // meaning vectors" message. Should the file have appeared in the meantime, the open succeeds and
  // the normal path goes on.
  if (!base::fs::exists(std::filesystem::path(store_dir) / search::kVectorFileName)) {
    auto missing = search::VectorFile::open(store_dir);
    if (!missing) return std::unexpected(std::move(missing.error()).context(no_vectors()));
  }
  // The vectors are opened (and checked) while the model loads.
  auto vectors =
      std::async(std::launch::async, [&] { return search::VectorFile::open(store_dir); });
  auto embedder = search::load_embedder(model);
  // The task uses store_dir by reference, so it has to end before this function returns; get()
  // waits for it even when the model failed to load. A model error is returned first and without
  // the no_vectors context, which would blame the wrong thing. `file` goes on unchecked, so
  // MeaningSearch::open receives a failed open too.
  auto file = vectors.get();
  if (!embedder) return std::unexpected(std::move(embedder.error()));
  return with_context(search::MeaningSearch::open(store_dir, std::move(*embedder), std::move(file)),
                      no_vectors);
}

Registered add_embed_command(CLI::App& app) {
  // CLI11 fills these fields while parsing, after this function has returned. The lambda's copy of
  // the shared_ptr keeps them alive until the command runs.
  auto args = std::make_shared<EmbedArgs>();
  CLI::App* cmd = app.add_subcommand(
      "embed", "Make the store's meaning vectors current (sentence embeddings of its ideas)");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory")->required();
  cmd->add_option("--model", args->model,
                  "Model directory (default: $TESSARY_MODEL_DIR, else "
                  "~/.local/share/tessary/model-embeddings-en)");
  return {cmd, [args](std::ostream& out) { return run_embed(*args, out); }};
}

}  // namespace tessary::cli
