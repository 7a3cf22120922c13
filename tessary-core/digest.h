#pragma once
// One-shot digests of a byte string, written as lowercase hexadecimal text.
// SHA-1 and SHA-256 come from Nettle, BLAKE3 from its reference C library.

#include <string>
#include <string_view>

namespace tessary::core {

std::string sha1_hex(std::string_view bytes);    // 40 digits
std::string sha256_hex(std::string_view bytes);  // 64 digits
std::string blake3_hex(std::string_view bytes);  // 64 digits (32-byte output)

std::string to_hex(const unsigned char* bytes, size_t n);

}  // namespace tessary::core
