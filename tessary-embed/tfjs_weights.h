#pragma once
// Reads the weights of a TensorFlow.js graph model. The "weightsManifest" of its model.json
// names each tensor with its shape and type, in the order their bytes follow one another
// through the listed shard files: little-endian float32 or int32, no quantisation (a
// manifest asking for any other type or for quantised weights is refused).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"

namespace tessary::embed {

struct Tensor {
  std::vector<int64_t> shape;
  std::vector<float> floats;  // for float32 tensors
  std::vector<int32_t> ints;  // for int32 tensors
};

struct WeightEntry {
  std::string name;
  std::vector<int64_t> shape;
  bool is_float = true;  // float32, else int32
};

struct WeightManifest {
  std::vector<std::string> shard_names;  // plain file names beside model.json, in order
  std::vector<WeightEntry> entries;      // in the order of their bytes
};

// The manifest of a model.json text. Shard names that are not plain file names (a slash, a
// backslash, "." or "..") are refused, so a model cannot make us read outside its folder.
base::Result<WeightManifest> parse_weight_manifest(std::string_view model_json);

using WeightSet = std::map<std::string, Tensor, std::less<>>;

// Cuts the shards' bytes, joined in manifest order, into tensors. The bytes must hold
// exactly what the manifest lists.
base::Result<WeightSet> decode_weights(const WeightManifest& manifest,
                                       std::span<const uint8_t> bytes);

}  // namespace tessary::embed
