// Start-up of the workstation up to its first presented frame: building the model (the seed
// store in memory, or opening a durable store holding the 64k-idea corpus and reading it
// back), finding the font, opening the window and painting once. Process launch itself is
// not included. Needs a display (run under xvfb-run with SDL_VIDEODRIVER=x11).
//
// The benchmark keeps a connection of its own to the display for the whole run: each start
// closes all of SDL's connections, and an X server that resets when its last client leaves
// (Xvfb under xvfb-run does) refuses the next start's connection while it resets.
//
// BM_QueryEveryHit64k times the Search view's query over the same store (no display needed).
//
// "Loading" is the way the window starts now: the model is built on the loader's worker while
// the font is found and the window opens, so the first frame (with the loading line) does
// not wait for the store; the time until the model is there is reported beside it.
//
// The durable cases read ideas-debian-64k.jsonl.gz and ideas-debian-500k.jsonl.gz from the
// shared data folder and skip when they are absent; the stores they build are kept in the temp
// folder and reused by later runs.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tessary-desktop/app.h"
#include "tessary-desktop/entry.h"
#include "tessary-desktop/model.h"
#include "tessary-desktop/model_loader.h"
#include "tessary-desktop/startup.h"
#include "tessary-desktop/wake_counter.h"
#include "tessary-import/jsonl_ingest.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

// The durable store with a corpus ("64k" or "500k"), built on first use; empty path when
// impossible.
fs::path corpus_store(std::string& why, const std::string& size = "64k") {
  const fs::path kCorpus = fs::path(TESSARY_SHARED_DATA) / ("ideas-debian-" + size + ".jsonl.gz");
  const fs::path dir = fs::temp_directory_path() / ("tessary-desktop-bench-" + size);
  if (fs::exists(dir / "complete")) return dir;
  if (!fs::exists(kCorpus)) {
    why = "no " + kCorpus.string();
    return {};
  }
  fs::remove_all(dir);
  gzFile gz = gzopen(kCorpus.c_str(), "rb");
  if (gz == nullptr) {
    why = "cannot read " + kCorpus.string();
    return {};
  }
  std::string text;
  char buf[1 << 16];
  for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;) text.append(buf, n);
  gzclose(gz);
  auto store = store::TessaryStore::open(dir, desktop::kStoreDim);
  if (!store) {
    why = store.error().to_string();
    return {};
  }
  std::istringstream in(text);
  auto counts = import::ingest_jsonl(**store, in);
  if (!counts) {
    why = counts.error().to_string();
    return {};
  }
  // As `tessary ingest` leaves a store: with its kept search file.
  (void)search::IdeaSearch::for_store(**store);
  store->reset();
  std::ofstream(dir / "complete") << counts->ideas << " ideas\n";
  return dir;
}

// The store of the corpus that the benchmark's argument names (0: 64k, 1: 500k); an empty
// path, with the benchmark skipped, when it cannot be had.
fs::path ranged_corpus_store(benchmark::State& state) {
  std::string why;
  fs::path dir = corpus_store(why, state.range(0) == 0 ? "64k" : "500k");
  if (dir.empty()) state.SkipWithError(why.c_str());
  return dir;
}

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in MiB; 0 where there is none.
double memory_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

// The model the window builds for `dir`, as the loader builds it.
std::unique_ptr<desktop::Model> window_model(const fs::path& dir) {
  const desktop::LaunchMode mode{desktop::LaunchMode::Kind::Store, dir.string(), {}};
  auto model = desktop::build_model(mode, nullptr);
  return model ? std::move(*model) : nullptr;
}

void first_frame(benchmark::State& state, desktop::Model model) {
  auto font = desktop::find_font(desktop::kFontCandidates);
  if (!font) {
    state.SkipWithError(font.error().to_string().c_str());
    return;
  }
  desktop::App app(std::make_unique<desktop::Model>(std::move(model)), std::move(*font));
  auto done = app.run(desktop::StopAfter::FirstFrame);
  if (!done) state.SkipWithError(done.error().to_string().c_str());
}

void BM_FirstFrameSeed(benchmark::State& state) {
  for (auto _ : state) first_frame(state, desktop::Model::bundled());
}
BENCHMARK(BM_FirstFrameSeed)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FirstFrameDurable64k(benchmark::State& state) {
  std::string why;
  const fs::path dir = corpus_store(why);
  if (dir.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::size_t ideas = 0;
  double open_s = 0, model_s = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto store = store::TessaryStore::open(dir, desktop::kStoreDim);
    if (!store) {
      state.SkipWithError(store.error().to_string().c_str());
      return;
    }
    const auto t1 = Clock::now();
    desktop::Model model = desktop::Model::from_store(std::move(*store));
    const auto t2 = Clock::now();
    open_s += std::chrono::duration<double>(t1 - t0).count();
    model_s += std::chrono::duration<double>(t2 - t1).count();
    ideas = model.search().idea_count();
    first_frame(state, std::move(model));
  }
  state.counters["ideas"] = static_cast<double>(ideas);
  // Mean seconds per start spent opening the store and building the model from it.
  state.counters["open_s"] = open_s / static_cast<double>(state.iterations());
  state.counters["model_s"] = model_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstFrameDurable64k)->Unit(benchmark::kMillisecond)->Iterations(3);

// What keeping every hit costs: Model::run_query (every matching idea with its citation) over
// the 64k store, for the first 20 queries of queries-debian.txt, against the best six ids and
// their citations alone (what a page of cards needs) in the same run. No display needed.
void BM_QueryEveryHit64k(benchmark::State& state) {
  std::string why;
  const fs::path dir = corpus_store(why);
  const fs::path queries_file = fs::path(TESSARY_SHARED_DATA) / "queries-debian.txt";
  if (dir.empty() || !fs::exists(queries_file)) {
    state.SkipWithError(dir.empty() ? why.c_str() : "no queries-debian.txt");
    return;
  }
  auto store = store::TessaryStore::open(dir, desktop::kStoreDim);
  if (!store) {
    state.SkipWithError(store.error().to_string().c_str());
    return;
  }
  desktop::Model model = desktop::Model::from_store(std::move(*store));
  std::vector<std::string> queries;
  std::ifstream in(queries_file);
  for (std::string line; queries.size() < 20 && std::getline(in, line);) queries.push_back(line);
  const bool every = state.range(0) != 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& q : queries) {
      if (every) {
        model.query = q;
        model.run_query();
        hits += model.hits.size();
      } else {
        for (const search::SearchHit& hit : model.search().search(q, desktop::kCardsPerPage)) {
          benchmark::DoNotOptimize(hit.citation);
          ++hits;
        }
      }
    }
  }
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["hits_per_query"] = static_cast<double>(hits) / queries.size();
}
BENCHMARK(BM_QueryEveryHit64k)->ArgName("every")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The window over a store whose model is still being built: manual time up to the first
// presented frame; "ready_s" is the mean time until the model was there.
void BM_FirstFrameLoading(benchmark::State& state) {
  const fs::path dir = ranged_corpus_store(state);
  if (dir.empty()) return;
  using Clock = std::chrono::steady_clock;
  double ready_s = 0;
  int loading_at_first_frame = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const desktop::LaunchMode mode{desktop::LaunchMode::Kind::Store, dir.string(), {}};
    auto loader = std::make_unique<desktop::ModelLoader>(
        desktop::load_subject(mode),
        [mode](const desktop::ModelLoader::Report& report)
            -> tessary::base::Result<std::unique_ptr<desktop::Workstation>> {
          auto model = desktop::build_model(mode, report);
          if (!model) return std::unexpected(std::move(model.error()));
          return std::unique_ptr<desktop::Workstation>(std::move(*model));
        });
    auto font = desktop::find_font(desktop::kFontCandidates);
    if (!font) {
      state.SkipWithError(font.error().to_string().c_str());
      return;
    }
    std::unique_ptr<desktop::ModelLoader> pending;
    {
      desktop::App app(std::move(loader), std::move(*font));
      auto done = app.run(desktop::StopAfter::FirstFrame);
      const auto t1 = Clock::now();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      if (!done) {
        state.SkipWithError(done.error().to_string().c_str());
        return;
      }
      loading_at_first_frame += app.loading() ? 1 : 0;
      pending = app.release_loader();
    }
    if (pending != nullptr) {
      auto model = pending->take();
      if (!model) {
        state.SkipWithError(model.error().to_string().c_str());
        return;
      }
    }
    ready_s += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["ready_s"] = ready_s / static_cast<double>(state.iterations());
  state.counters["rss_mib"] = memory_mib("VmRSS:");
  state.counters["peak_mib"] = memory_mib("VmHWM:");
  // Starts whose first frame came while the model was still being built (the loading line).
  state.counters["loading_frames"] = loading_at_first_frame;
}
BENCHMARK(BM_FirstFrameLoading)
    ->ArgName("corpus_500k")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// What the window's model held before it opened stores read-only: the store opened as a
// writer (its whole graph replayed) and the search over it. Time until searchable, and the
// memory of the process afterwards; run alone (--benchmark_filter) for a peak of its own.
void BM_ReadyAsWriter(benchmark::State& state) {
  const fs::path dir = ranged_corpus_store(state);
  if (dir.empty()) return;
  double rss = 0;
  for (auto _ : state) {
    auto store = store::TessaryStore::open(dir, desktop::kStoreDim);
    if (!store) {
      state.SkipWithError(store.error().to_string().c_str());
      return;
    }
    desktop::Model model = desktop::Model::from_store(std::move(*store));
    benchmark::DoNotOptimize(model.search().idea_count());
    rss = memory_mib("VmRSS:");
  }
  state.counters["rss_mib"] = rss;
  state.counters["peak_mib"] = memory_mib("VmHWM:");
}
BENCHMARK(BM_ReadyAsWriter)->ArgName("corpus_500k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The model as the window now builds it for an existing store (from the kept search file,
// read-only): time until searchable; then "graph_s", the time until the follower has read the
// graph in the background once the Verify view asks for it (what the detail panel and the
// audit read beyond the search), and the memory of the process at each point.
void BM_ReadyFromKeptFile(benchmark::State& state) {
  const fs::path dir = ranged_corpus_store(state);
  if (dir.empty()) return;
  using Clock = std::chrono::steady_clock;
  // Memory is that of the first start, before any other ran in this process.
  double graph_s = 0, rss_ready = 0, rss_graph = 0, peak = 0;
  bool first = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::unique_ptr<desktop::Model> model = window_model(dir);
    if (model == nullptr) {
      state.SkipWithError("the model could not be built");
      return;
    }
    if (first) rss_ready = memory_mib("VmRSS:");
    state.PauseTiming();
    desktop::WakeCounter wakes;
    model->follow([&wakes] { wakes.notify(); });
    model->tab = static_cast<std::uint8_t>(desktop::View::Verify);  // which asks for the graph
    model->prepare_frame();
    while (!model->has_store() && wakes.wait(std::chrono::seconds(120))) model->take_news();
    graph_s += std::chrono::duration<double>(Clock::now() - t0).count();
    if (first) {
      rss_graph = memory_mib("VmRSS:");
      peak = memory_mib("VmHWM:");
      first = false;
    }
    model.reset();
    state.ResumeTiming();
  }
  state.counters["graph_s"] = graph_s / static_cast<double>(state.iterations());
  state.counters["rss_ready_mib"] = rss_ready;
  state.counters["rss_graph_mib"] = rss_graph;
  state.counters["peak_mib"] = peak;
}
BENCHMARK(BM_ReadyFromKeptFile)
    ->ArgName("corpus_500k")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// From the end of a `tessary ingest` of one new idea (the process has exited) to that idea
// being found by the window's model, which follows the store with its default check interval
// (0.5 s): manual time. Needs the `tessary` tool beside this benchmark's build.
void BM_IngestToSearchable(benchmark::State& state) {
  const fs::path dir = ranged_corpus_store(state);
  if (dir.empty()) return;
  if (!fs::exists(TESSARY_CLI)) {
    state.SkipWithError("no tessary tool");
    return;
  }
  std::unique_ptr<desktop::Model> model = window_model(dir);
  if (model == nullptr) {
    state.SkipWithError("the model could not be built");
    return;
  }
  desktop::WakeCounter wakes;
  model->follow([&wakes] { wakes.notify(); });
  using Clock = std::chrono::steady_clock;
  const fs::path input = fs::temp_directory_path() / "tessary-desktop-bench-idea.jsonl";
  double ingest_s = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string word = "okapibench" + std::to_string(::getpid()) + "x" + std::to_string(n++);
    std::ofstream(input) << R"({"type":"media","id":"bench:talk","platform":"bench",)"
                         << R"("url":"https://example.org/bench","kind":"video"})" << '\n'
                         << R"({"type":"idea","media_id":"bench:talk","t_start":1,"statement":")"
                         << word << R"( is new","quote":"new"})" << '\n';
    const auto t0 = Clock::now();
    const std::string cli = TESSARY_CLI, dir_s = dir.string(), input_s = input.string();
    const char* argv[] = {cli.c_str(), "ingest", dir_s.c_str(), input_s.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, cli.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
            0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("tessary ingest failed");
      return;
    }
    const auto ended = Clock::now();
    ingest_s += std::chrono::duration<double>(ended - t0).count();
    while (model->search().search(word, 1).empty()) {
      if (!wakes.wait(std::chrono::seconds(120))) {
        state.SkipWithError("the new idea was not found");
        return;
      }
      model->take_news();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - ended).count());
  }
  fs::remove(input);
  state.counters["ingest_s"] = ingest_s / static_cast<double>(state.iterations());
  state.counters["rss_mib"] = memory_mib("VmRSS:");
}
BENCHMARK(BM_IngestToSearchable)
    ->ArgName("corpus_500k")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

// Last: Xlib's macros (Status, None, Bool) would change the names of everything above.
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  Display* held = XOpenDisplay(nullptr);  // null without a display: starts then fail alike
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (held != nullptr) XCloseDisplay(held);
  return 0;
}
