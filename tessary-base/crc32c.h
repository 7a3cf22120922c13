#pragma once
// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value and final XOR
// 0xFFFFFFFF. Checksums every log frame's payload. Uses the CPU's CRC32C instruction when
// the processor has it (SSE4.2 on x86-64, the CRC extension on arm64), a table otherwise;
// all paths give identical results. Thread-safe, no state beyond a once-chosen function.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessary::base {

// Continues a checksum: crc32c_extend(crc32c(a), b) == crc32c(a + b). crc32c_extend(0, ...)
// is the checksum of the bytes alone.
uint32_t crc32c_extend(uint32_t crc, const uint8_t* data, size_t size);

inline uint32_t crc32c(const uint8_t* data, size_t size) {
  return crc32c_extend(0, data, size);
}
inline uint32_t crc32c(std::span<const uint8_t> bytes) {
  return crc32c_extend(0, bytes.data(), bytes.size());
}

namespace crc32c_detail {
// The linear map over GF(2) (32 columns) that moves a checksum past `bytes` zero bytes,
// `bytes` a power of two; and the map applied to a checksum.
void zeros_operator(uint32_t op[32], size_t bytes);
uint32_t gf2_times(const uint32_t* matrix, uint32_t vector);

// The individual paths, for tests and benchmarks. The hardware ones return false from
// *_available() when the CPU lacks the instruction; calling them then is undefined.
uint32_t extend_table(uint32_t crc, const uint8_t* data, size_t size);
bool hardware_available();
uint32_t extend_hardware(uint32_t crc, const uint8_t* data, size_t size);
}  // namespace crc32c_detail

}  // namespace tessary::base
