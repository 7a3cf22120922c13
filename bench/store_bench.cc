// Durable ingest, reopen and full reads of the knowledge store on the Debian ideas corpus
// (one media and one idea line per package, two entities per idea), against SQLite holding
// the same rows (media, ideas, entities, in_media, mentions) under the same guarantee: every
// acknowledged write survives a crash of the process (WAL mode, synchronous=NORMAL, each row
// its own transaction). SQLite with one transaction per 100 rows is shown for context.
//
// Reads ../shared/data/ideas-debian-64k.jsonl.gz and skips when it is absent. The reopen
// phases run in child processes so that each peak resident size is that of the reopen alone.
//
//   store_bench [corpus.jsonl.gz]

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef TESSARY_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "tessary-core/content_key.h"
#include "tessary-core/digest.h"
#include "tessary-core/granularity.h"
#include "tessary-core/unicode.h"
#include "tessary-import/jsonl_ingest.h"
#include "tessary-store/tessary_store.h"
#include "tessary-store/utc_date.h"

namespace fs = std::filesystem;
using tessary::import::IdeaLine;
using tessary::import::JsonlItem;
using tessary::store::TessaryStore;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Peak resident set size of this process, in bytes.
uint64_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is the kernel's high-water mark in kB, so it has to be read after the work being
    // measured. stoull skips the blanks after the six-character label and stops at the unit: 2048
    // kB gives 2097152 bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

std::vector<std::string> read_gz_lines(const std::string& path) {
  std::vector<std::string> lines;
  gzFile f = gzopen(path.c_str(), "rb");
  // A file that cannot be opened gives the same empty list as an empty one; main checks that the
  // path exists beforehand.
  if (!f) return lines;
  std::string current;
  char buf[1 << 16];
  // gzgets stops after a newline or when the buffer is full, at 65535 characters. A longer line
  // comes in pieces, which gather in current until one ends with a newline.
  while (gzgets(f, buf, sizeof buf)) {
    current += buf;
    if (!current.empty() && current.back() == '\n') {
      current.pop_back();
      lines.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next line is
      // appended to it.
      current.clear();
    }
  }
  // Keeps a last line that has no newline at its end.
  if (!current.empty()) lines.push_back(std::move(current));
  gzclose(f);
  return lines;
}

// Mean time of appending 100 bytes and forcing them to the device, over `n` rounds: the
// disk's fsync latency at the time, which bounds a durable ingest that forces every 100
// appends (and does not touch SQLite's WAL mode with synchronous=NORMAL, which forces only
// at checkpoints).
double fsync_latency(const fs::path& dir, int n) {
  fs::path file = dir / "fsync-probe";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  char bytes[100] = {};
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::fwrite(bytes, 1, sizeof bytes, f);
    // fsync forces only what the kernel already holds, so the bytes must first leave the stdio
    // buffer; otherwise each round would time a sync with nothing new to write.
    std::fflush(f);
    fsync(fileno(f));
  }
  double secs = seconds_since(t0) / n;
  std::fclose(f);
  fs::remove(file);
  return secs;
}

double mib(uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// ---- ours -------------------------------------------------------------------------------

struct IngestResult {
  double seconds = 0;
  // Counts the idea lines applied, not the rows newly written. A repeated line counts in both
  // ingests alike, which keeps the two rates comparable.
  uint64_t ideas = 0;
};

IngestResult ingest_ours(const fs::path& dir, const std::vector<JsonlItem>& items) {
  auto store = TessaryStore::open(dir);
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().to_string().c_str());
    std::exit(1);
  }
  IngestResult r;
  // The clock starts once the store is open and stops before it is destroyed, so neither opening
  // nor closing is part of the rate. ingest_sqlite draws the same borders around its loop.
  auto t0 = Clock::now();
  for (const JsonlItem& item : items) {
    tessary::import::apply_jsonl_item(**store, item).value();
    r.ideas += std::holds_alternative<IdeaLine>(item);
  }
  r.seconds = seconds_since(t0);
  return r;
}

// Child: reopen, then all_ideas and stats; prints "open all_ideas stats rows peak".
int reopen_ours(const fs::path& dir) {
  auto t0 = Clock::now();
  auto store = TessaryStore::open(dir);
  if (!store) return 1;
  double open_s = seconds_since(t0);
  t0 = Clock::now();
  auto rows = (*store)->all_ideas();
  double all_s = seconds_since(t0);
  t0 = Clock::now();
  auto stats = (*store)->stats();
  double stats_s = seconds_since(t0);
  // Entities and mentions follow the peak, making seven fields. main reads them back by position
  // with sscanf, so this format and that one must change together.
  std::printf("%.6f %.6f %.6f %zu %llu %llu %llu\n", open_s, all_s, stats_s, rows.size(),
              static_cast<unsigned long long>(peak_rss()),
              static_cast<unsigned long long>(stats.entities),
              static_cast<unsigned long long>(stats.mentions));
  return 0;
}

// ---- SQLite -----------------------------------------------------------------------------

#ifdef TESSARY_BENCH_SQLITE

void check(int rc, sqlite3* db, const char* what) {
  // sqlite3_step reports success as ROW or DONE, not OK, so accepting all three lets one check
  // serve opening, preparing and stepping. Anything else ends the process, so no figures come from
  // a partial ingest.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Owns the connection and every statement made through prepare(); callers use those statements but
// must not finalize them.
class Sqlite {
 public:
  explicit Sqlite(const fs::path& file) {
    check(sqlite3_open(file.c_str(), &db_), db_, "open");
    exec("PRAGMA journal_mode=WAL");
    // WAL mode is recorded in the database file, but the synchronous setting belongs to the
    // connection, so it has to be set at each open.
    exec("PRAGMA synchronous=NORMAL");
  }
  ~Sqlite() {
    // Statements go first: sqlite3_close refuses with SQLITE_BUSY while any are still unfinalized,
    // and the connection would stay open.
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  // Runs all the statements in the string, which lets the whole schema go through in one call.
  // Result rows are ignored.
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, err);
      std::exit(1);
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), db_, sql);
    statements_.push_back(s);
    return s;
  }
  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call. Several callers pass temporaries,
  // such as the result of today_utc(), that are gone before the statement is stepped.
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void bind_opt(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
  if (v) {
    bind_text(s, i, *v);
  } else {
    // NULL must be bound explicitly, since sqlite3_reset keeps earlier bindings: without this, a
    // media row with no title would get the title of the row before.
    sqlite3_bind_null(s, i);
  }
}

// The same rows as the store writes, with the same derived keys and digests, and the same
// idempotence: a key already present writes nothing.
IngestResult ingest_sqlite(const fs::path& file, const std::vector<JsonlItem>& items,
                           int rows_per_transaction) {
  Sqlite db(file);
  // The tables are created without IF NOT EXISTS, so the file must be new; a second call on the
  // same file would end the process here. This setup is not timed.
  db.exec(
      "CREATE TABLE media(id TEXT PRIMARY KEY, platform TEXT, url TEXT, title TEXT, "
      "uploader TEXT, upload_date TEXT, duration_s REAL, native_language TEXT, license TEXT, "
      "kind TEXT, tx_in TEXT, source_blake3 TEXT);"
      "CREATE TABLE ideas(id TEXT PRIMARY KEY, media_id TEXT, statement TEXT, kind TEXT, "
      "speaker TEXT, quote TEXT, t_start REAL, t_end REAL, channel TEXT, source TEXT, "
      "confidence REAL, visual TEXT, tx_in TEXT, granularity TEXT, quote_blake3 TEXT);"
      "CREATE INDEX ideas_media ON ideas(media_id);"
      "CREATE TABLE entities(id TEXT PRIMARY KEY, label TEXT, type TEXT, aliases TEXT);"
      "CREATE TABLE in_media(idea_id TEXT, media_id TEXT, PRIMARY KEY(idea_id, media_id));"
      "CREATE TABLE mentions(idea_id TEXT, entity_id TEXT, PRIMARY KEY(idea_id, entity_id));");
  // OR IGNORE turns a repeated primary key into a step that succeeds and writes nothing, so the
  // first row with a key stays.
  sqlite3_stmt* media =
      db.prepare("INSERT OR IGNORE INTO media VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
  sqlite3_stmt* idea = db.prepare(
      "INSERT OR IGNORE INTO ideas VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)");
  sqlite3_stmt* entity = db.prepare("INSERT OR IGNORE INTO entities VALUES(?1,?2,?3,?4)");
  sqlite3_stmt* in_media = db.prepare("INSERT OR IGNORE INTO in_media VALUES(?1,?2)");
  sqlite3_stmt* mention = db.prepare("INSERT OR IGNORE INTO mentions VALUES(?1,?2)");

  int in_transaction = 0;
  // Steps one bound statement and handles the batching. With 1 row per transaction no BEGIN is
  // sent, so SQLite commits each statement by itself. With 100, 250 calls commit after the 100th
  // and 200th, and the last 50 wait for the COMMIT after the loop. Ignored duplicates count as
  // calls too, and a batch may end in the middle of an idea.
  auto run = [&](sqlite3_stmt* s) {
    if (rows_per_transaction > 1 && in_transaction == 0) db.exec("BEGIN");
    check(sqlite3_step(s), db.db(), "step");
    sqlite3_reset(s);
    if (rows_per_transaction > 1 && ++in_transaction == rows_per_transaction) {
      db.exec("COMMIT");
      in_transaction = 0;
    }
  };

  IngestResult r;
  auto t0 = Clock::now();
  for (const JsonlItem& item : items) {
    if (const auto* m = std::get_if<tessary::core::MediaRecord>(&item)) {
      bind_text(media, 1, m->id);
      bind_text(media, 2, m->platform);
      bind_text(media, 3, m->url);
      bind_opt(media, 4, m->title);
      bind_opt(media, 5, m->uploader);
      bind_opt(media, 6, m->upload_date);
      // duration_s is the one optional number, so it is bound here by hand; like bind_opt, this
      // must clear the value left from the previous row.
      if (m->duration_s) {
        sqlite3_bind_double(media, 7, *m->duration_s);
      } else {
        sqlite3_bind_null(media, 7);
      }
      bind_opt(media, 8, m->native_language);
      bind_opt(media, 9, m->license);
      bind_text(media, 10, std::string(tessary::core::media_kind_name(m->kind)));
      bind_text(media, 11, tessary::store::today_utc());
      bind_text(media, 12, tessary::core::blake3_hex(m->id + "|" + m->platform + "|" + m->url));
      run(media);
    } else if (const auto* line = std::get_if<IdeaLine>(&item)) {
      const auto& w = line->write;
      // The key comes from the store's own function and links the idea to its in_media and
      // mentions rows. It is computed inside the timed loop, as are the digests, so their cost is
      // part of the SQLite rate.
      std::string key = tessary::store::idea_key(line->media_id, w, false);
      // Only the digest uses the trimmed quote; the quote column gets the text as it came. The
      // view points into the item, which outlives this pass.
      std::string_view quote = tessary::core::trim_white_space(w.quote);
      bind_text(idea, 1, key);
      bind_text(idea, 2, line->media_id);
      bind_text(idea, 3, w.statement);
      bind_text(idea, 4, w.kind);
      bind_opt(idea, 5, w.speaker);
      bind_text(idea, 6, w.quote);
      // Negative times are stored as 0: -1 becomes 0.0, while 2.5 stays 2.5.
      sqlite3_bind_double(idea, 7, w.t_start > 0 ? w.t_start : 0.0);
      sqlite3_bind_double(idea, 8, w.t_end > 0 ? w.t_end : 0.0);
      bind_text(idea, 9, w.channel);
      bind_text(idea, 10, w.source);
      sqlite3_bind_double(idea, 11, w.confidence);
      bind_opt(idea, 12, w.visual);
      bind_text(idea, 13, tessary::store::today_utc());
      bind_text(idea, 14,
                std::string(tessary::core::granularity_name(
                    tessary::core::infer_granularity(w.statement, w.quote))));
      bind_text(idea, 15, tessary::core::blake3_hex(quote));
      run(idea);
      bind_text(in_media, 1, key);
      bind_text(in_media, 2, line->media_id);
      run(in_media);
      // An entity row is tried for every mention. Two ideas naming the same entity leave one
      // entities row, with the first label seen, and two mentions. An idea with two entities thus
      // takes six calls of run: idea, in_media, and two for each entity.
      for (const std::string& name : w.entities) {
        std::string ekey = tessary::core::entity_key(name);
        bind_text(entity, 1, ekey);
        bind_text(entity, 2, name);
        bind_text(entity, 3, "");
        bind_text(entity, 4, "[\"" + name + "\"]");
        run(entity);
        bind_text(mention, 1, key);
        bind_text(mention, 2, ekey);
        run(mention);
      }
      ++r.ideas;
    }
  }
  // Commits the last, partly filled batch within the measured time; without it those rows would be
  // rolled back when the connection closes.
  if (in_transaction > 0) db.exec("COMMIT");
  // Read before db is destroyed, so the checkpoint SQLite makes on closing is not counted, though
  // those it makes during the loop are.
  r.seconds = seconds_since(t0);
  return r;
}

// Child: open and read every row of every table; prints "seconds rows peak".
int reopen_sqlite(const fs::path& file) {
  auto t0 = Clock::now();
  uint64_t rows = 0;
  size_t bytes = 0;
  {
    // The enclosing block closes the connection before the clock is read, so closing counts
    // towards this time.
    Sqlite db(file);
    for (const char* sql : {"SELECT * FROM media", "SELECT * FROM ideas", "SELECT * FROM entities",
                            "SELECT * FROM in_media", "SELECT * FROM mentions"}) {
      sqlite3_stmt* s = db.prepare(sql);
      // Rows are copied into memory, as a program loading them would do, but the table is freed
      // before the next one is read. The peak therefore reflects one table at a time, not their
      // sum.
      std::vector<std::vector<std::string>> table;
      while (sqlite3_step(s) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
          // Numbers are converted to text here, and a NULL column gives a null pointer, which is
          // kept as an empty string.
          const unsigned char* t = sqlite3_column_text(s, c);
          row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
          bytes += row.back().size();
        }
        table.push_back(std::move(row));
        ++rows;
      }
    }
  }
  double secs = seconds_since(t0);
  std::printf("%.6f %llu %llu\n", secs, static_cast<unsigned long long>(rows),
              static_cast<unsigned long long>(peak_rss()));
  // An exit status of 1 means that not one byte of text was read.
  return bytes > 0 ? 0 : 1;
}

#endif  // TESSARY_BENCH_SQLITE

// Runs this binary again in `mode` on `path` and returns its one line of output.
std::string run_child(const char* self, const char* mode, const fs::path& path) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    // Makes the pipe the child's standard output, so that its printf reaches the parent. The two
    // original descriptors are then spare and are closed.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    // exec gives the child a fresh address space, so its peak memory does not include the corpus
    // this process holds.
    execl(self, self, mode, path.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails. _exit leaves the stdio buffers copied by fork unflushed; exit
    // would send the parent's pending output into the pipe.
    _exit(127);
  }
  // The parent must close its own write end, or the read loop would never see the end of the pipe
  // and would hang.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // The child is waited for only after the pipe is drained; in the other order a child with more
  // output than the pipe holds would block, and so would this process.
  waitpid(pid, &status, 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes are handled before anything else, so a child never loads the corpus, which
  // would swell the peak it reports.
  if (argc == 3 && std::string(argv[1]) == "--reopen-ours") return reopen_ours(argv[2]);
#ifdef TESSARY_BENCH_SQLITE
  if (argc == 3 && std::string(argv[1]) == "--reopen-sqlite") return reopen_sqlite(argv[2]);
#endif
  std::string corpus =
      argc > 1 ? argv[1] : std::string(TESSARY_SHARED_DATA) + "/ideas-debian-64k.jsonl.gz";
  if (!fs::exists(corpus)) {
    std::printf("store_bench: %s not found, skipped\n", corpus.c_str());
    return 0;
  }

  auto t0 = Clock::now();
  std::vector<std::string> lines = read_gz_lines(corpus);
  std::vector<JsonlItem> items;
  items.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    auto item = tessary::import::parse_jsonl_line(lines[i]);
    // One bad line ends the whole run, so every ingest below works on the same full list of items.
    // Line numbers are printed from 1.
    if (!item) {
      std::fprintf(stderr, "line %zu: %s\n", i + 1, item.error().to_string().c_str());
      return 1;
    }
    items.push_back(std::move(*item));
  }
  lines.clear();
  // clear() keeps the capacity; this asks for the memory back before the ingests begin.
  lines.shrink_to_fit();
  std::printf("corpus: %s, %zu lines read and parsed in %.2f s\n", corpus.c_str(), items.size(),
              seconds_since(t0));

  // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/store_bench-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  fs::path ours = root / "ours";

  // The probe runs on both sides of the ingest, in the same directory tree, so that a change in
  // the disk's speed during the run shows up in the output.
  std::printf("fsync latency before ingest: %.2f ms\n", 1000 * fsync_latency(root, 50));
  IngestResult ours_ingest = ingest_ours(ours, items);
  std::printf("fsync latency after ingest: %.2f ms\n", 1000 * fsync_latency(root, 50));
  double ours_rate = ours_ingest.ideas / ours_ingest.seconds;
  // Taken after ingest_ours has returned and its store is closed. This size is the base of the
  // memory ratios below.
  uint64_t wal_size = fs::file_size(ours / "ostrune.wal");
  std::printf("ours   ingest: %llu ideas in %.2f s = %.0f ideas/s (log %.1f MiB)\n",
              static_cast<unsigned long long>(ours_ingest.ideas), ours_ingest.seconds, ours_rate,
              mib(wal_size));

  // Reopen phases: the best of three child runs, for ours and for SQLite alike.
  constexpr int kReopenRuns = 3;
  // The starting values are larger than any real measurement, so the first child's figures replace
  // them.
  double open_s = 1e9, all_s = 1e9, stats_s = 1e9;
  unsigned long long rows = 0, peak = ~0ull, entities = 0, mentions = 0;
  for (int run = 0; run < kReopenRuns; ++run) {
    double o = 0, a = 0, st = 0;
    unsigned long long p = 0;
    std::string line = run_child(argv[0], "--reopen-ours", ours);
    std::sscanf(line.c_str(), "%lf %lf %lf %llu %llu %llu %llu", &o, &a, &st, &rows, &p, &entities,
                &mentions);
    // Open and all_ideas are kept as a pair from the run with the smallest sum, so that their
    // total was really measured. Of 0.30 + 0.20 and 0.25 + 0.30 the first pair stays, although the
    // second opened faster. The stats time and the peak are each minimized on their own.
    if (o + a < open_s + all_s) open_s = o, all_s = a;
    stats_s = std::min(stats_s, st);
    peak = std::min(peak, p);
  }
  std::printf(
      "ours   reopen (open + key maps + bib rebuild): %.3f s, all_ideas: %.3f s (%llu rows), "
      "stats: %.3f s (%llu entities, %llu mentions); best of %d\n",
      open_s, all_s, rows, stats_s, entities, mentions, kReopenRuns);
  std::printf("ours   peak memory of the reopen process: %.1f MiB = %.2f x the log size\n",
              mib(peak), static_cast<double>(peak) / wal_size);

#ifdef TESSARY_BENCH_SQLITE
  // This file is also the one the reopen runs below read; the batched one serves only for its
  // ingest rate.
  IngestResult lite = ingest_sqlite(root / "row.sqlite", items, 1);
  double lite_rate = lite.ideas / lite.seconds;
  std::printf("sqlite ingest, a transaction per row: %.2f s = %.0f ideas/s\n", lite.seconds,
              lite_rate);
  IngestResult batched = ingest_sqlite(root / "batch.sqlite", items, 100);
  std::printf("sqlite ingest, a transaction per 100 rows: %.2f s = %.0f ideas/s\n", batched.seconds,
              batched.ideas / batched.seconds);
  double lite_read = 1e9;
  unsigned long long lite_rows = 0, lite_peak = ~0ull;
  for (int run = 0; run < kReopenRuns; ++run) {
    double secs = 0;
    unsigned long long p = 0;
    std::string line = run_child(argv[0], "--reopen-sqlite", root / "row.sqlite");
    std::sscanf(line.c_str(), "%lf %llu %llu", &secs, &lite_rows, &p);
    lite_read = std::min(lite_read, secs);
    lite_peak = std::min(lite_peak, p);
  }
  uint64_t lite_files = 0;
  for (const char* name : {"row.sqlite", "row.sqlite-wal"}) {
    std::error_code ec;
    // SQLite normally removes the WAL file when the last connection closes. The error_code form
    // lets a missing file add nothing instead of throwing.
    uint64_t n = fs::file_size(root / name, ec);
    if (!ec) lite_files += n;
  }
  std::printf(
      "sqlite open + full read: %.3f s (%llu rows), peak %.1f MiB, files %.1f MiB; "
      "best of %d\n",
      lite_read, lite_rows, mib(lite_peak), mib(lite_files), kReopenRuns);

  // The ingest ratios divide rates, so above 1 means ours is faster; the read ratio divides times,
  // so there lower is better. For example, 0.50 s against 0.40 s gives 1.25, within the target of
  // 2.0.
  std::printf("\nratios (same run):\n");
  std::printf("  ingest ours / sqlite-per-row       = %.2f x (target >= 1.0)\n",
              ours_rate / lite_rate);
  std::printf("  ingest ours / sqlite-per-100-rows  = %.2f x (context)\n",
              ours_rate / (batched.ideas / batched.seconds));
  std::printf("  (reopen + all_ideas) / sqlite read = %.2f x (target <= 2.0)\n",
              (open_s + all_s) / lite_read);
  std::printf("  peak after reopen / log size       = %.2f x (target <= 3.0)\n",
              static_cast<double>(peak) / wal_size);
#endif
  std::error_code ec;
  // Uses the error_code form so that a failed cleanup cannot end the program with an exception
  // after the results are printed.
  fs::remove_all(root, ec);
  return 0;
}
