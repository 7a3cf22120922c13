// What the query language costs over a store as a user meets it, on the Debian corpora:
//  1. in one process over the kept search file, each query of two or more words of
//     queries-debian.txt asked plainly ("a b c") and with its first two words as a phrase and
//     two filters that every idea of the corpus passes ("\"a b\" c kind:video lang:en", so
//     that the filters are judged for every candidate); median and p90 of each query's best
//     time over the rounds, and the ratio of the medians;
//  2. `tessary search STORE QUERY` as a whole process against the `sqlite3` command on an
//     on-disk FTS5 table of the same texts, the two alternating which goes first: the phrase
//     query against the phrase and the other words (`"a b" AND (c)`), the plain query against
//     any of its words, each `ORDER BY bm25(ideas) LIMIT 6`; and `tessary --version`;
//  3. the size of the kept search file against what it would be without the positions that
//     phrases read (their two sections and those sections' chunk checksums).
// Reads ../shared/data/ideas-debian-{64k,500k}.jsonl.gz and queries-debian.txt; skips a
// corpus whose file is absent. Stores are made with `tessary ingest` under --work (default
// /tmp/tessary-query-syntax-bench) and reused by later runs.
//   query_syntax_bench [64k|500k|all] [--rounds N] [--processes N] [--work DIR] [--data DIR]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/fts_table.h"
#include "bench/process_run.h"
#include "tessary-search/idea_search.h"
#include "tessary-search/query_syntax.h"
#include "tessary-store/tessary_store.h"

namespace {

namespace fs = std::filesystem;
using namespace tessary::bench;
using tessary::search::IdeaSearch;
using tessary::search::ParsedQuery;

// The syntax filters every idea of the Debian corpora passes.
constexpr const char* kFilters = "kind:video lang:en";

struct Pair {
  std::string plain, syntax;  // for the search
  std::string fts_phrase;     // for sqlite3
};

std::vector<std::string> words_of(const std::string& query) {
  std::istringstream in(query);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The queries of two or more words, asked both ways.
std::vector<Pair> pairs_of(const std::vector<std::string>& queries) {
  std::vector<Pair> out;
  for (const std::string& q : queries) {
    const std::vector<std::string> w = words_of(q);
    if (w.size() < 2) continue;
    Pair p;
    p.plain = q;
    p.syntax = "\"" + w[0] + " " + w[1] + "\"";
    std::string rest;
    for (size_t i = 2; i < w.size(); ++i) rest += (rest.empty() ? "" : " ") + w[i];
    if (!rest.empty()) p.syntax += " " + rest;
    p.syntax += std::string(" ") + kFilters;
    p.fts_phrase = "\"" + w[0] + " " + w[1] + "\"";
    if (!rest.empty()) p.fts_phrase += " AND (" + fts5_any_word(rest) + ")";
    out.push_back(std::move(p));
  }
  return out;
}

// The best time of rank(query, 6) over `rounds` runs.
double best_time(const IdeaSearch& search, const ParsedQuery& query, int rounds, size_t& hits) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    hits = search.rank(query, 6).size();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

double quantile(std::vector<double> v, size_t percent) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : at_percent(v, percent);
}

bool make_store(const std::string& name, const std::string& corpus, const fs::path& dir,
                const std::string& tessary) {
  const fs::path store = dir / "store";
  fs::create_directories(dir);
  if (fs::exists(dir / "ingested")) return true;
  fs::remove_all(store);
  std::printf("%s: ingesting %s ...\n", name.c_str(), corpus.c_str());
  if (run_process({tessary, "ingest", store.string(), corpus}).status != 0) {
    std::printf("%s: ingest failed\n", name.c_str());
    return false;
  }
  std::ofstream(dir / "ingested") << "1\n";
  return true;
}

void bench_corpus(const std::string& name, const std::string& corpus,
                  const std::vector<Pair>& pairs, const fs::path& work, const std::string& tessary,
                  int rounds, size_t processes) {
  const fs::path dir = work / name;
  const fs::path store = dir / "store";
  if (!make_store(name, corpus, dir, tessary)) return;
  if (auto kept = IdeaSearch::from_kept(store); !kept) {
    // A file of another version, say: a writer makes it again.
    std::printf("%s: %s; a writer rebuilds it\n", name.c_str(), kept.error().message().c_str());
    if (auto writer = tessary::store::TessaryStore::open(store)) {
      (void)IdeaSearch::for_store(**writer);
    }
  }
  auto kept = IdeaSearch::from_kept(store);
  if (!kept) {
    std::printf("%s: no kept search file: %s\n", name.c_str(), kept.error().message().c_str());
    return;
  }

  // 1. In one process.
  std::vector<double> plain, syntax;
  size_t plain_hits = 0, syntax_hits = 0, with_hits = 0;
  for (const Pair& p : pairs) {
    size_t n = 0;
    plain.push_back(best_time(*kept, *tessary::search::parse_query(p.plain), rounds, n));
    plain_hits += n;
    syntax.push_back(best_time(*kept, *tessary::search::parse_query(p.syntax), rounds, n));
    syntax_hits += n;
    with_hits += n > 0;
  }
  const double pm = quantile(plain, 50), sm = quantile(syntax, 50);
  std::printf("%s: %zu queries of two or more words, best of %d rounds each (%zu ideas)\n",
              name.c_str(), pairs.size(), rounds, kept->idea_count());
  std::printf("  plain words          median %8.3f ms  p90 %8.3f ms  (%zu hits)\n", pm * 1e3,
              quantile(plain, 90) * 1e3, plain_hits);
  std::printf(
      "  phrase + 2 filters   median %8.3f ms  p90 %8.3f ms  (%zu hits, %zu queries with any)\n",
      sm * 1e3, quantile(syntax, 90) * 1e3, syntax_hits, with_hits);
  std::printf("  ratio (median)       %.2f x   (p90 %.2f x)\n", sm / pm,
              quantile(syntax, 90) / quantile(plain, 90));

  // 2. Whole processes: the phrase query, and the plain one.
  if (make_fts(corpus, dir / "fts.db")) {
    const size_t n = std::min(processes, pairs.size());
    for (const bool phrase : {true, false}) {
      Series ours, sqlite;
      alternate(
          n,
          [&](size_t i) {
            const Pair& p = pairs[i];
            ours.add(run_process({tessary, "search", store.string(), phrase ? p.syntax : p.plain}));
          },
          [&](size_t i) {
            const Pair& p = pairs[i];
            sqlite.add(run_process({"/usr/bin/sqlite3", (dir / "fts.db").string(),
                                    fts_select(phrase ? p.fts_phrase : fts5_any_word(p.plain))}));
          });
      const double om = ours.quantile(50), qm = sqlite.quantile(50);
      std::printf("%s: %s queries as whole processes (%zu), median / p90:\n", name.c_str(),
                  phrase ? "phrase + 2 filters" : "plain", n);
      std::printf("  tessary search   %7.1f ms  %7.1f ms  (failures %d)\n", om * 1e3,
                  ours.quantile(90) * 1e3, ours.failures);
      std::printf("  sqlite3 fts5     %7.1f ms  %7.1f ms  (failures %d)\n", qm * 1e3,
                  sqlite.quantile(90) * 1e3, sqlite.failures);
      std::printf("  ratio (median)   %.2f x\n", om / qm);
    }
    Series version;
    for (size_t i = 0; i < 40; ++i) version.add(run_process({tessary, "--version"}));
    std::printf("  tessary --version %6.1f ms (median)\n", version.quantile(50) * 1e3);
  }

  // 3. The file's size with and without positions.
  const uint64_t size = fs::file_size(store / "tessary.search");
  auto file = tessary::search::SearchFile::open(store);
  if (file) {
    const auto& c = (*file)->columns();
    const uint64_t positions =
        c.positions.size() * sizeof(uint32_t) + c.position_offsets.size() * sizeof(uint64_t);
    const uint64_t without = size - positions - positions / 4096 * 4;
    std::printf(
        "%s: kept search file %.1f MB, %.1f MB of it positions; without them %.1f MB: "
        "with / without %.2f x\n",
        name.c_str(), size / 1e6, positions / 1e6, without / 1e6,
        static_cast<double>(size) / static_cast<double>(without));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = "all";
  int rounds = 5;
  size_t processes = 100;
  fs::path work = "/tmp/tessary-query-syntax-bench";
  std::string data = TESSARY_SHARED_DATA;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::stoi(argv[++i]);
    } else if (a == "--processes" && i + 1 < argc) {
      processes = std::stoul(argv[++i]);
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (a == "64k" || a == "500k" || a == "all") {
      which = a;
    } else {
      std::fprintf(stderr,
                   "usage: query_syntax_bench [64k|500k|all] [--rounds N] [--processes N] "
                   "[--work DIR] [--data DIR]\n");
      return 2;
    }
  }
  const std::vector<std::string> queries = read_queries(data, "query_syntax_bench");
  if (queries.empty()) return 0;
  const std::vector<Pair> pairs = pairs_of(queries);
  for (const std::string& name : chosen_corpora(which)) {
    const std::string corpus = corpus_path(data, name);
    if (!fs::exists(corpus)) {
      std::printf("%s: %s absent, skipped\n", name.c_str(), corpus.c_str());
      continue;
    }
    bench_corpus(name, corpus, pairs, work, TESSARY_CLI, rounds, processes);
  }
  return 0;
}
