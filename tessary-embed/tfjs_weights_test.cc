/*
 * Checks manifest parsing and byte cutting on small inputs built in memory, with no shard files.
 * The helpers make the JSON text and the matching bytes, and the tests pass them through
 * parse_weight_manifest() and then decode_weights(), or stop at the parser where it should refuse.
 */
#include "tessary-embed/tfjs_weights.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessary::embed {
namespace {

// Both arguments are pasted in as raw JSON arrays, forming a single manifest group.
std::string model_json(const std::string& paths, const std::string& weights) {
  return R"({"modelTopology":{},"weightsManifest":[{"paths":)" + paths + R"(,"weights":)" +
         weights + "}]}";
}

// Floats come first, so a manifest used with these bytes must list its float32 tensors before its
// int32 ones.
std::vector<uint8_t> bytes_of(std::vector<float> floats, std::vector<int32_t> ints) {
  std::vector<uint8_t> out(4 * (floats.size() + ints.size()));
  // memcpy may not be handed the null data() of an empty vector, even for zero bytes.
  if (!floats.empty()) std::memcpy(out.data(), floats.data(), 4 * floats.size());
  if (!ints.empty()) std::memcpy(out.data() + 4 * floats.size(), ints.data(), 4 * ints.size());
  return out;
}

TEST(TfjsWeights, CutsTheShardsIntoNamedTensors) {
  auto m = parse_weight_manifest(model_json(
      R"(["group1-shard1of2","group1-shard2of2"])",
      R"([{"name":"w","shape":[2,3],"dtype":"float32"},{"name":"n","shape":[],"dtype":"int32"}])"));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->shard_names, (std::vector<std::string>{"group1-shard1of2", "group1-shard2of2"}));
  // w takes 24 bytes and the scalar n the last 4, so the 28 bytes are used up exactly.
  auto set = decode_weights(*m, bytes_of({1, 2, 3, 4, 5, 6}, {128}));
  ASSERT_TRUE(set) << set.error().to_string();
  EXPECT_EQ(set->at("w").shape, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(set->at("w").floats, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(set->at("n").ints, (std::vector<int32_t>{128}));
}

TEST(TfjsWeights, RefusesBytesThatDoNotMatchTheManifest) {
  auto m = parse_weight_manifest(model_json(R"(["s"])", R"([{"name":"w","shape":[4]}])"));
  ASSERT_TRUE(m);
  // Four floats need 16 bytes: 12 are too few, and the 20 below leave 4 over.
  EXPECT_FALSE(decode_weights(*m, bytes_of({1, 2, 3}, {})).has_value());
  EXPECT_FALSE(decode_weights(*m, bytes_of({1, 2, 3, 4, 5}, {})).has_value());
  EXPECT_TRUE(decode_weights(*m, bytes_of({1, 2, 3, 4}, {})).has_value());
  // A shape whose product overflows is refused, not wrapped around.
  auto huge = parse_weight_manifest(
      model_json(R"(["s"])", R"([{"name":"w","shape":[1073741824,1073741824,1073741824,16]}])"));
  // The parser accepts this shape because no dimension exceeds 1 << 30.
  ASSERT_TRUE(huge);
  // The full product, 2^94, would wrap to 0 in 64 bits. Decoding stops at the first dimension,
  // already more than 16.
  EXPECT_FALSE(decode_weights(*huge, bytes_of({1, 2, 3, 4}, {})).has_value());
}

TEST(TfjsWeights, RefusesManifestsItCannotReadSafely) {
  const char* bad[] = {
      R"({"modelTopology":{}})",
      "not json",
      R"({"weightsManifest":[{"paths":["../outside"],"weights":[]}]})",
      R"({"weightsManifest":[{"paths":["/etc/passwd"],"weights":[]}]})",
      R"({"weightsManifest":[{"paths":[".."],"weights":[]}]})",
      R"({"weightsManifest":[{"paths":["s"],"weights":[{"name":"w","shape":[2],"dtype":"float16"}]}]})",
      R"({"weightsManifest":[{"paths":["s"],"weights":[{"name":"w","shape":[2],"quantization":{"dtype":"uint8"}}]}]})",
      R"({"weightsManifest":[{"paths":["s"],"weights":[{"name":"w","shape":[-2]}]}]})",
  };
  for (const char* json : bad) {
    // Adds the JSON text to a failure message, since all cases share one assertion.
    SCOPED_TRACE(json);
    EXPECT_FALSE(parse_weight_manifest(json).has_value());
  }
}

}  // namespace
}  // namespace tessary::embed
