#pragma once
// Byte layout of the write-ahead log shared by its writer and reader. The file has no header:
// frames follow one another from offset 0. A frame is a fixed 16-byte header, then the payload
// (one encoded log record):
//   0  u32 LE  length    payload byte count
//   4  u32 LE  checksum  CRC-32C of the payload only (0 for an empty payload)
//   8  u64 LE  lsn       the record's log sequence number
//  16  length  payload

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrune {

inline constexpr size_t kFrameHeaderSize = 16;
// Buffer size of the writer and of the sequential reader.
inline constexpr size_t kWalBufferSize = 8192;

struct FrameHeader {
  uint32_t length = 0;
  uint32_t checksum = 0;
  uint64_t lsn = 0;
};

inline void store_le32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_le64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t load_le32(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}
inline uint64_t load_le64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

inline void encode_frame_header(const FrameHeader& h, uint8_t out[kFrameHeaderSize]) {
  store_le32(out, h.length);
  store_le32(out + 4, h.checksum);
  store_le64(out + 8, h.lsn);
}

inline FrameHeader decode_frame_header(const uint8_t in[kFrameHeaderSize]) {
  return {load_le32(in), load_le32(in + 4), load_le64(in + 8)};
}

}  // namespace ostrune
