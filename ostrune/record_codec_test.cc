/*
 * Pins the record format down byte by byte, then checks it with random data. The small helpers
 * encode a value, decode one that must succeed, or decode one that must fail, and the fixed cases
 * compare their results with literal bytes, consumed sizes and error details. A group of sample
 * types covers enums, records, unions and containers, and one of them combines these for the
 * random round trips. The last tests feed the decoder cut records, random bytes and malformed
 * texts, where it must report failure or stay within the buffer.
 */
#include "ostrune/record_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ostrune/base_names.h"
#include "tessary-base/utf8.h"
#include "tessary-base/utf8_testing.h"

namespace ostrune {
namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes enc(const T& v) {
  return encode_record(v);
}

// A failed decode is recorded and a default value returned, so the calling test goes on to its
// next check. Comparing the consumed size also catches a decoder that gets the right value but
// reads too few or too many bytes.
template <class T>
T dec_ok(const Bytes& b, size_t expect_consumed) {
  auto r = try_decode_record<T>(b);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  if (!r) return T{};
  EXPECT_EQ(r->consumed, expect_consumed);
  return r->value;
}

// If decoding unexpectedly succeeds, the returned default error has kind kUnexpectedEnd, which
// could match a caller's check. The EXPECT_FALSE is what makes that case fail.
template <class T>
DecodeError dec_err(const Bytes& b) {
  auto r = try_decode_record<T>(b);
  EXPECT_FALSE(r.has_value());
  return r ? DecodeError{} : r.error();
}

TEST(RecordCodec, UnsignedVarintsByteForByte) {
  struct Case {
    uint64_t value;
    Bytes bytes;
  };
  // The values sit on both sides of each size step. 250 is the last single byte; 251 equals the
  // marker 0xFB, so it is written as that marker followed by 0xFB 0x00. 300 is 0x012C, low byte
  // first.
  const Case cases[] = {
      {0, {0x00}},
      {250, {0xFA}},
      {251, {0xFB, 0xFB, 0x00}},
      {300, {0xFB, 0x2C, 0x01}},
      {65535, {0xFB, 0xFF, 0xFF}},
      {65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
      {4294967295u, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4294967296ull, {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {UINT64_MAX, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(enc(c.value), c.bytes);
    EXPECT_EQ(dec_ok<uint64_t>(c.bytes, c.bytes.size()), c.value);
  }
}

TEST(RecordCodec, SignedZigZagByteForByte) {
  struct Case {
    int64_t value;
    Bytes bytes;
  };
  // Zig-zag maps a negative v to 2 * |v| - 1 and the others to 2 * v. So 63 becomes 126 (0x7E) and
  // still fits one byte, while -126 becomes 251 and is the first to need a marker. INT64_MIN
  // becomes the largest unsigned value.
  const Case cases[] = {
      {0, {0x00}},
      {-1, {0x01}},
      {1, {0x02}},
      {-3, {0x05}},
      {63, {0x7E}},
      {-126, {0xFB, 0xFB, 0x00}},
      {INT64_MIN, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {INT64_MAX, {0xFD, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(enc(c.value), c.bytes);
    EXPECT_EQ(dec_ok<int64_t>(c.bytes, c.bytes.size()), c.value);
  }
  // Narrow widths zig-zag at their own width.
  EXPECT_EQ(enc(int32_t{INT32_MIN}), (Bytes{0xFC, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(dec_ok<int32_t>(enc(int32_t{INT32_MIN}), 5), INT32_MIN);
  // -32768 becomes 65535 at 16 bits, which fits the 2-byte form; without the mask to the width the
  // sign bits would call for 8 bytes.
  EXPECT_EQ(dec_ok<int16_t>(enc(int16_t{-32768}), 3), -32768);
  // -128 becomes 255 and 127 becomes 254. Both are above 250, so an 8-bit value can take three
  // bytes, and the reader must accept the 2-byte marker for 8-bit targets.
  EXPECT_EQ(dec_ok<int8_t>(enc(int8_t{-128}), 3), -128);
  EXPECT_EQ(dec_ok<int8_t>(enc(int8_t{127}), 3), 127);
}

TEST(RecordCodec, FixedScalarsTextAndOptional) {
  // 1.0 has the bits 0x3FF0000000000000 and is written low byte first, with no marker or length.
  EXPECT_EQ(enc(1.0), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(enc(0.5f), (Bytes{0, 0, 0, 0x3F}));
  EXPECT_EQ(enc(true), Bytes{1});
  EXPECT_EQ(enc(false), Bytes{0});
  EXPECT_EQ(enc(std::string("abc")), (Bytes{3, 'a', 'b', 'c'}));
  EXPECT_EQ(enc(std::optional<uint64_t>()), Bytes{0});
  EXPECT_EQ(enc(std::optional<uint64_t>(7)), (Bytes{1, 7}));
  EXPECT_EQ(enc(std::vector<float>{0.5f}), (Bytes{1, 0, 0, 0, 0x3F}));
  EXPECT_EQ(enc(std::pair<std::string, uint64_t>("r", 300)), (Bytes{1, 'r', 0xFB, 0x2C, 0x01}));
  EXPECT_EQ(dec_ok<double>(enc(-0.0), 8), 0.0);
  // -0.0 compares equal to 0.0, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(dec_ok<double>(enc(-0.0), 8)));
  EXPECT_TRUE(std::isnan(dec_ok<float>(enc(std::numeric_limits<float>::quiet_NaN()), 4)));
  // One length byte plus 11 bytes of text: the length counts bytes, not characters.
  EXPECT_EQ(dec_ok<std::string>(enc(std::string("h\xC3\xA9llo \xF0\x9F\x98\x80")), 12),
            "h\xC3\xA9llo \xF0\x9F\x98\x80");
}

TEST(RecordCodec, OverlongVarintsAreAccepted) {
  // 5 would fit in one byte, but the reader does not insist on the shortest form. Decoding and
  // encoding again may therefore give different bytes for the same value.
  EXPECT_EQ(dec_ok<uint64_t>({0xFB, 0x05, 0x00}, 3), 5u);
  EXPECT_EQ(dec_ok<uint32_t>({0xFC, 0x05, 0x00, 0x00, 0x00}, 5), 5u);
  EXPECT_EQ(dec_ok<uint8_t>({0xFB, 0xFF, 0x00}, 3), 255u);
}

TEST(RecordCodec, MarkerWiderThanTargetFails) {
  const Bytes five_gib = {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(dec_ok<uint64_t>(five_gib, 9), 4294967296ull);
  // The marker alone decides this failure, before the payload is looked at. The error carries the
  // marker in a and the target width in b.
  DecodeError e = dec_err<uint32_t>(five_gib);
  EXPECT_EQ(e.kind, DecodeErrorKind::kInvalidIntegerWidth);
  EXPECT_EQ(e.a, 0xFDu);
  EXPECT_EQ(e.b, 32u);
  EXPECT_EQ(dec_err<uint16_t>({0xFC, 0, 0, 1, 0}).kind, DecodeErrorKind::kInvalidIntegerWidth);
  EXPECT_EQ(dec_err<uint16_t>(five_gib).kind, DecodeErrorKind::kInvalidIntegerWidth);
  // An 8-bit target takes the 2-byte form only for values that fit in 8 bits.
  EXPECT_EQ(dec_err<uint8_t>({0xFB, 0x00, 0x01}).kind, DecodeErrorKind::kInvalidIntegerWidth);
  // The payload is 1 and would fit, yet the 4-byte marker is refused for an 8-bit target whatever
  // value follows.
  EXPECT_EQ(dec_err<uint8_t>({0xFC, 0x01, 0, 0, 0}).kind, DecodeErrorKind::kInvalidIntegerWidth);
  for (uint8_t marker : {uint8_t{0xFE}, uint8_t{0xFF}}) {
    SCOPED_TRACE(int(marker));
    // One marker and 16 payload bytes, so that a short buffer cannot be the cause of the failure.
    Bytes b(17, 0);
    b[0] = marker;
    DecodeError err = dec_err<uint64_t>(b);
    EXPECT_EQ(err.kind, DecodeErrorKind::kInvalidIntegerWidth);
    EXPECT_NE(err.message().find("invalid integer width"), std::string::npos);
  }
}

TEST(RecordCodec, EveryUnsignedWidthRoundTripsItsRange) {
  // 251 to 255 fit in 8 bits but collide with the marker range, hence three bytes instead of one.
  for (uint64_t v : {0ull, 1ull, 250ull, 251ull, 255ull}) {
    EXPECT_EQ(dec_ok<uint8_t>(enc(static_cast<uint8_t>(v)), v <= 250 ? 1 : 3), v);
  }
  for (uint64_t v : {251ull, 65535ull}) EXPECT_EQ(dec_ok<uint16_t>(enc(uint16_t(v)), 3), v);
  for (uint64_t v : {65536ull, 4294967295ull}) {
    EXPECT_EQ(dec_ok<uint32_t>(enc(uint32_t(v)), 5), v);
  }
}

TEST(RecordCodec, UnexpectedEndStatesMissingBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
    uint64_t missing;
    std::function<DecodeError(const Bytes&)> decode;
  };
  // The missing count covers the item being read, not the whole record. The cut 8-byte varint
  // needs 9 bytes with its marker and has 4, so 5 are missing. The float vector declares 3
  // elements but holds one, so its second element lacks all 4 bytes.
  const Case cases[] = {
      {"empty varint", {}, 1, dec_err<uint64_t>},
      {"2-byte varint cut", {0xFB, 0x01}, 1, dec_err<uint64_t>},
      {"8-byte varint cut", {0xFD, 1, 2, 3}, 5, dec_err<uint64_t>},
      {"f64 cut", {0, 0, 0}, 5, dec_err<double>},
      {"f32 cut", {0}, 3, dec_err<float>},
      {"bool missing", {}, 1, dec_err<bool>},
      {"text longer than buffer", {10, 'a', 'b'}, 8, dec_err<std::string>},
      {"optional tag missing", {}, 1, dec_err<std::optional<uint64_t>>},
      {"optional payload missing", {1}, 1, dec_err<std::optional<uint64_t>>},
      {"float vector cut", {3, 0, 0, 0, 0}, 4, dec_err<std::vector<float>>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeError e = c.decode(c.bytes);
    EXPECT_EQ(e.kind, DecodeErrorKind::kUnexpectedEnd);
    EXPECT_EQ(e.a, c.missing);
    EXPECT_NE(e.message().find("unexpected end"), std::string::npos);
  }
}

TEST(RecordCodec, HugeTextLengthFailsBeforeAllocating) {
  // Declares 2^62 bytes; must fail on the length check, not in an allocation.
  Bytes b = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0x40, 'x'};
  DecodeError e = dec_err<std::string>(b);
  EXPECT_EQ(e.kind, DecodeErrorKind::kUnexpectedEnd);
  // One byte of the declared text is present, so the shortfall is one less than the length.
  EXPECT_EQ(e.a, (uint64_t{1} << 62) - 1);
}

TEST(RecordCodec, HugeCountFailsAfterTheElementsPresent) {
  // A count of 2^40 followed by two elements: decoding runs out after the second one.
  Bytes b = {0xFD, 0, 0, 0, 0, 1, 0, 0, 0, 7, 8};
  DecodeError e = dec_err<std::vector<uint64_t>>(b);
  EXPECT_EQ(e.kind, DecodeErrorKind::kUnexpectedEnd);
  // Nine bytes of count and two one-byte elements were read, so the third element fails at byte
  // 11.
  EXPECT_EQ(e.offset, 11u);
  Bytes f = {0xFD, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Float vectors have a bulk path that resizes to the declared count. A count larger than the
  // bytes left must bypass it and read element by element, as happens here.
  EXPECT_EQ(dec_err<std::vector<float>>(f).kind, DecodeErrorKind::kUnexpectedEnd);
  Bytes t = {0xFD, 0, 0, 0, 0, 1, 0, 0, 0, 1, 'a', 1, 'b'};
  EXPECT_EQ(dec_err<std::vector<std::string>>(t).kind, DecodeErrorKind::kUnexpectedEnd);
  // The same two bytes form one key and its value, so the map runs out at the second key.
  EXPECT_EQ((dec_err<std::unordered_map<uint64_t, uint64_t>>(b).kind),
            DecodeErrorKind::kUnexpectedEnd);
  EXPECT_EQ(dec_err<std::set<uint64_t>>(b).kind, DecodeErrorKind::kUnexpectedEnd);
}

TEST(RecordCodec, InvalidBoolTagAndUtf8) {
  EXPECT_EQ(dec_err<bool>({2}).kind, DecodeErrorKind::kInvalidBool);
  // The tag is rejected before the payload byte 5 is read; a nonzero tag other than 1 does not
  // count as present.
  DecodeError tag = dec_err<std::optional<uint64_t>>({2, 5});
  EXPECT_EQ(tag.kind, DecodeErrorKind::kInvalidOptionalTag);
  EXPECT_NE(tag.message().find("0 to 1"), std::string::npos);
  const char* bad[] = {
      "\x80",              // lone continuation
      "\xC0\xAF",          // overlong slash
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  // invalid lead
      "ab\xE2\x82",        // cut sequence
  };
  for (const char* s : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(s)));
    std::string text(s);
    // A single length byte is enough because these texts are far shorter than 251 bytes.
    Bytes b = {static_cast<uint8_t>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    EXPECT_EQ(dec_err<std::string>(b).kind, DecodeErrorKind::kInvalidUtf8);
  }
}

// The enumerators run from 0 without gaps, as the codec requires: the value is written as the
// variant index and checked against the declared count when read.
enum class Colour : uint32_t { Red, Green, Blue };
}  // namespace
// A specialisation cannot be declared inside the unnamed namespace, so that namespace is closed
// here and reopened afterwards.
template <>
inline constexpr uint32_t kEnumVariants<Colour> = 3;
namespace {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  static constexpr auto record_fields() { return std::tuple(&Point::x, &Point::y); }
  bool operator==(const Point&) const = default;
};
struct Marker {  // a fieldless variant
  // An empty tuple makes encoding write nothing and decoding succeed without reading.
  static constexpr auto record_fields() { return std::tuple(); }
  bool operator==(const Marker&) const = default;
};
struct Shape {
  std::string name;
  std::vector<Point> points;
  std::optional<Colour> colour;
  std::variant<Marker, Point, std::string> tag;
  std::map<std::string, std::vector<uint64_t>> groups;
  std::unordered_set<uint64_t> ids;
  std::tuple<bool, double> flags;
  // This order is the byte order. A field left out of the list would not be encoded, but the
  // defaulted comparison would still see it, so the round trip test would notice once it held a
  // non-default value.
  static constexpr auto record_fields() {
    return std::tuple(&Shape::name, &Shape::points, &Shape::colour, &Shape::tag, &Shape::groups,
                      &Shape::ids, &Shape::flags);
  }
  bool operator==(const Shape&) const = default;
};

// A type the codec cannot be taught through a member.
struct Foreign {
  uint16_t a;
  std::string b;
};
}  // namespace
template <>
struct RecordFields<Foreign> {
  static constexpr auto get() { return std::tuple(&Foreign::a, &Foreign::b); }
};
namespace {

TEST(RecordCodec, RecordsAreFieldsInOrderWithNothingAround) {
  Point p{-3, 63};
  EXPECT_EQ(enc(p), (Bytes{0x05, 0x7E}));
  EXPECT_EQ(enc(Foreign{300, "ab"}), (Bytes{0xFB, 0x2C, 0x01, 2, 'a', 'b'}));
  using Tag = std::variant<Marker, Point, std::string>;
  EXPECT_EQ(enc(Tag(Marker{})), Bytes{0});
  // Index 1 selects Point, then 1 and -1 zig-zag to 2 and 1.
  EXPECT_EQ(enc(Tag(Point{1, -1})), (Bytes{1, 2, 1}));
  EXPECT_EQ(enc(Tag(std::string("z"))), (Bytes{2, 1, 'z'}));
  EXPECT_EQ(enc(Colour::Blue), Bytes{2});
  EXPECT_EQ(enc(std::array<uint8_t, 3>{1, 2, 3}), (Bytes{1, 2, 3}));
}

TEST(RecordCodec, VariantIndexOutOfRangeNamesTheRange) {
  using Tag = std::variant<Marker, Point, std::string>;
  // Three alternatives allow the indexes 0 to 2, so 3 is the smallest one refused.
  DecodeError e = dec_err<Tag>({3});
  EXPECT_EQ(e.kind, DecodeErrorKind::kVariantIndexOutOfRange);
  EXPECT_NE(e.message().find("variant index 0 <= i < 3"), std::string::npos) << e.message();
  EXPECT_EQ(dec_err<Colour>({3}).kind, DecodeErrorKind::kVariantIndexOutOfRange);
  // The index is a 32-bit varint.
  EXPECT_EQ(dec_err<Tag>({0xFD, 0, 0, 0, 0, 1, 0, 0, 0}).kind,
            DecodeErrorKind::kInvalidIntegerWidth);
}

TEST(RecordCodec, MapWithRepeatedKeyKeepsTheLaterEntry) {
  // A count of 2, then the entries k = 10 and k = 20. The count describes the entries in the
  // bytes, so the resulting map may be smaller than it says.
  Bytes b = {2, 1, 'k', 10, 1, 'k', 20};
  auto m = dec_ok<std::unordered_map<std::string, uint64_t>>(b, b.size());
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["k"], 20u);
  auto o = dec_ok<std::map<std::string, uint64_t>>(b, b.size());
  EXPECT_EQ(o.at("k"), 20u);
}

TEST(RecordCodec, BytesAfterTheRecordAreIgnored) {
  Bytes b = enc(Point{1, 2});
  size_t n = b.size();
  // 0xFF and 0xFE are invalid markers, so reading on past the record as integers would fail.
  b.insert(b.end(), {0xFF, 0xFE, 0x00});
  EXPECT_EQ(dec_ok<Point>(b, n), (Point{1, 2}));
}

TEST(RecordCodec, ErrorsCarryTheirOffsetAndBecomeErrorChains) {
  Bytes b = enc(Point{1, 2});
  b.push_back(2);  // an invalid bool after a valid point
  auto r = decode_record<std::pair<Point, bool>>(b);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("invalid boolean byte 0x02"), std::string::npos);
  // The point takes two bytes (2 and 4), which puts the bool at byte 2.
  EXPECT_NE(r.error().message().find("at byte 2"), std::string::npos);
  Error outer = std::move(r.error()).context("deserializing db snapshot");
  // The added context becomes the outer message, and the decode error moves into the list of
  // causes.
  EXPECT_EQ(outer.message(), "deserializing db snapshot");
  ASSERT_EQ(outer.causes().size(), 1u);
}

TEST(RecordCodec, AppendRecordContinuesTheBuffer) {
  Bytes out = {9};
  append_record(out, uint64_t{300});
  EXPECT_EQ(out, (Bytes{9, 0xFB, 0x2C, 0x01}));
}

// Builds a record from the generator alone, so a given generator state yields the same record
// again. The bound passed to u is inclusive: u(1) is a coin toss and u(5) can pick any of the six
// pieces.
Shape random_shape(std::mt19937_64& rng) {
  auto u = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n)(rng); };
  // Choosing the range first gives every varint size a fair share. Plain 64-bit draws would nearly
  // always need the 8-byte form.
  auto big = [&]() -> uint64_t {
    switch (u(3)) {
      case 0:
        return u(250);
      case 1:
        return u(65535);
      case 2:
        return u(UINT32_MAX);
      default:
        return rng();
    }
  };
  auto text = [&] {
    // Characters of one to four UTF-8 bytes, so texts mix ASCII runs with multi-byte sequences at
    // varying offsets.
    static const char* pieces[] = {"a", "Zz", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", " "};
    std::string s;
    for (uint64_t i = u(12); i > 0; --i) s += pieces[u(5)];
    return s;
  };
  Shape s;
  s.name = text();
  for (uint64_t i = u(5); i > 0; --i) {
    s.points.push_back({static_cast<int32_t>(rng()), static_cast<int32_t>(rng())});
  }
  if (u(1)) s.colour = static_cast<Colour>(u(2));
  switch (u(2)) {
    case 0:
      s.tag = Marker{};
      break;
    case 1:
      s.tag = Point{static_cast<int32_t>(big()), -1};
      break;
    default:
      s.tag = text();
      break;
  }
  for (uint64_t i = u(3); i > 0; --i) {
    // A text drawn twice finds its existing group and extends it, so there may be fewer groups
    // than loop steps.
    auto& g = s.groups[text()];
    for (uint64_t j = u(4); j > 0; --j) g.push_back(big());
  }
  for (uint64_t i = u(6); i > 0; --i) s.ids.insert(big());
  // Dividing a converted integer gives fractional values but never NaN, which would make the
  // record unequal to its own copy.
  s.flags = {u(1) == 1, static_cast<double>(static_cast<int64_t>(rng())) / 7.0};
  return s;
}

TEST(RecordCodec, RandomRecordsRoundTrip) {
  // The fixed seed lets a failing iteration be repeated.
  std::mt19937_64 rng(20261220);
  for (int i = 0; i < 2000; ++i) {
    Shape s = random_shape(rng);
    Bytes b = enc(s);
    auto r = try_decode_record<Shape>(b);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(r->consumed, b.size());
    // Values are compared rather than re-encoded bytes, because the unordered set may iterate in
    // another order after decoding.
    ASSERT_EQ(r->value, s);
    // Every strict prefix of a record fails (nothing in Shape may end early), never crashes.
    if (i % 50 == 0) {
      // Trying every cut decodes a record once per byte, so only 40 of the 2000 records go through
      // it. The record ends in an 8-byte double, so even the longest prefix lacks a needed byte.
      for (size_t cut = 0; cut < b.size(); ++cut) {
        Bytes prefix(b.begin(), b.begin() + cut);
        ASSERT_FALSE(try_decode_record<Shape>(prefix).has_value()) << "cut " << cut;
      }
    }
  }
}

TEST(RecordCodec, RandomBytesNeverCrashTheDecoder) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    Bytes b(rng() % 64);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    auto r = try_decode_record<Shape>(b);
    // Random bytes can happen to form a valid record, so success is allowed as long as it stays
    // within the buffer.
    if (r) {
      EXPECT_LE(r->consumed, b.size());
    }
  }
}

// The record decoder refuses exactly the texts that do not decode cleanly, at any position
// (ASCII runs before a bad byte are skipped eight and sixteen at a time).
TEST(RecordCodec, TextsAreCheckedByTheUtf8Rules) {
  for (const auto& c : tessary::base::utf8_testing::decode_cases()) {
    SCOPED_TRACE(c.what);
    // A replacement character in the decoded text marks malformed input, except where the input
    // itself is the encoding of that character, EF BF BD.
    const bool valid = c.decoded.find(tessary::base::utf8::kReplacement) == std::u32string::npos ||
                       c.bytes == "\xEF\xBF\xBD";
    // The padding shifts the bytes against the 8-byte ASCII scan: at its start, on the last byte
    // of the first word, one byte into the third, and right after five whole words.
    for (size_t pad : {0, 7, 17, 40}) {
      const std::string text = std::string(pad, 'x') + c.bytes;
      EXPECT_EQ(tessary::base::is_valid_utf8(text), valid) << pad;
      // The encoder writes text without checking it, so malformed bytes reach the decoder
      // unchanged.
      EXPECT_EQ(try_decode_record<std::string>(encode_record(text)).has_value(), valid) << pad;
    }
  }
}

}  // namespace
}  // namespace ostrune
