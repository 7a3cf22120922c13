// The in-memory graph and the record encoding on media-like nodes (eleven text properties and
// one float, as the knowledge store writes them), with the store's eight property indexes:
//   - node inserts per second on one thread (the props map is copied per insert, as the
//     database handle does before it logs the original);
//   - an indexed Eq query against the same query answered by a label scan;
//   - encoding and decoding such node records, in bytes per second, against a table-driven
//     CRC-32C pass over the same bytes (one byte per step, every byte touched once).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "ostrune/graph.h"
#include "ostrune/record_codec.h"

namespace {

using namespace ostrune;

// The store's indexes.
void create_store_indexes(Graph& g) {
  for (const char* label : {"media", "idea", "entity", "media_atom", "danmaku"}) {
    g.create_property_index(label, "id");
  }
  for (const char* label : {"idea", "media_atom", "danmaku"}) {
    g.create_property_index(label, "media_id");
  }
}

std::string hex(uint64_t x, size_t digits) {
  static const char* d = "0123456789abcdef";
  std::string s(digits, '0');
  for (size_t i = 0; i < digits; ++i) {
    s[digits - 1 - i] = d[x & 15];
    x = (x >> 4) | (x << 60);
  }
  return s;
}

Props media_props(uint64_t i) {
  uint64_t h = i * 0x9E3779B97F4A7C15ull;
  return Props()
      .insert("id", hex(h, 16))
      .insert("platform", "video")
      .insert("url", "https://www.example-video.test/watch?v=" + hex(h >> 7, 11))
      .insert("title", "Lecture " + std::to_string(i) + ": thermodynamics of computation")
      .insert("uploader", "Institute channel " + std::to_string(i % 97))
      .insert("upload_date", "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10))
      .insert("duration_s", 1800.0 + static_cast<double>(i % 600))
      .insert("native_language", "en")
      .insert("license", "cc-by")
      .insert("kind", "Video")
      .insert("tx_in", "2026-11-15")
      .insert("source_blake3", hex(h, 16) + hex(h * 3, 16) + hex(h * 5, 16) + hex(h * 7, 16));
}

// ---- encoding (registered first: it runs before the insert workloads leave a large,
// fragmented heap behind)

// 1,000 media node records, as a snapshot holds them, each encoded on its own.
struct EncodedNodes {
  std::vector<Node> nodes;
  std::vector<uint8_t> bytes;   // the records back to back
  std::vector<size_t> offsets;  // start of each record
};

const EncodedNodes& encoded_nodes() {
  static EncodedNodes* e = [] {
    auto* out = new EncodedNodes();
    for (uint64_t i = 0; i < 1000; ++i) {
      Node n{
          NodeId(i + 1),   "media", media_props(i), std::nullopt, {EdgeId(i + 10), EdgeId(i + 11)},
          {EdgeId(i + 12)}};
      out->offsets.push_back(out->bytes.size());
      append_record(out->bytes, n);
      out->nodes.push_back(std::move(n));
    }
    return out;
  }();
  return *e;
}

void BM_EncodeMediaNodes(benchmark::State& state) {
  const EncodedNodes& e = encoded_nodes();
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    buf.clear();
    for (const Node& n : e.nodes) append_record(buf, n);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * e.bytes.size());
}
BENCHMARK(BM_EncodeMediaNodes);

void BM_DecodeMediaNodes(benchmark::State& state) {
  const EncodedNodes& e = encoded_nodes();
  std::span<const uint8_t> all(e.bytes);
  for (auto _ : state) {
    for (size_t off : e.offsets) {
      auto r = try_decode_record<Node>(all.subspan(off));
      if (!r) {
        state.SkipWithError("decode failed");
        break;
      }
      benchmark::DoNotOptimize(r->value.props.size());
    }
  }
  state.SetBytesProcessed(state.iterations() * e.bytes.size());
}
BENCHMARK(BM_DecodeMediaNodes);

// The baseline: CRC-32C (reflected polynomial 0x82F63B78) with one 256-entry table, one byte
// per step.
const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> t = [] {
    std::array<uint32_t, 256> out{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      out[i] = c;
    }
    return out;
  }();
  return t;
}

uint32_t crc32c_table(const uint8_t* p, size_t n) {
  const auto& t = crc_table();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void BM_Crc32cTableSameBytes(benchmark::State& state) {
  const EncodedNodes& e = encoded_nodes();
  if (crc32c_table(reinterpret_cast<const uint8_t*>("123456789"), 9) != 0xE3069283u) {
    state.SkipWithError("CRC-32C check value wrong");
    return;
  }
  for (auto _ : state) {
    // Record by record, as the decoder walks them.
    uint32_t acc = 0;
    for (size_t k = 0; k < e.offsets.size(); ++k) {
      size_t end = k + 1 < e.offsets.size() ? e.offsets[k + 1] : e.bytes.size();
      acc ^= crc32c_table(e.bytes.data() + e.offsets[k], end - e.offsets[k]);
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(state.iterations() * e.bytes.size());
}
BENCHMARK(BM_Crc32cTableSameBytes);

// ---- graph

// Props for `count` inserts, each with a unique id like the store's content keys.
std::vector<Props> make_batch(uint64_t first, uint64_t count, const std::vector<Props>& pool) {
  std::vector<Props> batch;
  batch.reserve(count);
  for (uint64_t i = first; i < first + count; ++i) {
    Props p = pool[i % pool.size()];
    p.set("id", hex(i * 0x9E3779B97F4A7C15ull + 1, 16));
    batch.push_back(std::move(p));
  }
  return batch;
}

// The props of one insert per benchmark iteration, each with its own id, made 10,000 at a
// time with the timer paused.
class PropsFeed {
 public:
  PropsFeed() {
    for (uint64_t i = 0; i < 4096; ++i) pool_.push_back(media_props(i));
  }

  // How many props next() has handed out.
  uint64_t count() const { return next_; }

  Props& next(benchmark::State& state) {
    if (next_ % kBatch == 0) {
      state.PauseTiming();
      batch_ = make_batch(next_, kBatch, pool_);
      state.ResumeTiming();
    }
    return batch_[next_++ % kBatch];
  }

 private:
  static constexpr uint64_t kBatch = 10'000;
  std::vector<Props> pool_;
  std::vector<Props> batch_;
  uint64_t next_ = 0;
};

enum class PropsHandOver { Move, Copy };

// Inserts media nodes into a graph with the store's indexes; the props maps are built
// outside the timed region. Move: the graph's own cost. Copy: as the database handle calls
// it, keeping its props (to log them) while the graph gets a copy.
template <PropsHandOver kHandOver>
void BM_InsertMediaNode(benchmark::State& state) {
  PropsFeed feed;
  Graph g;
  create_store_indexes(g);
  for (auto _ : state) {
    Props& props = feed.next(state);
    if constexpr (kHandOver == PropsHandOver::Move) {
      benchmark::DoNotOptimize(g.insert_node("media", std::move(props)));
    } else {
      benchmark::DoNotOptimize(g.insert_node("media", props));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertMediaNode<PropsHandOver::Move>)
    ->Name("BM_InsertMediaNode")
    ->Iterations(500'000)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_InsertMediaNode<PropsHandOver::Copy>)
    ->Name("BM_InsertMediaNodeCopyingProps")
    ->Iterations(500'000)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Baseline for the insert figures: the same props moved into a plain hash map by id, with
// no locks, adjacency, label set or index.
void BM_BaselineHashMapInsert(benchmark::State& state) {
  PropsFeed feed;
  std::unordered_map<uint64_t, Props> map;
  for (auto _ : state) {
    const uint64_t id = feed.count() + 1;
    map.emplace(id, std::move(feed.next(state)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineHashMapInsert)
    ->Iterations(500'000)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

constexpr uint64_t kQueryNodes = 100'000;

Graph& query_graph() {
  static Graph* g = [] {
    auto* graph = new Graph();
    create_store_indexes(*graph);
    for (uint64_t i = 0; i < kQueryNodes; ++i) graph->insert_node("media", media_props(i));
    return graph;
  }();
  return *g;
}

void BM_IndexedEqQuery(benchmark::State& state) {
  Graph& g = query_graph();
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    uint64_t i = rng() % kQueryNodes;
    Filter f = Eq{"id", hex(i * 0x9E3779B97F4A7C15ull, 16)};
    auto ids = g.query_nodes("media", &f);
    if (ids.size() != 1) state.SkipWithError("indexed query missed");
    benchmark::DoNotOptimize(ids);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexedEqQuery);

// Baseline: the same query over a key without an index (a label scan of 100,000 nodes).
void BM_ScanEqQuery(benchmark::State& state) {
  Graph& g = query_graph();
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    uint64_t i = rng() % kQueryNodes;
    Filter f = Eq{"source_blake3", *media_props(i).get("source_blake3")};
    auto ids = g.query_nodes("media", &f);
    if (ids.size() != 1) state.SkipWithError("scan query missed");
    benchmark::DoNotOptimize(ids);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanEqQuery)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
