/*
 * Checks the checksum against fixed vectors first, then the paths against each other with the
 * table path as reference, and last that a checksum can be continued from any split. Comparisons
 * with the instruction path run only where the CPU has it, so elsewhere these tests cover the
 * table path alone.
 */
#include "tessary-base/crc32c.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tessary::base {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

std::vector<uint8_t> filled(size_t n, auto make) {
  std::vector<uint8_t> v(n);
  // The cast keeps the low eight bits, so a generator may return values above 255.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(make(i));
  return v;
}

TEST(Crc32cTest, KnownVectors) {
  const std::vector<uint8_t> iscsi_read_pdu = {
      0x01, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
      0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x18, 0x28, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    uint32_t crc;
  } cases[] = {
      {"empty", {}, 0x00000000u},
      {"check string", bytes_of("123456789"), 0xE3069283u},
      {"32 zero bytes", std::vector<uint8_t>(32, 0x00), 0x8A9136AAu},
      {"32 0xFF bytes", std::vector<uint8_t>(32, 0xFF), 0x62A8AB43u},
      {"32 ascending", filled(32, [](size_t i) { return i; }), 0x46DD794Eu},
      {"32 descending", filled(32, [](size_t i) { return 31 - i; }), 0x113FDB5Cu},
      {"iSCSI read PDU", iscsi_read_pdu, 0xD9963A56u},
      // Payload of an InsertNode frame (id 1, label "idea", no properties).
      {"log payload", {0x00, 0x01, 0x04, 0x69, 0x64, 0x65, 0x61, 0x00}, 0x0E7098B6u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This call goes through the dispatcher; the table path is also called directly below because
    // the dispatcher passes it over when the instruction is available.
    EXPECT_EQ(crc32c(c.input), c.crc);
    EXPECT_EQ(crc32c_detail::extend_table(0, c.input.data(), c.input.size()), c.crc);
    if (crc32c_detail::hardware_available()) {
      EXPECT_EQ(crc32c_detail::extend_hardware(0, c.input.data(), c.input.size()), c.crc);
    }
  }
}

TEST(Crc32cTest, PathsAgreeAtEveryLengthAndAlignment) {
  // A fixed seed gives the same bytes on every run, so a reported offset and length can be
  // reproduced.
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(600);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 8; ++offset) {
    // Runs from empty input through many whole words with every tail of 0 to 7 bytes, but stays
    // below the 768 bytes at which the x86 path starts its interleaved streams.
    for (size_t len = 0; len + offset <= 300; ++len) {
      const uint8_t* p = buf.data() + offset;
      uint32_t expected = crc32c_detail::extend_table(0, p, len);
      ASSERT_EQ(crc32c(p, len), expected) << "offset " << offset << " len " << len;
      if (crc32c_detail::hardware_available()) {
        ASSERT_EQ(crc32c_detail::extend_hardware(0, p, len), expected);
      }
    }
  }
}

// Long inputs run as interleaved streams joined at block edges: lengths about the edges of
// the short (3 x 256) and long (3 x 8192) rounds, and long odd ones, agree with the table.
TEST(Crc32cTest, PathsAgreeOnLongInputs) {
  if (!crc32c_detail::hardware_available()) GTEST_SKIP() << "no CRC32C instruction";
  std::mt19937 rng(11);
  std::vector<uint8_t> buf(200'000);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths;
  // One and two short rounds, then one and two long rounds, each tried from nine bytes below to
  // nine above.
  for (size_t edge : {size_t{768}, size_t{1536}, size_t{24576}, size_t{49152}}) {
    for (size_t d = 0; d < 10; ++d) {
      lengths.push_back(edge + d);
      lengths.push_back(edge - d);
    }
  }
  // The first length takes one long round, one short round, one 8-byte word and five single bytes.
  for (size_t len : {size_t{24576 + 768 + 13}, size_t{99'999}, size_t{199'990}}) {
    lengths.push_back(len);
  }
  // The largest offset and length end at 199,995, inside the buffer.
  for (size_t offset : {0, 1, 5}) {
    for (size_t len : lengths) {
      const uint8_t* p = buf.data() + offset;
      // A nonzero starting checksum shows that the incoming value is carried through the joins.
      ASSERT_EQ(crc32c_detail::extend_hardware(0x12345678u, p, len),
                crc32c_detail::extend_table(0x12345678u, p, len))
          << "offset " << offset << " len " << len;
    }
  }
}

TEST(Crc32cTest, ExtendEqualsWhole) {
  auto data = bytes_of("the quick brown fox jumps over the lazy dog, twice over");
  uint32_t whole = crc32c(data);
  // Both ends are included, so an empty first or second piece must leave the result unchanged.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    SCOPED_TRACE(cut);
    uint32_t first = crc32c(data.data(), cut);
    EXPECT_EQ(crc32c_extend(first, data.data() + cut, data.size() - cut), whole);
  }
}

}  // namespace
}  // namespace tessary::base
