/*
 * Pins down how property values and property maps compare, convert and encode, mostly through
 * tables of cases that run in one loop under SCOPED_TRACE, so a failure names its case. Codec
 * tests compare exact bytes where the form is fixed, then decode and check both the value and the
 * number of bytes consumed. Hand-built buffers cover what the encoder does not produce, such as a
 * bad variant index or a repeated key. Later tests feed in very deep nesting, values that writes
 * refuse and random maps.
 */
#include "ostrune/value.h"

#include "ostrune/packed_props.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace ostrune {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// kind() is a plain cast of the variant index, so the Kind enum and the Payload alternatives must
// stay in step. Reordering either one changes the meaning of bytes already written.
TEST(Value, KindsFollowTheEncodedOrder) {
  EXPECT_EQ(Value().kind(), Value::Kind::Null);
  EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
  EXPECT_EQ(Value(1).kind(), Value::Kind::Int);
  EXPECT_EQ(Value(uint32_t{7}).kind(), Value::Kind::Int);
  EXPECT_EQ(Value(1.0).kind(), Value::Kind::Float);
  EXPECT_EQ(Value("x").kind(), Value::Kind::String);
  EXPECT_EQ(Value::vector({1.0f}).kind(), Value::Kind::Vector);
  EXPECT_EQ(Value::list({1, "a"}).kind(), Value::Kind::List);
  EXPECT_EQ(static_cast<int>(Value::Kind::List), 6);
}

TEST(Value, EqualityRules) {
  struct Case {
    const char* what;
    Value a, b;
    bool equal;
  };
  // The two texts in "texts bytewise" both display as an accented e, one precomposed and one with
  // a combining mark. They differ because strings compare by bytes, without Unicode normalization.
  const Case cases[] = {
      {"null", Value(), Value(), true},
      {"int vs float", Value(1), Value(1.0), false},
      {"null vs false", Value(), Value(false), false},
      {"bools", Value(true), Value(true), true},
      {"ints", Value(-5), Value(-5), true},
      {"texts bytewise", Value("\xC3\xA9"), Value("e\xCC\x81"), false},
      {"NaN self", Value(kNaN), Value(kNaN), false},
      {"signed zeros", Value(0.0), Value(-0.0), true},
      {"vector signed zero", Value::vector({0.0f, 1.0f}), Value::vector({-0.0f, 1.0f}), true},
      {"vector NaN", Value::vector({kNaNf}), Value::vector({kNaNf}), false},
      {"vector lengths", Value::vector({1.0f}), Value::vector({1.0f, 1.0f}), false},
      {"vector vs list", Value::vector({1.0f}), Value::list({1.0}), false},
      {"lists recursive", Value::list({1, Value::list({"a", Value()})}),
       Value::list({1, Value::list({"a", Value()})}), true},
      {"list inner differs", Value::list({1, Value::list({"a"})}),
       Value::list({1, Value::list({"b"})}), false},
      {"list with NaN", Value::list({kNaN}), Value::list({kNaN}), false},
      {"empty lists", Value::list({}), Value::list({}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Run in both directions, since equality must be symmetric even where it is not reflexive, as
    // for NaN.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(Value, EncodesAsIndexThenPayload) {
  struct Case {
    const char* what;
    Value v;
    Bytes bytes;
  };
  // Ints are zigzag varints: -3 becomes 2*3-1 = 5 and 1 becomes 2. Floats are little-endian IEEE,
  // so 1.0 ends in F0 3F. Vectors and Lists put an element count after the index, and each List
  // element carries its own index, while Vector elements are bare four-byte floats.
  const Case cases[] = {
      {"null", Value(), {0x00}},
      {"bool", Value(true), {0x01, 0x01}},
      {"int -3", Value(-3), {0x02, 0x05}},
      {"float 1.0", Value(1.0), {0x03, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"string abc", Value("abc"), {0x04, 0x03, 0x61, 0x62, 0x63}},
      {"vector", Value::vector({0.5f}), {0x05, 0x01, 0, 0, 0, 0x3F}},
      {"list", Value::list({Value(), Value(1)}), {0x06, 0x02, 0x00, 0x02, 0x02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode_record(c.v), c.bytes);
    auto back = try_decode_record<Value>(c.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->consumed, c.bytes.size());
    // Works as a round-trip check only while no case holds a NaN, which would not equal itself.
    EXPECT_EQ(back->value, c.v);
  }
}

TEST(Value, VariantIndexSevenIsRejected) {
  auto r = try_decode_record<Value>(Bytes{0x07});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DecodeErrorKind::kVariantIndexOutOfRange);
  EXPECT_NE(r.error().message().find("variant index 0 <= i < 7"), std::string::npos);
  // The same inside a list, past its first element.
  auto nested = try_decode_record<Value>(Bytes{0x06, 0x02, 0x00, 0x07});
  ASSERT_FALSE(nested.has_value());
  // The List index, the count 2 and the Null take bytes 0 to 2, so the bad index sits at offset 3.
  // The count passes its own check, as two bytes remain for two elements.
  EXPECT_EQ(nested.error().offset, 3u);
}

// Any depth the buffer holds decodes, without deep recursion, and the value is destroyed
// without it too; the packed form's checks and steps read it alike.
TEST(Value, AnyDepthDecodesWithoutOverflowingTheStack) {
  constexpr int kDepth = 1'000'000;
  Bytes deep;
  // Each pair is a List index and a count of one, so the buffer grows by two bytes per level.
  for (int i = 0; i < kDepth; ++i) deep.insert(deep.end(), {0x06, 0x01});
  deep.push_back(0x02);
  deep.push_back(0x05);  // Int -3 at the bottom
  {
    auto r = try_decode_record<Value>(deep);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->consumed, deep.size());
    // Descends by loop and compares only the innermost value: operator== on the whole would
    // recurse once per level. Leaving this block destroys the nested value, which exercises the
    // destructor as well.
    const Value* v = &r->value;
    int depth = 0;
    while (const Value::List* list = v->as_list()) {
      ASSERT_EQ(list->size(), 1u);
      v = &list->front();
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(*v, Value(-3));
  }
  // A map of one key holding it: what a node's properties are.
  Bytes props = {0x01, 0x01, 'k'};
  props.insert(props.end(), deep.begin(), deep.end());
  size_t consumed = 0;
  std::optional<PackedProps> packed = PackedProps::adopt(props, consumed);
  ASSERT_TRUE(packed) << "the replay's check";
  EXPECT_EQ(consumed, props.size());
  EXPECT_EQ(packed->find("k")->kind(), Value::Kind::List) << "unpacked, and read in place";
  // Cut anywhere, it fails as a short buffer, not a crash.
  deep.pop_back();
  // What remains ends in the Int index with no payload behind it.
  EXPECT_FALSE(try_decode_record<Value>(deep).has_value());
  // Lists of many elements at several levels.
  Bytes wide = {0x06, 0x03, 0x06, 0x02, 0x00, 0x01, 0x01, 0x06, 0x00, 0x04, 0x01, 'x'};
  // Reads as a List of three: a List of Null and true, an empty List, and "x". The true closes the
  // inner List and counts off one element of the outer one; the empty List is complete at once and
  // is never put on the stack.
  auto w = try_decode_record<Value>(wide);
  ASSERT_TRUE(w.has_value()) << w.error().message();
  EXPECT_EQ(w->value,
            Value::list({Value::list({Value(), Value(true)}), Value::list({}), Value("x")}));
}

TEST(Value, UnsignedNumbersKeepTheirSign) {
  EXPECT_EQ(Value(uint64_t{42}), Value(int64_t{42}));
  EXPECT_EQ(Value(uint64_t{INT64_MAX}), Value(int64_t{INT64_MAX}));
  // Above the range of a 32-bit int, so a conversion through int would turn it negative.
  EXPECT_EQ(Value(uint32_t{4'000'000'000u}), Value(int64_t{4'000'000'000}));
  // From 2^63 on no Int holds the number: it becomes the nearest Float, never a negative Int.
  for (uint64_t big : {uint64_t{1} << 63, UINT64_MAX}) {
    SCOPED_TRACE(big);
    Value v(big);
    ASSERT_NE(v.as_float(), nullptr);
    EXPECT_EQ(*v.as_float(), static_cast<double>(big));
    EXPECT_GT(*v.as_float(), 0.0);
  }
}

TEST(Value, StorableValuesAreWhatTheDecoderReadsBack) {
  auto nested = [](int depth, Value inner) {
    // Wraps `inner` in exactly `depth` Lists. The check counts the outermost List as one, so
    // kMaxDecodeNesting wraps still pass and one more is refused.
    for (int i = 0; i < depth; ++i) inner = Value::list({std::move(inner)});
    return inner;
  };
  // Writes refuse Lists nested deeper than earlier readers of the format decoded (they stopped
  // at kMaxDecodeNesting); the reader takes any depth.
  struct Case {
    const char* name;
    Props props;
    bool storable;
    bool decodes;
  };
  // The bad texts break UTF-8 in different ways: a byte that never occurs in it, an encoded
  // surrogate, and an overlong form.
  const std::vector<Case> cases = {
      {"plain", Props().insert("a", "text").insert("b", 1).insert("c", Value::vector({1.0f})), true,
       true},
      {"lists at the limit", Props().insert("l", nested(kMaxDecodeNesting, Value(1))), true, true},
      {"lists past the limit", Props().insert("l", nested(kMaxDecodeNesting + 1, Value(1))), false,
       true},
      {"far past the limit", Props().insert("l", nested(2000, Value(1))), false, true},
      {"invalid text", Props().insert("a", "\xFF"), false, false},
      {"invalid text in a list", Props().insert("a", nested(2, Value("ok\xED\xA0\x80"))), false,
       false},
      {"invalid key", Props().insert("\xC0\xAF", 1), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_storable(c.props).has_value(), c.storable);
    // Encoding does not validate, so refused values can still be turned into bytes here to see
    // what the decoder makes of them.
    EXPECT_EQ(try_decode_record<Props>(encode_record(c.props)).has_value(), c.decodes);
  }
}

TEST(Props, InsertChainsAndReplaces) {
  Props p = Props().insert("a", 1).insert("b", "x").insert("a", 2.5);
  EXPECT_EQ(p.size(), 2u);
  ASSERT_NE(p.get("a"), nullptr);
  EXPECT_EQ(*p.get("a"), Value(2.5));
  EXPECT_EQ(*p.get("b"), Value("x"));
  EXPECT_EQ(p.get("c"), nullptr);
  EXPECT_EQ(Props().get("a"), nullptr);
  // Lists the entries in another order, which equality must ignore.
  Props q{{"b", "x"}, {"a", 2.5}};
  EXPECT_EQ(p, q);
  // A Null is a stored value, not a removal: the key stays and the maps differ by value alone.
  q.set("a", Value());
  EXPECT_FALSE(p == q);
}

TEST(Props, EncodesAsAPlainMapAndLaterKeysWin) {
  EXPECT_EQ(encode_record(Props()), Bytes{0x00});
  Props one = Props().insert("k", -3);
  // Exact bytes are compared for a single entry only, since the order of several follows the
  // per-process hash seed.
  EXPECT_EQ(encode_record(one), (Bytes{0x01, 0x01, 'k', 0x02, 0x05}));
  Bytes twice = {0x02, 0x01, 'k', 0x02, 0x05, 0x01, 'k', 0x04, 0x01, 'z'};
  auto r = try_decode_record<Props>(twice);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value.size(), 1u);
  EXPECT_EQ(*r->value.get("k"), Value("z"));
}

// Builds a value of random kind; u(n) is inclusive, from 0 to n. Lists are drawn only at depths 0
// to 3, which bounds the recursion. No branch yields a NaN, so the results can be compared after a
// round trip.
Value random_value(std::mt19937_64& rng, int depth) {
  auto u = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n)(rng); };
  switch (u(depth > 3 ? 5 : 6)) {
    case 0:
      return Value();
    case 1:
      return Value(u(1) == 1);
    case 2:
      // The random shift spreads the magnitudes, so short and long varints both occur.
      return Value(static_cast<int64_t>(rng()) >> u(63));
    case 3:
      return Value(static_cast<double>(static_cast<int64_t>(rng())) / 1e6);
    case 4:
      return Value(std::string(u(20), static_cast<char>('a' + u(25))));
    case 5: {
      std::vector<float> v(u(8));
      for (auto& x : v) x = static_cast<float>(u(1000)) / 8.0f;
      return Value::vector(std::move(v));
    }
    default: {
      Value::List l;
      for (uint64_t i = u(4); i > 0; --i) l.push_back(random_value(rng, depth + 1));
      return Value::list(std::move(l));
    }
  }
}

TEST(Props, RandomMapsRoundTrip) {
  // A fixed seed, so a failing map comes up again on the next run.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 1000; ++i) {
    Props p;
    for (uint64_t k = rng() % 12; k > 0; --k) {
      // Keys come from a pool of 20, so a repeated draw replaces the earlier value and the map may
      // hold fewer entries than were drawn.
      p.set("key" + std::to_string(rng() % 20), random_value(rng, 0));
    }
    Bytes b = encode_record(p);
    auto r = try_decode_record<Props>(b);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->consumed, b.size());
    EXPECT_EQ(r->value, p);
  }
}

}  // namespace
}  // namespace ostrune
