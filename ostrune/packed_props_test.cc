#include "ostrune/packed_props.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ostrune/filter.h"
#include "ostrune/graph.h"
#include "ostrune/replay_record.h"

namespace ostrune {
namespace {

using namespace ostrune::id_literals;

using Bytes = std::vector<uint8_t>;

Bytes encoded(const Props& p) {
  Encoder e;
  encode_into(e, p);
  return e.bytes();
}

// Same keys with bit-identical values (so NaN matches itself, unlike Props equality).
bool same(const Props& a, const Props& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const Value* other = b.get(key);
    if (other == nullptr) return false;
    Encoder x, y;
    encode_into(x, value);
    encode_into(y, *other);
    if (x.bytes() != y.bytes()) return false;
  }
  return true;
}

Props sample() {
  return Props()
      .insert("null", Value())
      .insert("flag", true)
      .insert("count", -42)
      .insert("score", 0.25)
      .insert("title", "a title long enough to leave the short-string buffer")
      .insert("emb", Value::vector({1.5f, -2.0f}))
      .insert("nested", Value::list({1, "x", Value::list({Value(), 2.5})}));
}

TEST(PackedProps, RoundTripsAndFindsEachKind) {
  std::vector<Props> cases = {Props(), Props().insert("only", 1), sample(),
                              // Invalid UTF-8 is kept byte for byte: the graph must hand back
                              // what it was given, whatever the log would later make of it.
                              Props().insert("raw", std::string("\xFF\xFE ok", 5)),
                              Props().insert("text", std::string(70000, 'y'))};
  // Maps of 252 to 255 bytes and a little over, where the length kept in front of the bytes
  // takes more room.
  std::set<size_t> sizes;
  for (size_t n = 247; n <= 252; ++n) {
    cases.push_back(Props().insert("t", std::string(n, 'x')));
    sizes.insert(encoded(cases.back()).size());
  }
  ASSERT_TRUE(sizes.contains(254) && sizes.contains(255) && sizes.contains(256 + 2));
  for (const Props& props : cases) {
    PackedProps packed = PackedProps::pack(props);
    EXPECT_EQ(packed.empty(), props.empty());
    EXPECT_EQ(packed.unpack(), props);
    Bytes bytes(packed.bytes().begin(), packed.bytes().end());
    EXPECT_EQ(bytes, encoded(props));
    for (const auto& [key, value] : props) {
      std::optional<Value> found = packed.find(key);
      ASSERT_TRUE(found) << key;
      EXPECT_EQ(*found, value) << key;
    }
    EXPECT_FALSE(packed.find("absent"));
    PackedProps copy = packed;
    EXPECT_EQ(copy.unpack(), props);
    size_t visited = 0;
    packed.for_each([&](std::string_view key, Value&& value) {
      ++visited;
      EXPECT_EQ(*props.get(key), value);
    });
    EXPECT_EQ(visited, props.size());
  }
}

// What the graph is given comes back whole, however deep, even past the depth that the log
// would refuse to write: reading a packed map never cuts it short.
TEST(PackedProps, DeepListsComeBackWhole) {
  Value deep("bottom");
  for (int i = 0; i < kMaxDecodeNesting + 40; ++i) deep = Value::list({std::move(deep), i});
  const Props props = Props().insert("deep", deep).insert("after", 1);
  PackedProps packed = PackedProps::pack(props);
  EXPECT_TRUE(same(packed.unpack(), props));
  EXPECT_TRUE(packed.find("deep") == std::optional<Value>(deep));
  Graph graph;
  NodeId id = graph.insert_node("n", props);
  EXPECT_TRUE(same(graph.get_node(id)->props, props));
}

TEST(PackedProps, AdoptAcceptsExactlyWhatDecodingAcceptsWithDistinctKeys) {
  Bytes good = encoded(sample());
  Bytes with_tail = good;
  with_tail.push_back(0x07);  // bytes after the map belong to the next field
  size_t used = 0;
  auto adopted = PackedProps::adopt(with_tail, used);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(used, good.size());
  EXPECT_EQ(adopted->unpack(), sample());

  // A repeated key decodes (the later entry wins) but is left to the Props decoder.
  Bytes repeated = {2, 1, 'k', 2, 2, 1, 'k', 2, 4};
  EXPECT_FALSE(PackedProps::adopt(repeated, used));
  Bytes bad_utf8 = {1, 1, 'k', 4, 1, 0xFF};
  EXPECT_FALSE(PackedProps::adopt(bad_utf8, used));

  // Every cut and random damage: adopt agrees with decoding, and with its result.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(PackedProps::adopt(std::span(good).first(cut), used)) << cut;
  }
  std::mt19937 rng(7);
  int adopted_count = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes damaged = good;
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
      damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    }
    Decoder d(damaged);
    Props decoded;
    bool decodes = decode_from(d, decoded);
    auto packed = PackedProps::adopt(damaged, used);
    if (packed) {
      ++adopted_count;
      ASSERT_TRUE(decodes) << round;
      EXPECT_EQ(used, d.consumed());
      EXPECT_EQ(packed->unpack().size(), decoded.size());
    } else if (decodes) {
      // Only a repeated key may make the two differ.
      Decoder count(damaged);
      uint64_t n = 0;
      count.get_count(n);
      EXPECT_LT(decoded.size(), n) << round;
    }
  }
  EXPECT_GT(adopted_count, 0);
}

TEST(PackedProps, FiltersReadPackedAndPlainMapsAlike) {
  Props props = sample();
  PackedProps packed = PackedProps::pack(props);
  const Filter filters[] = {Eq{"count", -42},
                            Eq{"count", -42.0},
                            Gt{"score", 0.1},
                            Lte{"count", -43},
                            Contains{"title", "long"},
                            Exists{"null"},
                            Exists{"missing"},
                            In{"flag", {false, true}},
                            negate(Eq{"flag", true}),
                            And{{Exists{"emb"}, Lt{"score", 1}}},
                            Or{{Eq{"title", "x"}, Gte{"score", 0.25}}}};
  for (const Filter& f : filters) EXPECT_EQ(f.matches(packed), f.matches(props));
}

// The replay form of a payload decodes exactly when the plain form does, to the same record.
TEST(ReplayRecord, AgreesWithTheLogDecoder) {
  std::vector<Bytes> payloads;
  for (const WalEntry& entry :
       {WalEntry(WalEntry::InsertNode{7_node, "media", sample()}),
        WalEntry(
            WalEntry::InsertEdge{9_edge, 1_node, 2_node, "mentions", Props().insert("w", 1), 0.5}),
        WalEntry(WalEntry::InsertEdge{3_edge, 1_node, 1_node, "loop", Props(), -1.0}),
        WalEntry(WalEntry::RemoveNode{4_node})}) {
    Bytes b;
    ASSERT_TRUE(encode_wal_entry(entry, b));
    payloads.push_back(b);
  }
  std::mt19937 rng(11);
  auto check = [](const Bytes& payload) {
    WalEntry plain;
    ReplayRecord replay;
    bool ok = try_decode_wal_entry(payload, plain);
    ASSERT_EQ(try_decode_replay_record(payload, replay), ok);
    if (!ok) return;
    if (auto* n = std::get_if<PackedNodeInsert>(&replay)) {
      auto& want = std::get<WalEntry::InsertNode>(plain.record);
      EXPECT_EQ(n->id, want.id);
      EXPECT_EQ(n->label, want.label);
      EXPECT_TRUE(same(n->props.unpack(), want.props));
    } else if (auto* e = std::get_if<PackedEdgeInsert>(&replay)) {
      auto& want = std::get<WalEntry::InsertEdge>(plain.record);
      EXPECT_EQ(std::tie(e->id, e->from, e->to, e->label),
                std::tie(want.id, want.from, want.to, want.label));
      EXPECT_TRUE(same(e->props.unpack(), want.props));
      EXPECT_EQ(std::bit_cast<uint64_t>(e->weight), std::bit_cast<uint64_t>(want.weight));
    } else {
      Bytes a, b;
      ASSERT_TRUE(encode_wal_entry(std::get<WalEntry>(replay), a));
      ASSERT_TRUE(encode_wal_entry(plain, b));
      EXPECT_EQ(a, b);
    }
  };
  for (const Bytes& payload : payloads) {
    check(payload);
    for (size_t cut = 0; cut < payload.size(); ++cut)
      check(Bytes(payload.begin(), payload.begin() + cut));
    for (int round = 0; round < 1500; ++round) {
      Bytes damaged = payload;
      damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      check(damaged);
    }
  }
}

}  // namespace
}  // namespace ostrune
