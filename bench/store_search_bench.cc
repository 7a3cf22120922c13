// Searching a store as a user meets it, on the Debian corpora:
//  1. the kept search file against an index built afresh over the same store: 1,000 queries
//     of queries-debian.txt, top 6, same ideas, same scores to the bit, same order; once for
//     the file `tessary ingest` kept, once for one caught up from the second half of the log;
//  2. `tessary search STORE QUERY` as a whole process against the same query through the
//     `sqlite3` command on an on-disk FTS5 table of the same texts (statement, space, quote),
//     rotating which goes first, wall time and peak memory of each process;
//  3. `tessary stats STORE` against `tessary --version`.
// Reads ../shared/data/ideas-debian-{64k,500k}.jsonl.gz and queries-debian.txt; skips a
// corpus whose file is absent. Stores are made with `tessary ingest` under --work (default
// /tmp/tessary-store-search-bench) and reused by later runs.
//   store_search_bench [64k|500k|all] [--processes N] [--work DIR] [--data DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/fts_table.h"
#include "bench/process_run.h"
#include "ostrune/wal_reader.h"
#include "tessary-search/idea_search.h"
#include "tessary-store/tessary_store.h"

namespace {

namespace fs = std::filesystem;
using namespace tessary::bench;
using tessary::search::IdeaSearch;
using tessary::search::SearchHit;
using tessary::search::SearchOrigin;
using tessary::store::TessaryStore;

// Counts queries whose hits differ in any idea, score bit or position.
size_t mismatches(const IdeaSearch& a, const IdeaSearch& b,
                  const std::vector<std::string>& queries) {
  size_t bad = 0;
  for (const std::string& q : queries) {
    const std::vector<SearchHit> x = a.search(q, 6), y = b.search(q, 6);
    bool same = x.size() == y.size();
    for (size_t i = 0; same && i < x.size(); ++i) {
      same = x[i].row == y[i].row && x[i].citation == y[i].citation &&
             std::memcmp(&x[i].score, &y[i].score, sizeof(double)) == 0;
    }
    bad += same ? 0 : 1;
  }
  return bad;
}

// A copy of `store` whose log holds only the frames before `cut` (a frame boundary).
void copy_prefix(const fs::path& store, const fs::path& to, uint64_t cut) {
  fs::remove_all(to);
  fs::create_directories(to);
  std::ifstream in(store / "ostrune.wal", std::ios::binary);
  std::ofstream out(to / "ostrune.wal", std::ios::binary);
  std::vector<char> buf(1 << 20);
  uint64_t left = cut;
  while (left > 0 && in) {
    in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, buf.size())));
    out.write(buf.data(), in.gcount());
    left -= static_cast<uint64_t>(in.gcount());
  }
}

void append_rest(const fs::path& store, const fs::path& to, uint64_t cut) {
  std::ifstream in(store / "ostrune.wal", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(cut));
  std::ofstream out(to / "ostrune.wal", std::ios::binary | std::ios::app);
  out << in.rdbuf();
}

void bench_corpus(const std::string& name, const std::string& corpus,
                  const std::vector<std::string>& queries, const fs::path& work,
                  const std::string& tessary, size_t processes) {
  const fs::path dir = work / name;
  const fs::path store = dir / "store";
  fs::create_directories(dir);
  if (!fs::exists(dir / "ingested")) {
    fs::remove_all(store);
    std::printf("%s: ingesting %s ...\n", name.c_str(), corpus.c_str());
    const Run r = run_process({tessary, "ingest", store.string(), corpus});
    if (r.status != 0) {
      std::printf("%s: ingest failed\n", name.c_str());
      return;
    }
    std::ofstream(dir / "ingested") << "1\n";
  }
  make_fts(corpus, dir / "fts.db");

  // 1. Identical answers.
  {
    if (auto kept = IdeaSearch::from_kept(store); !kept) {
      std::printf("%s: %s; a writer rebuilds it\n", name.c_str(), kept.error().message().c_str());
      auto writer = TessaryStore::open(store);
      if (writer) (void)IdeaSearch::for_store(**writer);
    }
    auto kept = IdeaSearch::from_kept(store);
    auto opened = TessaryStore::open_read_only(store);
    if (!kept || !opened) {
      std::printf("%s: cannot open the kept file or the store\n", name.c_str());
      return;
    }
    const IdeaSearch fresh = IdeaSearch::rebuilt(**opened);
    std::printf("%s: kept file (%s, %zu ideas) vs fresh build: %zu of %zu queries differ\n",
                name.c_str(), kept->origin() == SearchOrigin::Kept ? "current" : "caught up",
                kept->idea_count(), mismatches(*kept, fresh, queries), queries.size());

    // Caught up: a store holding the first half of the log keeps its file, then gets the
    // rest of the log.
    uint64_t cut = 0, frames = 0;
    const uint64_t half = fs::file_size(store / "ostrune.wal") / 2;
    (void)ostrune::scan_frames(store / "ostrune.wal", [&](uint64_t, std::span<const uint8_t> p) {
      if (cut >= half) return false;
      cut += ostrune::kFrameHeaderSize + p.size();
      ++frames;
      return true;
    });
    const fs::path half_store = dir / "half";
    copy_prefix(store, half_store, cut);
    {
      auto writer = TessaryStore::open(half_store);
      if (writer) (void)IdeaSearch::for_store(**writer);
    }
    append_rest(store, half_store, cut);
    auto caught = IdeaSearch::from_kept(half_store);
    if (caught) {
      const auto t0 = Clock::now();
      auto again = IdeaSearch::from_kept(half_store);
      const double catch_s = seconds_since(t0);
      std::printf(
          "%s: caught up from frame %llu (%s, %zu ideas, %.2f s) vs fresh build: %zu of %zu "
          "queries differ\n",
          name.c_str(), static_cast<unsigned long long>(frames),
          caught->origin() == SearchOrigin::CaughtUp ? "caught up" : "not caught up",
          caught->idea_count(), catch_s, mismatches(*caught, fresh, queries), queries.size());
    }
    fs::remove_all(half_store);
  }

  // 2. Whole processes, rotating which goes first.
  Series ours, sqlite;
  const size_t n = std::min(processes, queries.size());
  alternate(
      n,
      [&](size_t i) {
        ours.add(run_process({tessary, "search", store.string(), queries[i]}));
      },
      [&](size_t i) {
        sqlite.add(run_process({"/usr/bin/sqlite3", (dir / "fts.db").string(),
                                fts_select(fts5_any_word(queries[i]))}));
      });
  for (size_t i = 0; i < std::min<size_t>(n, 20); ++i) {
    ours.add_rss(peak_rss_mb({tessary, "search", store.string(), queries[i]}));
    sqlite.add_rss(peak_rss_mb(
        {"/usr/bin/sqlite3", (dir / "fts.db").string(), fts_select(fts5_any_word(queries[i]))}));
  }
  const double om = ours.quantile(50), sm = sqlite.quantile(50);
  std::printf("%s: whole process over %zu queries, median / p90 / peak RSS (first 20):\n",
              name.c_str(), n);
  std::printf("  tessary search   %7.1f ms  %7.1f ms  %6.1f MB  (failures %d)\n", om * 1e3,
              ours.quantile(90) * 1e3, ours.max_rss_mb, ours.failures);
  std::printf("  sqlite3 fts5     %7.1f ms  %7.1f ms  %6.1f MB  (failures %d)\n", sm * 1e3,
              sqlite.quantile(90) * 1e3, sqlite.max_rss_mb, sqlite.failures);
  std::printf("  ratio (median)   %.2f x\n", om / sm);

  // 3. Counts against the cheapest process of the same binary.
  Series stats, version;
  alternate(
      40,
      [&](size_t) {
        stats.add(run_process({tessary, "stats", store.string()}));
      },
      [&](size_t) {
        version.add(run_process({tessary, "--version"}));
      });
  stats.add_rss(peak_rss_mb({tessary, "stats", store.string()}));
  const double st = stats.quantile(50), vt = version.quantile(50);
  std::printf("  tessary stats    %7.1f ms  (peak %.1f MB); --version %.1f ms; ratio %.2f x\n",
              st * 1e3, stats.max_rss_mb, vt * 1e3, st / vt);
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = "all";
  size_t processes = 200;
  fs::path work = "/tmp/tessary-store-search-bench";
  std::string data = TESSARY_SHARED_DATA;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--processes" && i + 1 < argc) {
      processes = std::stoul(argv[++i]);
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (a == "64k" || a == "500k" || a == "all") {
      which = a;
    } else {
      std::fprintf(
          stderr,
          "usage: store_search_bench [64k|500k|all] [--processes N] [--work DIR] [--data DIR]\n");
      return 2;
    }
  }
  const std::vector<std::string> queries = read_queries(data, "store_search_bench");
  if (queries.empty()) return 0;
  for (const std::string& name : chosen_corpora(which)) {
    const std::string corpus = corpus_path(data, name);
    if (!fs::exists(corpus)) {
      std::printf("%s: %s absent, skipped\n", name.c_str(), corpus.c_str());
      continue;
    }
    bench_corpus(name, corpus, queries, work, TESSARY_CLI, processes);
  }
  return 0;
}
