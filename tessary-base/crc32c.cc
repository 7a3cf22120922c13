/*
 * Computes the checksum from tables built at compile time, or hands the work to the instruction
 * path when the CPU check passes. The GF(2) matrix functions serve that other path, which needs
 * them to join checksums of adjacent blocks.
 */
#include "tessary-base/crc32c.h"

#include <array>
#include <cstring>

namespace tessary::base {
namespace crc32c_detail {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;

// Slicing-by-8 tables: kTables[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> make_tables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    // Appends one more zero byte to the previous table's entry, so t[0] must be complete before
    // this loop starts.
    for (size_t k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

constexpr auto kTables = make_tables();

}  // namespace

// Column n is the image of bit n: vector 5 (binary 101) gives matrix[0] ^ matrix[2].
uint32_t gf2_times(const uint32_t* matrix, uint32_t vector) {
  uint32_t sum = 0;
  for (; vector != 0; vector >>= 1, ++matrix) {
    if (vector & 1) sum ^= *matrix;
  }
  return sum;
}

namespace {

// square = matrix x matrix: the map of twice the zeros.
void gf2_square(uint32_t* square, const uint32_t* matrix) {
  // The two arrays must not overlap, as every column is computed from the whole source matrix.
  for (int n = 0; n < 32; ++n) square[n] = gf2_times(matrix, matrix[n]);
}

}  // namespace

void zeros_operator(uint32_t op[32], size_t bytes) {
  uint32_t odd[32], even[32];
  odd[0] = kPolynomial;  // one zero bit
  for (int n = 1; n < 32; ++n) odd[n] = 1u << (n - 1);
  gf2_square(even, odd);  // two zero bits
  gf2_square(odd, even);  // four zero bits
  // Each squaring doubles the zeros: the first gives one byte.
  const uint32_t* result = odd;
  // Halving `bytes` counts the squarings: 1 stops after the first, 256 after the ninth.
  for (;;) {
    gf2_square(even, odd);
    result = even;
    bytes >>= 1;
    if (bytes == 0) break;
    gf2_square(odd, even);
    result = odd;
    bytes >>= 1;
    if (bytes == 0) break;
  }
  std::memcpy(op, result, 32 * sizeof(uint32_t));
}

uint32_t extend_table(uint32_t crc, const uint8_t* data, size_t size) {
  uint32_t c = ~crc;
  while (size >= 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, data, 4);
    std::memcpy(&hi, data + 4, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    lo = __builtin_bswap32(lo);
    hi = __builtin_bswap32(hi);
#endif
    // The running checksum folds into the first four bytes only; the first byte has seven after
    // it, hence kTables[7].
    lo ^= c;
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *data++) & 0xFF];
  return ~c;
}

}  // namespace crc32c_detail

namespace {

using ExtendFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

ExtendFn choose() {
  return crc32c_detail::hardware_available() ? &crc32c_detail::extend_hardware
                                             : &crc32c_detail::extend_table;
}

}  // namespace

uint32_t crc32c_extend(uint32_t crc, const uint8_t* data, size_t size) {
  // Initialised on the first call, once even when threads race.
  static const ExtendFn fn = choose();
  return fn(crc, data, size);
}

}  // namespace tessary::base
