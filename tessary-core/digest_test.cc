#include "tessary-core/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessary::core {
namespace {

// Published vectors: FIPS 180 ("abc") and the BLAKE3 reference test of the empty input.
TEST(DigestTest, KnownAnswers) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out.substr(0, out.find(' '));
}

// The system's own tools agree on inputs of several sizes (BLAKE3 switches to its
// chunked tree above 1 KiB).
TEST(DigestTest, AgreesWithSystemTools) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("digest_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (size_t size : {size_t{1}, size_t{1025}, size_t{200000}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto path = dir / ("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << bytes;
    SCOPED_TRACE(size);
    EXPECT_EQ(sha1_hex(bytes), run("sha1sum " + path.string()));
    EXPECT_EQ(sha256_hex(bytes), run("sha256sum " + path.string()));
    EXPECT_EQ(blake3_hex(bytes), run("b3sum " + path.string()));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessary::core
