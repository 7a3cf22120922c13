// Meaning search: recall@10 of the kept vectors' search (a scan of sign codes, the best
// candidates ranked by their int8 codes) against exact search over the float vectors, the
// time of one search, and the memory the vectors take. The points are the first N ideas of
// the Debian 500k corpus (statement only) under the shared data directory, the queries the
// lines of queries-debian.txt; both are skipped, saying so, when absent. Needs the model.
//
//   meaning_bench [--count=N] [--queries=N] [--candidates=N]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/bench_corpus.h"
#include "tessary-embed/embedder.h"
#include "tessary-embed/model_files.h"
#include "tessary-search/meaning_index.h"
#include "tessary-search/vector_file.h"

namespace {

using tessary::bench::Clock;
using tessary::bench::seconds_since;
using tessary::embed::Embedder;
using tessary::search::kVectorDim;

// Returns one flat array in which text i takes the floats from i * kVectorDim up to (i + 1) *
// kVectorDim; main relies on that layout to find a vector by its text index. The threads share the
// embedder and write to separate slices of the array, so only the batch counter has to be atomic.
std::vector<float> embed_all(const Embedder& e, const std::vector<std::string>& texts) {
  std::vector<float> out(texts.size() * kVectorDim);
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<bool> present;
    std::vector<std::string_view> views;
    // Each fetch_add claims the next 32 texts for one thread, so no batch is done twice and a
    // faster thread takes more of them. With 70 texts the claims start at 0, 32 and 64; a claim of
    // 96 or more ends that thread's loop.
    for (size_t at; (at = next.fetch_add(32)) < texts.size();) {
      // The last batch may be short: for 70 texts the one starting at 64 ends at 70 and covers six
      // rows.
      const size_t end = std::min(texts.size(), at + 32);
      views.assign(texts.begin() + at, texts.begin() + end);
      e.embed_batch(views, std::span(out.data() + at * kVectorDim, (end - at) * kVectorDim),
                    present);
    }
  };
  std::vector<std::thread> pool;
  // Starts one thread fewer than the hardware offers, because the calling thread runs work() too.
  // hardware_concurrency() may return 0 when it cannot tell, and then the caller does everything
  // alone.
  for (unsigned i = 1; i < std::thread::hardware_concurrency(); ++i) pool.emplace_back(work);
  work();
  // The threads hold references to this function's locals, so they must all end before it returns.
  for (auto& t : pool) t.join();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 100000, n_queries = 200, candidates = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--count=", 8) == 0) count = std::stoul(argv[i] + 8);
    if (std::strncmp(argv[i], "--queries=", 10) == 0) n_queries = std::stoul(argv[i] + 10);
    if (std::strncmp(argv[i], "--candidates=", 13) == 0) candidates = std::stoul(argv[i] + 13);
  }
  const auto dir = tessary::embed::chosen_model_dir(std::nullopt);
  if (!tessary::embed::model_present(dir)) {
    std::printf("meaning_bench: %s\n", tessary::embed::meaning_off_notice(dir).c_str());
    return 0;
  }
  std::vector<std::string> queries =
      tessary::bench::read_queries(TESSARY_SHARED_DATA, "meaning_bench");
  std::vector<std::string> texts;
  tessary::bench::read_gz_lines(
      tessary::bench::corpus_path(TESSARY_SHARED_DATA, "500k"), [&](std::string_view line) {
        // The text test comes before the JSON parser, so only lines that will be kept are parsed.
        // It matches this exact spelling, with no space after the colon. Once count texts are
        // held, later lines are dropped unparsed.
        if (texts.size() >= count || line.find("\"type\":\"idea\"") == std::string_view::npos) {
          return;
        }
        texts.push_back(nlohmann::json::parse(line).value("statement", ""));
      });
  if (texts.empty() || queries.empty()) {
    std::printf("meaning_bench: the Debian corpus is absent, skipping\n");
    return 0;
  }
  if (queries.size() > n_queries) queries.resize(n_queries);
  auto e = Embedder::load(dir);
  auto t0 = Clock::now();
  const std::vector<float> points = embed_all(*e, texts);
  std::printf("%zu ideas embedded in %.1f s on %u threads\n", texts.size(), seconds_since(t0),
              std::thread::hardware_concurrency());

  const auto tmp = std::filesystem::temp_directory_path() / "meaning_bench";
  std::filesystem::create_directories(tmp);
  tessary::search::VectorSet set;
  set.model_sha256 = e->model_sha256();
  // Vectors are added in text order because the recall counts below take a hit's entry number for
  // an index into texts and points.
  for (size_t i = 0; i < texts.size(); ++i) {
    set.add(std::to_string(i), 0, std::span(points.data() + i * kVectorDim, kVectorDim));
  }
  if (!tessary::search::VectorFile::write(tmp, set)) return 1;
  // Lets go of the set once it is on disk; the searches below go through the opened file, while
  // points stays in memory for the exact scan.
  set = {};
  auto file = tessary::search::VectorFile::open(tmp);
  if (!file) return 1;
  const size_t file_bytes = std::filesystem::file_size(tmp / tessary::search::kVectorFileName);
  const size_t scanned = (*file)->size() * tessary::search::kSignWords * 8;

  double recall_scan = 0, recall_int8 = 0, t_scan = 0, t_exact = 0;
  const size_t k = 10;
  if (candidates == 0) candidates = tessary::search::default_candidates(k);
  for (const std::string& q : queries) {
    // The query is embedded before either clock starts, so both times cover searching alone.
    auto v = e->embed(q);
    if (!v) continue;
    auto t1 = Clock::now();
    std::vector<std::pair<float, uint32_t>> exact;
    for (uint32_t i = 0; i < texts.size(); ++i) {
      float d = 0;
      // The score is the dot product, stored negated so that an ascending sort puts the best
      // first: 0.9 and 0.4 become -0.9 and -0.4. Equal scores fall back to the lower index.
      for (size_t j = 0; j < kVectorDim; ++j) d += (*v)[j] * points[i * kVectorDim + j];
      exact.push_back({-d, i});
    }
    std::partial_sort(exact.begin(), exact.begin() + k, exact.end());
    t_exact += seconds_since(t1);
    std::unordered_set<uint32_t> truth;
    for (size_t i = 0; i < k; ++i) truth.insert(exact[i].second);
    auto t2 = Clock::now();
    auto hits = tessary::search::nearest_vectors(**file, *v, k, candidates);
    t_scan += seconds_since(t2);
    // Each hit adds 1 if it is among the exact top ten, whatever its rank. Over 200 queries, 1900
    // such hits give 1900 / (200 * 10) = 0.95.
    for (const auto& h : hits) recall_scan += truth.count(h.entry);
    // Runs outside the timers. It leaves out the sign scan, so the gap between the two recalls is
    // what the scan loses, and the rest of the way to 1 is what the int8 codes lose.
    for (const auto& h : tessary::search::nearest_vectors_exhaustive(**file, *v, k)) {
      recall_int8 += truth.count(h.entry);
    }
  }
  const double nq = double(queries.size());
  std::printf("queries: %zu, k %zu, candidates %zu\n", queries.size(), k, candidates);
  std::printf("recall@10, sign scan + int8 ranking vs exact float: %.4f\n", recall_scan / (nq * k));
  std::printf("recall@10, int8 codes of every vector vs exact float: %.4f\n",
              recall_int8 / (nq * k));
  std::printf("one search: scan %.2f ms, exact float scan %.2f ms (%.1fx)\n", 1000 * t_scan / nq,
              1000 * t_exact / nq, t_exact / t_scan);
  std::printf(
      "vectors file %.1f MB; read by every query (sign codes) %.1f MB; float vectors "
      "would be %.1f MB\n",
      double(file_bytes) / 1e6, double(scanned) / 1e6, double(texts.size()) * kVectorDim * 4 / 1e6);
  std::filesystem::remove_all(tmp);
  return 0;
}
