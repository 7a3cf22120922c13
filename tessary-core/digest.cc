/*
 * Computes digests as lowercase hex: SHA-1 and SHA-256 share one OpenSSL call, BLAKE3 runs its own
 * hasher, and all of them end in `to_hex`.
 */
#include "tessary-core/digest.h"

#include <blake3.h>
#include <openssl/evp.h>

#include <cassert>

namespace tessary::core {

namespace {

std::string evp_hex(const EVP_MD* md, std::string_view bytes) {
  // Room for the longest digest OpenSSL has; `len` receives the real size, 20 bytes for SHA-1, and
  // just those are converted.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  assert(ok == 1);
  (void)ok;
  return to_hex(out, len);
}

}  // namespace

std::string to_hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high half comes first: 0xA9 gives 10 and then 9, written "a9".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string sha1_hex(std::string_view bytes) {
  return evp_hex(EVP_sha1(), bytes);
}
std::string sha256_hex(std::string_view bytes) {
  return evp_hex(EVP_sha256(), bytes);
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
