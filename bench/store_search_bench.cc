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

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "ostrune/wal_reader.h"
#include "tessary-search/idea_search.h"
#include "tessary-store/tessary_store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tessary::bench;
using tessary::search::IdeaSearch;
using tessary::search::SearchHit;
using tessary::search::SearchOrigin;
using tessary::store::TessaryStore;

struct Run {
  double seconds = 0;
  double max_rss_mb = 0;  // filled by peak_rss_mb(), not by run_process()
  int status = 0;
};

// Runs argv[0] with these arguments (no shell), its output thrown away.
Run run_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  Run r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    r.status = -1;
    return r;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.seconds = seconds_since(t0);
  r.status = status;
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

// Peak resident memory of the process, through /usr/bin/time: the spawned child's own figure
// would count the pages of this big process that it shared until exec.
double peak_rss_mb(std::vector<std::string> args) {
  const std::string out = "/tmp/store_search_bench.rss." + std::to_string(getpid());
  args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", out});
  run_process(args);
  std::ifstream in(out);
  double kb = 0;
  in >> kb;
  fs::remove(out);
  return kb / 1024.0;
}

// The FTS5 table of the same texts our index holds.
bool make_fts(const std::string& corpus, const fs::path& db_path) {
  if (fs::exists(db_path)) return true;
  const fs::path tmp = db_path.string() + ".tmp";
  fs::remove(tmp);
  sqlite3* db = nullptr;
  if (sqlite3_open(tmp.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "CREATE VIRTUAL TABLE ideas USING fts5(body)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ideas(body) VALUES (?)", -1, &ins, nullptr);
  for_each_idea(corpus, [&](const nlohmann::json& j) {
    const std::string text = j.value("statement", "") + " " + j.value("quote", "");
    sqlite3_bind_text(ins, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  });
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::rename(tmp, db_path);
  return true;
}

// The FTS5 match of a query inside an SQL string literal.
std::string fts_sql(const std::string& query) {
  const std::string match = fts5_any_word(query);
  std::string literal;
  for (char c : match) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  return "SELECT rowid, body FROM ideas WHERE ideas MATCH '" + literal +
         "' ORDER BY bm25(ideas) LIMIT 6;";
}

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

struct Series {
  std::vector<double> seconds;
  double max_rss_mb = 0;
  int failures = 0;
  void add(const Run& r) {
    seconds.push_back(r.seconds);
    failures += r.status != 0;
  }
  void add_rss(double mb) { max_rss_mb = std::max(max_rss_mb, mb); }
  double quantile(size_t percent) {
    std::sort(seconds.begin(), seconds.end());
    return seconds.empty() ? 0 : at_percent(seconds, percent);
  }
};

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
  for (size_t i = 0; i < n; ++i) {
    const std::string& q = queries[i];
    auto run_ours = [&] { ours.add(run_process({tessary, "search", store.string(), q})); };
    auto run_sqlite = [&] {
      sqlite.add(run_process({"/usr/bin/sqlite3", (dir / "fts.db").string(), fts_sql(q)}));
    };
    if (i % 2 == 0) {
      run_ours();
      run_sqlite();
    } else {
      run_sqlite();
      run_ours();
    }
  }
  for (size_t i = 0; i < std::min<size_t>(n, 20); ++i) {
    ours.add_rss(peak_rss_mb({tessary, "search", store.string(), queries[i]}));
    sqlite.add_rss(
        peak_rss_mb({"/usr/bin/sqlite3", (dir / "fts.db").string(), fts_sql(queries[i])}));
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
  for (size_t i = 0; i < 40; ++i) {
    auto run_stats = [&] { stats.add(run_process({tessary, "stats", store.string()})); };
    auto run_version = [&] { version.add(run_process({tessary, "--version"})); };
    if (i % 2 == 0) {
      run_stats();
      run_version();
    } else {
      run_version();
      run_stats();
    }
  }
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
