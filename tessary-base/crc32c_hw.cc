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

uint32_t extend_hardware(uint32_t crc, const uint8_t* data, size_t size) {
  uint64_t c = static_cast<uint32_t>(~crc);
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    c = _mm_crc32_u64(c, word);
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
