// Idea search over the real Debian corpora: index build time (tokenising included), query
// latency (median and 99th percentile over the 1,000 queries, top 6) and memory, for our
// BM25 index and, in the same run and on the same texts, for Xapian's in-memory backend
// (BM25 k1 1.5, b 0.75) and SQLite FTS5's bm25 ranking.
// Reads ../shared/data/ideas-debian-64k.jsonl.gz, ideas-debian-500k.jsonl.gz and
// queries-debian.txt; skips a corpus whose file is absent.
//   search_bench [64k|500k|all] [--passes N] [--no-xapian] [--no-sqlite]

#include <malloc.h>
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
#include "tessary-core/idea_doc.h"
#include "tessary-query/idea_index.h"

#ifdef TESSARY_BENCH_XAPIAN
#include <xapian.h>
#endif
#ifdef TESSARY_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace tessary::bench;
using tessary::core::IdeaDoc;

// malloc_trim first hands free heap pages back to the kernel, so memory released by an earlier
// engine does not hide the growth of the next. The second field of statm is the resident size in
// pages: 25,000 pages of 4096 bytes are 102.4 MB.
size_t resident_bytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Loads the whole corpus before anything is timed, so reading and JSON parsing count against no
// engine. found passes on what for_each_idea returns, which lets the caller tell an absent file
// from an empty one.
std::vector<IdeaDoc> load_ideas(const std::string& path, bool& found) {
  std::vector<IdeaDoc> docs;
  found = for_each_idea(path, [&](const nlohmann::json& j) {
    IdeaDoc d;
    d.media_id = j.value("media_id", "");
    // The suffix is the record's position in the corpus, taken before the push, so ideas of the
    // same media item still get distinct ids: the third record ends in #2.
    d.id = d.media_id + "#" + std::to_string(docs.size());
    d.statement = j.value("statement", "");
    d.quote = j.value("quote", "");
    d.speaker = j.value("speaker", "");
    d.t_start = j.value("t_start", 0.0);
    docs.push_back(std::move(d));
  });
  return docs;
}

// Each engine sets the name and leaves the rest at these defaults. own_mb stays at -1 for engines
// that report no size of their own, and print then omits it.
struct Figures {
  std::string engine;
  double build_s = 0;
  double median_ms = 0, p99_ms = 0, mean_ms = 0;
  double memory_mb = 0;  // resident growth while building
  double own_mb = -1;    // bytes the index reports for its own structures, when it can
  size_t hits = 0;       // total hits over one pass, a cross-check that every engine answers
};

// Runs every query `passes` times after one warm-up pass; latency percentiles over all runs.
void time_queries(const std::vector<std::string>& queries, int passes,
                  const std::function<size_t(const std::string&)>& run, Figures& f) {
  // The warm-up pass is the one that counts hits, and it adds to f.hits, so the caller must pass
  // in zero. With 1,000 queries and a top 6 the total is at most 6,000.
  for (const auto& q : queries) f.hits += run(q);
  std::vector<double> ms;
  ms.reserve(queries.size() * static_cast<size_t>(passes));
  // Passes run over the full query list rather than repeating one query back to back. Five passes
  // over 1,000 queries give 5,000 samples, so about 50 lie above the 99th percentile.
  for (int p = 0; p < passes; ++p) {
    for (const auto& q : queries) {
      const auto t0 = Clock::now();
      run(q);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  f.median_ms = at_percent(ms, 50);
  f.p99_ms = at_percent(ms, 99);
  double sum = 0;
  for (double v : ms) sum += v;
  // Needs at least one sample. main ensures it by stopping on an empty query list and raising
  // passes to at least 1.
  f.mean_ms = sum / static_cast<double>(ms.size());
}

// Our index, answering through sparse() (pruning where it pays); `exhaustive` gets the same
// index answering with every posting of every query term, for comparison.
Figures bench_tessary(const std::vector<IdeaDoc>& docs, const std::vector<std::string>& queries,
                      int passes, Figures& exhaustive) {
  Figures f{"tessary"};
  std::vector<IdeaDoc> copy = docs;  // from_docs takes the list over; copying is not timed
  // Taken after the copy, so the texts handed to the index are already in the baseline and the
  // growth shows what the build adds to them.
  const size_t rss0 = resident_bytes();
  const auto t0 = Clock::now();
  auto index = tessary::query::TessaryIndex::from_docs(std::move(copy));
  f.build_s = seconds_since(t0);
  // Read after build_s is fixed, so the heap trim is not charged to the build. Both values become
  // double before subtracting because an unsigned difference would wrap if the resident size had
  // shrunk.
  f.memory_mb = (static_cast<double>(resident_bytes()) - static_cast<double>(rss0)) / 1e6;
  f.own_mb = static_cast<double>(index.bm25().memory_bytes()) / 1e6;
  time_queries(
      queries, passes, [&](const std::string& q) { return index.sparse(q, 6).size(); }, f);
  // Build time and memory are shared because it is the same index; the second time_queries
  // overwrites the latencies. Hits must be cleared, or they would add to those of the first run.
  exhaustive = f;
  exhaustive.engine = "tessary-exh";
  exhaustive.hits = 0;
  // Declared outside the lambda so their capacity is reused from query to query.
  tessary::query::TermList terms;
  std::vector<std::string> ids;
  time_queries(
      queries, passes,
      [&](const std::string& q) {
        // What sparse() does, with the strategy fixed.
        tessary::query::tokenize_into(q, terms);
        ids.clear();
        // hit.doc is a position in index.ids(). The id strings are copied out so that this work is
        // timed here too.
        for (const auto& hit : index.bm25().top_k_positive(
                 terms, 6, tessary::query::Bm25Okapi::Strategy::kExhaustive))
          ids.push_back(index.ids()[hit.doc]);
        return ids.size();
      },
      exhaustive);
  return f;
}

#ifdef TESSARY_BENCH_XAPIAN
Figures bench_xapian(const std::vector<IdeaDoc>& docs, const std::vector<std::string>& queries,
                     int passes) {
  Figures f{"xapian-inmemory"};
  const size_t rss0 = resident_bytes();
  const auto t0 = Clock::now();
  Xapian::WritableDatabase db(std::string(), Xapian::DB_BACKEND_INMEMORY);
  {
    // The inner scope destroys the generator and the text buffer before resident memory is read,
    // leaving the database as what is measured.
    Xapian::TermGenerator tg;
    tg.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);
    std::string text;
    for (const IdeaDoc& d : docs) {
      Xapian::Document doc;
      tg.set_document(doc);
      // The space keeps the last word of the statement and the first of the quote from merging
      // into one term. The SQLite build joins them the same way, so both index the same text.
      text.assign(d.statement).append(" ").append(d.quote);
      tg.index_text_without_positions(text);
      db.add_document(doc);
    }
    db.commit();
  }
  f.build_s = seconds_since(t0);
  f.memory_mb = (static_cast<double>(resident_bytes()) - static_cast<double>(rss0)) / 1e6;
  Xapian::Enquire enquire(db);
  // The arguments are k1, k2, k3, b and the minimum normalised length. Zero for the last removes
  // the floor Xapian otherwise puts under the length of short documents.
  enquire.set_weighting_scheme(Xapian::BM25Weight(1.5, 0, 1, 0.75, 0));
  Xapian::QueryParser qp;
  qp.set_database(db);
  // Must match the generator's setting above: stemmed query terms would not meet the unstemmed
  // ones in the index.
  qp.set_stemming_strategy(Xapian::QueryParser::STEM_NONE);
  qp.set_default_op(Xapian::Query::OP_OR);
  time_queries(
      queries, passes,
      [&](const std::string& q) {
        enquire.set_query(qp.parse_query(q));
        // The search itself happens in get_mset, and size is the number of results returned, at
        // most 6, not the number of matching documents.
        return static_cast<size_t>(enquire.get_mset(0, 6).size());
      },
      f);
  return f;
}
#endif

#ifdef TESSARY_BENCH_SQLITE
Figures bench_sqlite(const std::vector<IdeaDoc>& docs, const std::vector<std::string>& queries,
                     int passes) {
  Figures f{"sqlite-fts5"};
  const size_t rss0 = resident_bytes();
  const auto t0 = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE VIRTUAL TABLE ideas USING fts5(body)", nullptr, nullptr, nullptr);
  // One transaction for all rows; without it SQLite would commit after every insert and the build
  // time would mostly measure that.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ideas(body) VALUES (?)", -1, &ins, nullptr);
  std::string text;
  for (const IdeaDoc& d : docs) {
    text.assign(d.statement).append(" ").append(d.quote);
    // SQLITE_TRANSIENT makes SQLite take its own copy, since text is overwritten for the next row.
    sqlite3_bind_text(ins, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  f.build_s = seconds_since(t0);
  f.memory_mb = (static_cast<double>(resident_bytes()) - static_cast<double>(rss0)) / 1e6;
  sqlite3_stmt* q = nullptr;
  // FTS5's bm25() gives better matches lower values, so ascending order puts the best first.
  sqlite3_prepare_v2(db, "SELECT rowid FROM ideas WHERE ideas MATCH ? ORDER BY bm25(ideas) LIMIT 6",
                     -1, &q, nullptr);
  std::string match;
  time_queries(
      queries, passes,
      [&](const std::string& query) {
        match = fts5_any_word(query);
        // SQLITE_STATIC skips the copy: match lives outside the lambda and is not changed until
        // the statement has been stepped through and reset.
        sqlite3_bind_text(q, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
        size_t n = 0;
        while (sqlite3_step(q) == SQLITE_ROW) ++n;
        sqlite3_reset(q);
        return n;
      },
      f);
  // The statement goes first because sqlite3_close refuses to close a connection that still has
  // one open.
  sqlite3_finalize(q);
  sqlite3_close(db);
  return f;
}
#endif

// Each factor is f over base, so an engine printed against itself shows x1.000, and a median of
// 0.2 ms against 0.5 ms shows x0.400.
void print(const Figures& f, const Figures& base) {
  std::printf(
      "%-16s build %7.3f s (x%.3f)  median %7.4f ms (x%.3f)  p99 %7.4f ms (x%.3f)  "
      "mean %7.4f ms  rss +%7.1f MB",
      f.engine.c_str(), f.build_s, f.build_s / base.build_s, f.median_ms,
      f.median_ms / base.median_ms, f.p99_ms, f.p99_ms / base.p99_ms, f.mean_ms, f.memory_mb);
  if (f.own_mb >= 0) std::printf(" (own %.1f MB)", f.own_mb);
  std::printf("  hits %zu\n", f.hits);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data = TESSARY_SHARED_DATA;
  std::string which = "all";
  int passes = 5;
  // These switches matter in builds that include the engine; elsewhere they are accepted and
  // change nothing.
  bool xapian = true, sqlite = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--passes" && i + 1 < argc) {
      passes = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-xapian") {
      xapian = false;
    } else if (a == "--no-sqlite") {
      sqlite = false;
    } else {
      which = a;
    }
  }
  const std::vector<std::string> queries = read_queries(data, "search_bench");
  if (queries.empty()) return 0;
  for (const std::string& corpus : chosen_corpora(which)) {
    const std::string path = corpus_path(data, corpus);
    bool found = false;
    const std::vector<IdeaDoc> docs = load_ideas(path, found);
    if (!found) {
      std::printf("search_bench: %s not found, skipping\n", path.c_str());
      continue;
    }
    size_t bytes = 0;
    // The extra 1 is the space the other engines' texts have between statement and quote.
    for (const auto& d : docs) bytes += d.statement.size() + 1 + d.quote.size();
    std::printf("corpus %s: %zu ideas, %.1f MB of text, %zu queries x %d passes, top 6\n",
                corpus.c_str(), docs.size(), static_cast<double>(bytes) / 1e6, queries.size(),
                passes);
    // The engines run one after another, and each frees its index on return, so no two indexes are
    // in memory together.
    std::vector<Figures> others;
#ifdef TESSARY_BENCH_XAPIAN
    if (xapian) others.push_back(bench_xapian(docs, queries, passes));
#endif
#ifdef TESSARY_BENCH_SQLITE
    if (sqlite) others.push_back(bench_sqlite(docs, queries, passes));
#endif
    Figures exhaustive;
    const Figures ours = bench_tessary(docs, queries, passes, exhaustive);
    // Ratios are ours over the baseline: below 1 means we are faster.
    for (const Figures& o : others) {
      print(o, o);
      std::printf("  %-14s vs %-15s build x%.3f  median x%.3f  p99 x%.3f  rss x%.3f\n", "tessary",
                  o.engine.c_str(), ours.build_s / o.build_s, ours.median_ms / o.median_ms,
                  ours.p99_ms / o.p99_ms, ours.memory_mb / o.memory_mb);
    }
    print(ours, ours);
    // Printed against our own normal run, which shows what pruning gains: the build factor is
    // x1.000 because the figure was copied, and a median factor above 1 means exhaustive scoring
    // is slower.
    print(exhaustive, ours);
  }
  return 0;
}
