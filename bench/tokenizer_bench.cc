// Throughput of the multilingual tokenizer in MB/s of input text, per text the way the index
// build cuts it. English: the statement and quote of the first 20,000 ideas of
// ../shared/data/ideas-debian-64k.jsonl.gz (skipped when absent). Japanese: the Japanese seed
// idea's statement and quote (kana, kanji and a few ASCII words), repeated.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessary-ffi/seed_corpus.h"
#include "tessary-query/tokenizer.h"

namespace {

std::vector<std::string> english_texts() {
  std::vector<std::string> texts;
  gzFile f = gzopen(TESSARY_SHARED_DATA "/ideas-debian-64k.jsonl.gz", "rb");
  if (!f) return texts;
  std::vector<char> line(1 << 20);
  while (texts.size() < 20000 && gzgets(f, line.data(), static_cast<int>(line.size()))) {
    const auto j = nlohmann::json::parse(line.data(), nullptr, false);
    if (j.is_discarded() || j.value("type", "") != "idea") continue;
    texts.push_back(j.value("statement", "") + " " + j.value("quote", ""));
  }
  gzclose(f);
  return texts;
}

std::vector<std::string> japanese_texts() {
  const auto docs = tessary::ffi::bundled_seed_docs();
  std::vector<std::string> texts;
  for (const auto& d : docs)
    if (d.id == "seed-cjk-quantum")
      for (int i = 0; i < 2000; ++i) texts.push_back(d.statement + " " + d.quote);
  return texts;
}

void run(benchmark::State& state, const std::vector<std::string>& texts) {
  if (texts.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  size_t bytes = 0, terms = 0;
  for (const auto& t : texts) bytes += t.size();
  tessary::query::TermList list;
  for (auto _ : state) {
    for (const auto& t : texts) {
      tessary::query::tokenize_into(t, list);
      terms += list.size();
    }
    benchmark::DoNotOptimize(terms);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["terms/text"] =
      static_cast<double>(terms) / static_cast<double>(state.iterations() * texts.size());
}

void BM_TokenizeEnglish(benchmark::State& state) {
  static const auto texts = english_texts();
  run(state, texts);
}
BENCHMARK(BM_TokenizeEnglish)->Unit(benchmark::kMillisecond);

void BM_TokenizeJapanese(benchmark::State& state) {
  static const auto texts = japanese_texts();
  run(state, texts);
}
BENCHMARK(BM_TokenizeJapanese)->Unit(benchmark::kMillisecond);

// The vector-of-strings form, for comparison with the buffer-reusing form above.
void BM_TokenizeEnglishVectors(benchmark::State& state) {
  static const auto texts = english_texts();
  if (texts.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  for (auto _ : state)
    for (const auto& t : texts) benchmark::DoNotOptimize(tessary::query::tokenize_multilingual(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TokenizeEnglishVectors)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
