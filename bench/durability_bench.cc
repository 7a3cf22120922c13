// Durable writes and reopening of a store, against LevelDB and a raw log baseline, on the
// records the Debian 64k corpus gives (media and idea nodes, a few section entities, and the
// edges between them). Reads TESSARY_SHARED_DATA/ideas-debian-64k.jsonl.gz; skips without it.
//
//   durability_bench [--records N] [--repeat R] [--dir /path/on/the/disk/to/test] [--keep yes]
//   durability_bench --only raw|wal|ostrune|memory [--repeat R] ...   one writer alone, for a
//     profiler (memory: the same inserts on an in-memory handle)
//
// Each figure is the median of R runs. Reopen figures run in a fresh child process each
// (exec of this binary), so that the peak resident memory they report is the reopen's alone.
// The files are in the page cache when reopened (they were just written), for all three.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostrune/db.h"
#include "ostrune/wal_format.h"
#include "tessary-base/crc32c.h"

#ifdef TESSARY_BENCH_LEVELDB
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// One insert to replay. `is_edge` picks the reading: a node uses `label` and `props`, while an
// edge also needs `from`, `to` and `weight`. `load_corpus` fills it positionally, so the order of
// the fields must stay as it is.
struct BenchRecord {
  bool is_edge = false;
  std::string label;
  ostrune::Props props;
  uint64_t from = 0;  // edges: node ids (nodes get ids 1, 2, ... in order in a fresh store)
  uint64_t to = 0;
  double weight = 1.0;
};

// `records` and `payloads` run in parallel: `payloads[i]` is the encoding of `records[i]`.
// `write_leveldb` indexes both with one counter, so neither may be filtered or reordered alone.
struct Corpus {
  std::vector<BenchRecord> records;
  std::vector<std::vector<uint8_t>> payloads;  // each record as its log payload
  size_t node_bytes = 0, nodes = 0, edge_bytes = 0, edges = 0;
};

// Hands over one line at a time, without its newline. The view points into `pending`, which is
// edited after the chunk, so a callback must copy whatever it wants to keep. The result is false
// when the file can't be opened.
bool read_gz_lines(const std::string& path, const std::function<void(std::string_view)>& line) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string buf, pending;
  buf.resize(1 << 16);
  int n;
  while ((n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
    pending.append(buf.data(), static_cast<size_t>(n));
    size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      line(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    // A chunk can end in the middle of a line. The unfinished tail stays in `pending`, and the
    // next chunk is appended to it.
    pending.erase(0, start);
  }
  // A last line with no newline after it would otherwise be lost.
  if (!pending.empty()) line(pending);
  gzclose(f);
  return true;
}

// Integers are tested before numbers in general, because `is_number` also holds for integers and
// would turn 3 into 3.0. Null, arrays and objects become a default `Value`.
ostrune::Value to_value(const nlohmann::json& j) {
  if (j.is_string()) return ostrune::Value(j.get<std::string>());
  if (j.is_number_integer()) return ostrune::Value(j.get<int64_t>());
  if (j.is_number()) return ostrune::Value(j.get<double>());
  if (j.is_boolean()) return ostrune::Value(j.get<bool>());
  return ostrune::Value();
}

// Builds the records in file order and then encodes them. A node's id is predicted here by
// counting, not read back from a store, so edges are right only if a writer inserts the nodes into
// an empty store in this same order.
bool load_corpus(size_t limit, Corpus& c) {
  const std::string path = std::string(TESSARY_SHARED_DATA) + "/ideas-debian-64k.jsonl.gz";
  std::unordered_map<std::string, uint64_t> media_ids, entity_ids;
  uint64_t next_id = 1;
  auto add_node = [&](std::string label, ostrune::Props props) {
    c.records.push_back({false, std::move(label), std::move(props), 0, 0, 1.0});
    return next_id++;
  };
  auto add_edge = [&](uint64_t from, uint64_t to, std::string label) {
    c.records.push_back({true, std::move(label), {}, from, to, 1.0});
  };
  bool ok = read_gz_lines(path, [&](std::string_view line) {
    // The limit is tested before a line, not before a record. An idea line can add four records
    // (idea, media edge, entity, mention edge), so a limit of 10 reached from 9 can end at 13.
    if (c.records.size() >= limit || line.empty()) return;
    // With exceptions turned off, a malformed line parses to a discarded value, which is no
    // object, so the next test skips it.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return;
    ostrune::Props props;
    for (auto& [k, v] : j.items()) {
      // These two keys are left out of the properties because the label and the mention edge carry
      // them.
      if (k != "type" && k != "entities") props.set(k, to_value(v));
    }
    if (j["type"] == "media") {
      media_ids[j.value("id", "")] = add_node("media", std::move(props));
    } else if (j["type"] == "idea") {
      uint64_t idea = add_node("idea", std::move(props));
      // The media node must already have been seen. An idea that comes before its media line, or
      // names one that isn't there, gets no edge.
      if (auto m = media_ids.find(j.value("media_id", "")); m != media_ids.end()) {
        add_edge(idea, m->second, "in_media");
      }
      if (j.contains("entities") && !j["entities"].empty()) {
        std::string section = j["entities"][0].get<std::string>();
        // The 0 is a placeholder, replaced at once when the name is new. A name seen before keeps
        // its id, so ideas with the same section share one entity node.
        auto [it, fresh] = entity_ids.try_emplace(section, 0);
        if (fresh) it->second = add_node("entity", ostrune::Props().insert("name", section));
        add_edge(idea, it->second, "mentions");
      }
    }
  });
  if (!ok) return false;
  // Nodes and edges are numbered separately. Walking the records in order gives each node the id
  // that `add_node` handed out, so the ids inside the edge payloads agree with those of the node
  // payloads.
  uint64_t node_id = 1, edge_id = 1;
  for (const auto& r : c.records) {
    ostrune::WalEntry e = r.is_edge ? ostrune::WalEntry(ostrune::WalEntry::InsertEdge{
                                          ostrune::EdgeId(edge_id++), ostrune::NodeId(r.from),
                                          ostrune::NodeId(r.to), r.label, r.props, r.weight})
                                    : ostrune::WalEntry(ostrune::WalEntry::InsertNode{
                                          ostrune::NodeId(node_id++), r.label, r.props});
    // Encoding happens once, outside the timed sections, so the raw, log and LevelDB writers are
    // not charged for it.
    c.payloads.push_back(ostrune::encode_record(e));
    (r.is_edge ? c.edge_bytes : c.node_bytes) += c.payloads.back().size();
    ++(r.is_edge ? c.edges : c.nodes);
  }
  return true;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// User plus system CPU seconds of this process so far.
double cpu_seconds() {
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// A writer's wall time and the CPU time it spent (user and system) in one round; the
// difference is mostly the wait for the device's flushes.
struct Timed {
  double wall = 0;
  double cpu = 0;
};
// Starts on construction. `stop` resets nothing, so it reads the time since then; wall and CPU
// cover nearly the same span.
struct Stopwatch {
  Clock::time_point t0 = Clock::now();
  double c0 = cpu_seconds();
  Timed stop() const { return {seconds_since(t0), cpu_seconds() - c0}; }
};

uint64_t file_bytes_in(const fs::path& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

// ---- writers ---------------------------------------------------------------------------

Timed write_ostrune(const Corpus& c, const fs::path& dir, bool in_memory = false) {
  // Leftovers of an earlier round would shift the node ids and make the edges point at the wrong
  // nodes.
  fs::remove_all(dir);
  // The inserts take their labels and properties over; the copies they consume are made
  // beforehand, as the raw baseline prepares its frames, so the timing is the store's alone.
  std::vector<std::pair<std::string, ostrune::Props>> inputs;
  inputs.reserve(c.records.size());
  for (const auto& r : c.records) inputs.emplace_back(r.label, r.props);
  Stopwatch watch;
  // The in-memory handle is wrapped in a `Result` so that both arms of the conditional have one
  // type and the error check below serves both. Opening falls inside the timed span.
  auto db = in_memory
                ? tessary::base::Result<ostrune::Ostrune>(
                      ostrune::Ostrune::memory(384, ostrune::Distance::Cosine))
                : ostrune::Ostrune::open_with_sync(dir, 384, 16, 200, ostrune::Distance::Cosine,
                                                   ostrune::SyncMode::every_n(100));
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().debug_string().c_str());
    std::exit(1);
  }
  // The order of `records` must be kept: `from` and `to` are ids the store gives out as the nodes
  // go in.
  for (size_t i = 0; i < c.records.size(); ++i) {
    const auto& r = c.records[i];
    auto& [label, props] = inputs[i];
    if (r.is_edge) {
      if (!db->insert_weighted_edge(ostrune::NodeId(r.from), ostrune::NodeId(r.to),
                                    std::move(label), std::move(props), r.weight)) {
        std::exit(1);
      }
    } else if (!db->insert_node(std::move(label), std::move(props))) {
      std::exit(1);
    }
  }
  // The time is taken before `db` is destroyed, so whatever the handle does on closing is not in
  // the figure.
  return watch.stop();
}

// The log alone: the records' payloads appended as frames by the log writer.
Timed write_wal_only(const Corpus& c, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  Stopwatch watch;
  auto wal = ostrune::Wal::open(dir / "ostrune.wal", ostrune::SyncMode::every_n(100), 0);
  if (!wal) std::exit(1);
  // The payloads are already encoded, so set against the full store's figure this one leaves out
  // record encoding and graph work.
  for (const auto& p : c.payloads) {
    if (!(*wal)->append_encoded(p)) std::exit(1);
  }
  return watch.stop();
}

// Lays out one frame: the header, then the payload. The checksum covers the payload alone, and the
// length in the header is what lets the "raw" reader in `child_reopen` find the next frame.
std::vector<uint8_t> frame_of(uint64_t lsn, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f(ostrune::kFrameHeaderSize + payload.size());
  ostrune::encode_frame_header(
      {static_cast<uint32_t>(payload.size()), tessary::base::crc32c(payload), lsn}, f.data());
  std::memcpy(f.data() + ostrune::kFrameHeaderSize, payload.data(), payload.size());
  return f;
}

// Raw baseline: the same frames, prepared beforehand, one write(2) each, fsync every 100th.
Timed write_raw(const Corpus& c, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::vector<uint8_t>> frames;
  frames.reserve(c.payloads.size());
  // Sequence numbers start at 1 and don't repeat, which the reader relies on when it keys its map
  // by them.
  for (size_t i = 0; i < c.payloads.size(); ++i) frames.push_back(frame_of(i + 1, c.payloads[i]));
  Stopwatch watch;
  int fd = ::open((dir / "raw.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  for (size_t i = 0; i < frames.size(); ++i) {
    // A short write counts as a failure, since a partial frame would throw off the reader's walk
    // through the file.
    if (::write(fd, frames[i].data(), frames[i].size()) != static_cast<ssize_t>(frames[i].size())) {
      std::exit(1);
    }
    // With 250 records the flushes come after the 100th and the 200th. The last 50 get none before
    // the clock stops.
    if ((i + 1) % 100 == 0) ::fsync(fd);
  }
  ::close(fd);
  return watch.stop();
}

// A nine-byte key: the kind, then the id with its highest byte first, so LevelDB's bytewise order
// is also numeric order. Id 258 ends in the bytes 1 and 2; with the lowest byte first, 256 would
// sort before 1.
std::string key_of(char kind, uint64_t id) {
  std::string k(9, '\0');
  k[0] = kind;
  for (int i = 0; i < 8; ++i) k[1 + i] = static_cast<char>(id >> (56 - 8 * i));
  return k;
}

#ifdef TESSARY_BENCH_LEVELDB
Timed write_leveldb(const Corpus& c, const fs::path& dir) {
  fs::remove_all(dir);
  leveldb::DB* db = nullptr;
  leveldb::Options options;
  options.create_if_missing = true;
  if (!leveldb::DB::Open(options, dir.string(), &db).ok()) std::exit(1);
  // Started after the open and stopped before `delete db`, so the figure covers the loop of puts
  // and key building.
  Stopwatch watch;
  uint64_t node_id = 1, edge_id = 1;
  for (size_t i = 0; i < c.records.size(); ++i) {
    leveldb::WriteOptions w;
    // A synced put also flushes the log entries before it, so one in a hundred matches the flush
    // rhythm of the other writers.
    w.sync = (i + 1) % 100 == 0;
    const auto& p = c.payloads[i];
    std::string key = c.records[i].is_edge ? key_of('e', edge_id++) : key_of('n', node_id++);
    if (!db->Put(w, key, leveldb::Slice(reinterpret_cast<const char*>(p.data()), p.size())).ok()) {
      std::exit(1);
    }
  }
  Timed t = watch.stop();
  delete db;
  return t;
}
#endif

// ---- reopening, each in a child process ---------------------------------------------------

struct ReopenResult {
  double seconds = 0;
  long peak_kib = 0;
  size_t items = 0;
  long rss_kib = 0;  // resident right after the open, the opened store still held
};

// The high-water mark of this process image (VmHWM starts afresh at exec, unlike ru_maxrss,
// which would still hold the parent's figure).
long status_kib(const char* format) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) {
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
  }
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // `sscanf` returns 1 when the literal name matches and a number follows, so other lines fall
    // through. If no line matches, the result is 0.
    if (std::sscanf(line, format, &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}
long peak_rss_kib() {
  return status_kib("VmHWM: %ld kB");
}
long rss_kib() {
  return status_kib("VmRSS: %ld kB");
}

// Runs in the child. The clock stops once the data is loaded, before the items are counted for the
// ostrune and scan kinds. A failure exits without a result, which the parent notices as an empty
// pipe.
ReopenResult child_reopen(const std::string& kind, const fs::path& dir) {
  ReopenResult r;
  auto t0 = Clock::now();
  if (kind == "ostrune") {
    auto db = ostrune::Ostrune::open_with_sync(dir, 384, 16, 200, ostrune::Distance::Cosine,
                                               ostrune::SyncMode::every_n(100));
    if (!db) std::exit(1);
    r.seconds = seconds_since(t0);
    r.items = db->graph().node_count() + db->graph().edge_count();
    // Read while `db` is still in scope, so the loaded store counts towards the figure.
    r.rss_kib = rss_kib();
  } else if (kind == "scan") {
    // Reads the log's records without opening a store, which separates the cost of reading the log
    // from that of rebuilding the graph.
    auto scan = ostrune::Wal::scan_file(dir / "ostrune.wal");
    if (!scan) std::exit(1);
    r.seconds = seconds_since(t0);
    r.items = scan->records.size();
  } else if (kind == "raw") {
    // Read sequentially, check every checksum, keep each payload in a hash map by LSN.
    std::unordered_map<uint64_t, std::vector<uint8_t>> map;
    int fd = ::open((dir / "raw.log").c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buf(8192);
    std::vector<uint8_t> pending;
    ssize_t n;
    size_t at = 0;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
      // Drops the frames already consumed before adding the next chunk, so `pending` holds one
      // unfinished frame plus new bytes, not the whole file. `at` must go back to 0 with it.
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
      at = 0;
      pending.insert(pending.end(), buf.begin(), buf.begin() + n);
      while (pending.size() - at >= ostrune::kFrameHeaderSize) {
        auto h = ostrune::decode_frame_header(pending.data() + at);
        // The header is here but its payload isn't yet. If it announces 300 bytes and 100 have
        // arrived, the frame waits, with `at` unmoved, for the next read.
        if (pending.size() - at < ostrune::kFrameHeaderSize + h.length) break;
        const uint8_t* p = pending.data() + at + ostrune::kFrameHeaderSize;
        if (tessary::base::crc32c(p, h.length) != h.checksum) std::exit(2);
        map.emplace(h.lsn, std::vector<uint8_t>(p, p + h.length));
        at += ostrune::kFrameHeaderSize + h.length;
      }
    }
    ::close(fd);
    r.seconds = seconds_since(t0);
    r.items = map.size();
#ifdef TESSARY_BENCH_LEVELDB
  } else if (kind == "leveldb") {
    leveldb::DB* db = nullptr;
    leveldb::Options options;
    // `create_if_missing` is left at its default, so a missing database fails here and isn't timed
    // as an empty one.
    if (!leveldb::DB::Open(options, dir.string(), &db).ok()) std::exit(1);
    std::unordered_map<std::string, std::string> map;
    // A bulk scan reads every block once: keeping them in the block cache only costs.
    leveldb::ReadOptions scan;
    scan.fill_cache = false;
    leveldb::Iterator* it = db->NewIterator(scan);
    for (it->SeekToFirst(); it->Valid(); it->Next())
      map.emplace(it->key().ToString(), it->value().ToString());
    // LevelDB requires iterators to be gone before their database is deleted.
    delete it;
    r.seconds = seconds_since(t0);
    r.items = map.size();
    delete db;
#endif
  }
  // The high-water mark doesn't fall when memory is freed, so reading it after the branch has
  // released its data still gives the peak of the load.
  r.peak_kib = peak_rss_kib();
  return r;
}

// Starts this same binary again through `/proc/self/exe` with the write end of a pipe on
// descriptor 3, where `main` sends the result. If the exec fails, `_exit` leaves without flushing
// the parent's buffered output a second time.
ReopenResult reopen_in_child(const std::string& kind, const fs::path& dir) {
  int p[2];
  if (::pipe(p) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 3);
    ::execl("/proc/self/exe", "durability_bench", "--child", kind.c_str(), dir.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(p[1]);
  ReopenResult r;
  // The parent has closed its own write end by now. That way a child that dies without reporting
  // leads to end of file and a short read, where otherwise this would block for good.
  if (::read(p[0], &r, sizeof r) != sizeof r) {
    std::fprintf(stderr, "reopen child %s failed\n", kind.c_str());
    std::exit(1);
  }
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the option loop: this is the entry point for `reopen_in_child`, and nothing
  // but the result may be done here. Descriptor 3 exists because the parent set it up.
  if (argc == 4 && std::string(argv[1]) == "--child") {
    ReopenResult r = child_reopen(argv[2], argv[3]);
    return ::write(3, &r, sizeof r) == sizeof r ? 0 : 1;
  }
  size_t limit = SIZE_MAX;
  int repeat = 3;
  bool keep = false;
  std::string only;
  // The process id keeps runs side by side apart. `--dir` also gets such a subdirectory, so the
  // final `remove_all` deletes that and not the directory the user named.
  fs::path base = fs::temp_directory_path() / ("durability-bench-" + std::to_string(::getpid()));
  // Options come in pairs of name and value. Unknown names and a last name without a value are
  // passed over silently.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--records") limit = std::stoul(argv[i + 1]);
    if (a == "--repeat") repeat = std::stoi(argv[i + 1]);
    if (a == "--only") only = argv[i + 1];
    if (a == "--keep") keep = std::string(argv[i + 1]) == "yes";  // leave the files for a look
    if (a == "--dir")
      base = fs::path(argv[i + 1]) / ("durability-bench-" + std::to_string(::getpid()));
  }
  Corpus c;
  if (!load_corpus(limit, c)) {
    std::printf("skipped: %s/ideas-debian-64k.jsonl.gz not found\n", TESSARY_SHARED_DATA);
    return 0;
  }
  const double n = static_cast<double>(c.records.size());
  std::printf("records: %zu (%zu nodes, mean %.0f payload bytes; %zu edges, mean %.0f bytes)\n",
              c.records.size(), c.nodes, double(c.node_bytes) / double(c.nodes), c.edges,
              double(c.edge_bytes) / double(std::max<size_t>(c.edges, 1)));
  std::printf("runs per figure: %d (median)\n\n", repeat);

  const fs::path ost = base / "ostrune", wal = base / "wal", raw = base / "raw",
                 ldb = base / "leveldb";
  if (!only.empty()) {
    if (only != "raw" && only != "wal" && only != "memory" && only != "ostrune") {
      std::fprintf(stderr, "--only takes raw, wal, memory or ostrune, not %s\n", only.c_str());
      return 2;
    }
    // Each writer clears its own directory first, so rounds don't build on one another and the
    // files left at the end are those of the last round.
    for (int round = 0; round < repeat; ++round) {
      Timed t = only == "raw"      ? write_raw(c, raw)
                : only == "wal"    ? write_wal_only(c, wal)
                : only == "memory" ? write_ostrune(c, ost, true)
                                   : write_ostrune(c, ost);
      std::printf("%s: %.0f records/s, CPU %.2f us/record\n", only.c_str(), n / t.wall,
                  t.cpu / n * 1e6);
    }
    if (!keep) fs::remove_all(base);
    return 0;
  }
  // The writers take turns within each round, so that drift in the device's flush cost hits
  // all of them alike; ratios are taken within a round, and the median round reported.
  std::vector<double> s_raw, s_wal, s_ost, s_ldb, q_wal, q_ost, q_ldb, q_ost_ldb;
  std::vector<double> c_raw, c_wal, c_ost, c_ldb;
  auto add = [](Timed t, std::vector<double>& wall, std::vector<double>& cpu) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  };
  // The order rotates from round to round, so that no writer always runs first (on a cold
  // or a quiet device) or last.
  std::vector<std::function<void()>> writers = {
      [&] { add(write_raw(c, raw), s_raw, c_raw); },
      [&] { add(write_wal_only(c, wal), s_wal, c_wal); },
      [&] { add(write_ostrune(c, ost), s_ost, c_ost); },
#ifdef TESSARY_BENCH_LEVELDB
      [&] { add(write_leveldb(c, ldb), s_ldb, c_ldb); },
#endif
  };
  for (int round = 0; round < repeat; ++round) {
    // With four writers, round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0.
    for (size_t i = 0; i < writers.size(); ++i) writers[(round + i) % writers.size()]();
    // Raw time over the writer's time, so this is relative throughput and higher is better: 2.0 s
    // raw against 2.5 s gives 0.80. `back()` is this round's value because each writer has run
    // exactly once by now.
    q_wal.push_back(s_raw.back() / s_wal.back());
    q_ost.push_back(s_raw.back() / s_ost.back());
#ifdef TESSARY_BENCH_LEVELDB
    q_ldb.push_back(s_raw.back() / s_ldb.back());
    q_ost_ldb.push_back(s_ldb.back() / s_ost.back());
#endif
  }
  // Takes a copy, so sorting leaves the caller's round order alone. For an even count it picks the
  // upper of the two middle values: the third of four.
  auto med = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  // Median CPU seconds spread over the records: 0.5 s for 100,000 records is 5.00 microseconds.
  auto us = [n](const std::vector<double>& cpu) {
    std::vector<double> v(cpu);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2] / n * 1e6;
  };
  // The rate comes from the median time and the ratio is the median of the per-round ratios, so
  // dividing one row's rate by another's need not give the printed ratio exactly.
  std::printf(
      "durable insert, sync every 100th         records/s   vs raw (same round)   CPU us/record\n");
  std::printf("  raw write + fsync every 100th        %10.0f    1.00                  %5.2f\n",
              n / med(s_raw), us(c_raw));
  std::printf("  Wal::append_encoded, EveryN(100)     %10.0f    %.2f                  %5.2f\n",
              n / med(s_wal), med(q_wal), us(c_wal));
  std::printf("  Ostrune insert_node/edge, EveryN(100)%10.0f    %.2f                  %5.2f\n",
              n / med(s_ost), med(q_ost), us(c_ost));
#ifdef TESSARY_BENCH_LEVELDB
  std::printf(
      "  LevelDB Put, sync every 100th        %10.0f    %.2f                  %5.2f"
      "   (Ostrune / LevelDB: %.2f)\n",
      n / med(s_ldb), med(q_ldb), us(c_ldb), med(q_ost_ldb));
#endif
  // Taken before the checkpoint below. The memory ratios at the end divide by this size, for the
  // compacted store too.
  const uint64_t log_bytes = fs::file_size(ost / "ostrune.wal");
  std::printf("  files: ostrune log %.1f MB, raw %.1f MB\n\n", log_bytes / 1e6,
              file_bytes_in(raw) / 1e6);

  // Reopens rotate the same way: each round runs every reader once, starting one further on.
  std::vector<std::pair<std::string, fs::path>> readers = {
      {"raw", raw},
      {"scan", ost},
      {"ostrune", ost},
#ifdef TESSARY_BENCH_LEVELDB
      {"leveldb", ldb},
#endif
  };
  // Indexed like `readers`, and the code below picks results by the fixed positions 0 to 3. A new
  // reader has to go at the end, or those indices must change as well.
  std::vector<std::vector<ReopenResult>> reopened(readers.size());
  for (int round = 0; round < repeat; ++round) {
    for (size_t i = 0; i < readers.size(); ++i) {
      const size_t k = (round + i) % readers.size();
      reopened[k].push_back(reopen_in_child(readers[k].first, readers[k].second));
    }
  }
  // Sorts whole runs by time and returns the middle one, so the memory and item figures belong to
  // the same run as the seconds. `v` must not be empty.
  auto median_of = [](std::vector<ReopenResult> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    return v[v.size() / 2];
  };
  ReopenResult r_raw = median_of(reopened[0]);
  ReopenResult r_scan = median_of(reopened[1]);
  ReopenResult r_ost = median_of(reopened[2]);
  std::printf("reopen (child process, warm cache)       seconds  vs raw   peak RSS MiB  items\n");
  std::printf("  raw read + CRC + hash map              %7.3f   1.00   %10.1f  %zu\n",
              r_raw.seconds, r_raw.peak_kib / 1024.0, r_raw.items);
  std::printf("  Wal::scan_file (one read of the log)   %7.3f   %.2f   %10.1f  %zu\n",
              r_scan.seconds, r_scan.seconds / r_raw.seconds, r_scan.peak_kib / 1024.0,
              r_scan.items);
  std::printf("  Ostrune open, log only                 %7.3f   %.2f   %10.1f  %zu\n",
              r_ost.seconds, r_ost.seconds / r_raw.seconds, r_ost.peak_kib / 1024.0, r_ost.items);
#ifdef TESSARY_BENCH_LEVELDB
  ReopenResult r_ldb = median_of(reopened[3]);
  std::printf(
      "  LevelDB open + scan into hash map      %7.3f   %.2f   %10.1f  %zu   (Ostrune / LevelDB: "
      "%.2f)\n",
      r_ldb.seconds, r_ldb.seconds / r_raw.seconds, r_ldb.peak_kib / 1024.0, r_ldb.items,
      r_ost.seconds / r_ldb.seconds);
#endif
  {
    // The block closes this handle before the children open the same directory. The clock starts
    // after the open, so the figure is the checkpoint's alone.
    auto db = ostrune::Ostrune::open_with_sync(ost, 384, 16, 200, ostrune::Distance::Cosine,
                                               ostrune::SyncMode::every_n(100));
    auto t0 = Clock::now();
    if (!db || !db->checkpoint()) std::exit(1);
    std::printf("  checkpoint (snapshot write)            %7.3f\n", seconds_since(t0));
  }
  // The compacted store's open takes turns with the raw baseline, round by round, and its
  // ratio is taken within each round.
  std::vector<ReopenResult> snap_runs, raw_runs;
  std::vector<double> q_snap;
  for (int round = 0; round < repeat; ++round) {
    // Even rounds run raw first and odd rounds the store first, so neither gains from its place in
    // the order.
    if (round % 2 == 0) {
      raw_runs.push_back(reopen_in_child("raw", raw));
      snap_runs.push_back(reopen_in_child("ostrune", ost));
    } else {
      snap_runs.push_back(reopen_in_child("ostrune", ost));
      raw_runs.push_back(reopen_in_child("raw", raw));
    }
    // Here the store's time is on top, the reverse of the insert ratios: 1.50 means the open takes
    // half as long again as the raw read, and lower is better.
    q_snap.push_back(snap_runs.back().seconds / raw_runs.back().seconds);
  }
  ReopenResult r_snap = median_of(snap_runs);
  ReopenResult r_raw2 = median_of(raw_runs);
  std::printf("  raw read, rounds beside the next row   %7.3f   1.00   %10.1f  %zu\n",
              r_raw2.seconds, r_raw2.peak_kib / 1024.0, r_raw2.items);
  // The last figure compares medians from two separate series of runs, unlike the raw ratio, which
  // is formed within a round.
  std::printf(
      "  Ostrune open after checkpoint          %7.3f   %.2f   %10.1f  %zu   (vs log-only open: "
      "%.2f)\n",
      r_snap.seconds, med(q_snap), r_snap.peak_kib / 1024.0, r_snap.items,
      r_snap.seconds / r_ost.seconds);
  // Both sides are brought to MiB before dividing: a peak of 204800 KiB is 200 MiB, which against
  // a log of 100 MiB prints 2.00.
  std::printf(
      "  log %.1f MiB, snapshot %.1f MiB; peak RSS / log size: log-only open %.2f, "
      "after checkpoint %.2f\n",
      log_bytes / 1048576.0, fs::file_size(ost / "ostrune.bin") / 1048576.0,
      (r_ost.peak_kib / 1024.0) / (log_bytes / 1048576.0),
      (r_snap.peak_kib / 1024.0) / (log_bytes / 1048576.0));
  // `rss_kib` is filled in by the "ostrune" kind alone, so the other readers have no such row.
  std::printf("  resident after the open / log size: log-only open %.2f, after checkpoint %.2f\n",
              (r_ost.rss_kib / 1024.0) / (log_bytes / 1048576.0),
              (r_snap.rss_kib / 1024.0) / (log_bytes / 1048576.0));
  if (!keep) fs::remove_all(base);
  return 0;
}
