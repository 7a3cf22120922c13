/*
 * Hashes a whole byte string in one call and returns the digest as lowercase hex. Each digest
 * function runs its library's init, update and finish steps on a local context, then passes the
 * raw bytes to the shared hex writer, so calls share no mutable state.
 */
#include "tessary-core/digest.h"

#include <blake3.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <cstdint>

namespace tessary::core {

namespace {

const uint8_t* data_of(std::string_view bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

}  // namespace

std::string to_hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high half goes first, so byte 0xA9 becomes "a9"; unsigned bytes keep the shifted index
    // within 0 to 15.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string sha1_hex(std::string_view bytes) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, bytes.size(), data_of(bytes));
  unsigned char out[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, SHA1_DIGEST_SIZE, out);
  return to_hex(out, SHA1_DIGEST_SIZE);
}
std::string sha256_hex(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), data_of(bytes));
  unsigned char out[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, out);
  return to_hex(out, SHA256_DIGEST_SIZE);
}

std::string blake3_hex(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  unsigned char out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  return to_hex(out, BLAKE3_OUT_LEN);
}

}  // namespace tessary::core
