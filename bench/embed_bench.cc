// Sentence-embedding throughput of our forward pass: sentences a second on one thread, by
// batch size, and on every core (one embedder shared by N threads, each embedding its own
// share in batches). The sentences are the ideas of the Debian 500k corpus (statement
// only; each is one sentence of a package description) under the shared data directory;
// without it, the fixture sentences of tessary-embed repeated. Needs the model (scripts/
// setup fetches it); says so and exits 0 without it. The baseline of the same run is the
// tokenizer alone on the same sentences.
//
//   embed_bench [--count=N] [--threads=N] [--model=DIR]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_corpus.h"
#include "tessary-embed/embedder.h"
#include "tessary-embed/model_files.h"

namespace {

using tessary::bench::Clock;
using tessary::bench::seconds_since;
using tessary::embed::Embedder;
using tessary::embed::kEmbeddingDim;

std::vector<std::string> sentences(size_t count) {
  std::vector<std::string> out;
  const std::string corpus = tessary::bench::corpus_path(TESSARY_SHARED_DATA, "500k");
  tessary::bench::read_gz_lines(corpus, [&](std::string_view line) {
    if (out.size() >= count || line.find("\"type\":\"idea\"") == std::string_view::npos) return;
    auto j = nlohmann::json::parse(line);
    out.push_back(j.value("statement", ""));
  });
  if (!out.empty()) {
    std::printf("sentences: %zu ideas of %s\n", out.size(), corpus.c_str());
    return out;
  }
  std::ifstream in(std::string(TESSARY_SOURCE_DIR) +
                   "/tessary-embed/testdata/reference_sentences.json");
  std::vector<std::string> fixture = nlohmann::json::parse(in).get<std::vector<std::string>>();
  for (size_t i = 0; out.size() < count; ++i) out.push_back(fixture[i % fixture.size()]);
  std::printf("sentences: %zu from the fixture (corpus %s absent)\n", out.size(), corpus.c_str());
  return out;
}

double embed_all(const Embedder& e, const std::vector<std::string>& texts, size_t batch,
                 size_t threads) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<float> out(batch * kEmbeddingDim);
    std::vector<bool> present;
    std::vector<std::string_view> views;
    for (size_t at; (at = next.fetch_add(batch)) < texts.size();) {
      views.assign(texts.begin() + at, texts.begin() + std::min(texts.size(), at + batch));
      e.embed_batch(views, std::span(out.data(), views.size() * kEmbeddingDim), present);
    }
  };
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return static_cast<double>(texts.size()) / seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 4000;
  size_t threads = std::thread::hardware_concurrency();
  std::optional<std::filesystem::path> model;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--count=", 8) == 0) count = std::stoul(argv[i] + 8);
    if (std::strncmp(argv[i], "--threads=", 10) == 0) threads = std::stoul(argv[i] + 10);
    if (std::strncmp(argv[i], "--model=", 8) == 0) model = argv[i] + 8;
  }
  const auto dir = tessary::embed::chosen_model_dir(model);
  if (!tessary::embed::model_present(dir)) {
    std::printf("embed_bench: %s\n", tessary::embed::meaning_off_notice(dir).c_str());
    return 0;
  }
  auto t0 = Clock::now();
  auto e = Embedder::load(dir);
  if (!e) {
    std::printf("embed_bench: %s\n", e.error().to_string().c_str());
    return 1;
  }
  std::printf("model loaded in %.0f ms\n", 1000 * seconds_since(t0));
  const auto texts = sentences(count);
  size_t pieces = 0;
  auto t1 = Clock::now();
  for (const auto& t : texts) pieces += e->tokenizer().encode(t).size();
  const double tokenize_rate = static_cast<double>(texts.size()) / seconds_since(t1);
  std::printf("mean pieces per sentence: %.1f\n",
              static_cast<double>(pieces) / static_cast<double>(texts.size()));
  std::printf("%-28s %14s %10s\n", "run", "sentences/s", "vs tokens");
  std::printf("%-28s %14.0f %10s\n", "tokenizer only, 1 thread", tokenize_rate, "1.0");
  for (size_t batch : {1, 8, 32, 128}) {
    double rate = embed_all(*e, texts, batch, 1);
    std::printf("embed, 1 thread, batch %-4zu %14.0f %10.3f\n", batch, rate, rate / tokenize_rate);
  }
  if (e->tokenizer().vocabulary_size() > 0 &&
      tessary::embed::best_matrix_kernel() != tessary::embed::MatrixKernel::Portable) {
    auto portable = Embedder::load(dir, tessary::embed::MatrixKernel::Portable);
    if (portable) {
      double rate = embed_all(*portable, texts, 32, 1);
      std::printf("portable kernel, 1 thread, 32 %11.0f %10.3f\n", rate, rate / tokenize_rate);
    }
  }
  double all = embed_all(*e, texts, 32, threads);
  std::printf("embed, %2zu threads, batch 32  %14.0f %10.3f\n", threads, all, all / tokenize_rate);
  return 0;
}
