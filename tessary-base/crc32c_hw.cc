// The instruction paths of CRC-32C. Built with the instruction set enabled for this file
// only (see CMakeLists.txt); the rest of the library stays portable, and the dispatcher in
// crc32c.cc calls in here only after the CPU check passes.
#include <cstring>

#include "tessary-base/crc32c.h"

#if defined(__x86_64__) && defined(__SSE4_2__)
#include <nmmintrin.h>
#define OSTRUNE_CRC32C_X86 1
#elif defined(__aarch64__) && defined(__ARM_FEATURE_CRC32)
#include <arm_acle.h>
#define OSTRUNE_CRC32C_ARM 1
#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#endif

namespace tessary::base::crc32c_detail {

#if defined(OSTRUNE_CRC32C_X86)

bool hardware_available() {
  return __builtin_cpu_supports("sse4.2");
}

namespace {

// The CRC instruction has a latency of three cycles and a throughput of one, so long inputs
// run as three interleaved streams over adjacent blocks, whose checksums are then joined:
// crc(A B) is crc(A) moved past |B| zero bytes, xor the raw crc of B. Moving a checksum past
// n zero bytes is a linear map over GF(2) (zeros_operator()), kept here as four tables of
// 256 entries for each of the two block sizes used.
constexpr size_t kLongBlock = 8192;
constexpr size_t kShortBlock = 256;

struct ZeroShift {
  uint32_t table[4][256];

  // The map that moves a checksum past `bytes` zero bytes (a power of two).
  explicit ZeroShift(size_t bytes) {
    uint32_t op[32];
    zeros_operator(op, bytes);
    for (uint32_t n = 0; n < 256; ++n) {
      table[0][n] = gf2_times(op, n);
      table[1][n] = gf2_times(op, n << 8);
      table[2][n] = gf2_times(op, n << 16);
      table[3][n] = gf2_times(op, n << 24);
    }
  }
  uint32_t operator()(uint32_t crc) const {
    return table[0][crc & 0xFF] ^ table[1][(crc >> 8) & 0xFF] ^ table[2][(crc >> 16) & 0xFF] ^
           table[3][crc >> 24];
  }
};

uint64_t load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Three streams over blocks of `block` bytes while three of them remain.
uint64_t three_streams(uint64_t c0, const uint8_t*& data, size_t& size, size_t block,
                       const ZeroShift& shift) {
  while (size >= 3 * block) {
    uint64_t c1 = 0, c2 = 0;
    for (const uint8_t* end = data + block; data < end; data += 8) {
      c0 = _mm_crc32_u64(c0, load64(data));
      c1 = _mm_crc32_u64(c1, load64(data + block));
      c2 = _mm_crc32_u64(c2, load64(data + 2 * block));
    }
    c0 = shift(static_cast<uint32_t>(c0)) ^ c1;
    c0 = shift(static_cast<uint32_t>(c0)) ^ c2;
    data += 2 * block;
    size -= 3 * block;
  }
  return c0;
}

}  // namespace

uint32_t extend_hardware(uint32_t crc, const uint8_t* data, size_t size) {
  uint64_t c = static_cast<uint32_t>(~crc);
  if (size >= 3 * kShortBlock) {
    static const ZeroShift long_shift(kLongBlock), short_shift(kShortBlock);
    c = three_streams(c, data, size, kLongBlock, long_shift);
    c = three_streams(c, data, size, kShortBlock, short_shift);
  }
  while (size >= 8) {
    c = _mm_crc32_u64(c, load64(data));
    data += 8;
    size -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (size-- > 0) c32 = _mm_crc32_u8(c32, *data++);
  return ~c32;
}

#elif defined(OSTRUNE_CRC32C_ARM)

bool hardware_available() {
#if defined(__APPLE__)
  return true;  // every Apple arm64 processor has the CRC extension
#elif defined(__linux__)
  return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#else
  return false;
#endif
}

uint32_t extend_hardware(uint32_t crc, const uint8_t* data, size_t size) {
  uint32_t c = ~crc;
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    c = __crc32cd(c, word);
    data += 8;
    size -= 8;
  }
  while (size-- > 0) c = __crc32cb(c, *data++);
  return ~c;
}

#else

bool hardware_available() {
  return false;
}
uint32_t extend_hardware(uint32_t crc, const uint8_t* data, size_t size) {
  return extend_table(crc, data, size);
}

#endif

}  // namespace tessary::base::crc32c_detail
