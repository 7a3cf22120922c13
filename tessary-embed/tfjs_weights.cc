/*
 * Reads weights in two steps: parse_weight_manifest() turns the JSON text into shard names and
 * tensor entries, and decode_weights() cuts the joined bytes by those entries. Neither opens a
 * file, so the caller loads the shards and joins them in the listed order between the two calls.
 * Entry order is the sole record of where a tensor's bytes lie, so it must be kept.
 */
#include "tessary-embed/tfjs_weights.h"

#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tessary::embed {

namespace {

bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

base::Result<WeightManifest> parse_weight_manifest(std::string_view model_json) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next test.
  nlohmann::json doc = nlohmann::json::parse(model_json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("weightsManifest") || !doc["weightsManifest"].is_array()) {
    return base::fail("model.json has no weightsManifest");
  }
  WeightManifest m;
  for (const nlohmann::json& group : doc["weightsManifest"]) {
    if (!group.is_object() || !group.contains("paths") || !group["paths"].is_array() ||
        !group.contains("weights") || !group["weights"].is_array()) {
      return base::fail("a weightsManifest group lacks its paths or weights");
    }
    for (const nlohmann::json& p : group["paths"]) {
      if (!p.is_string() || !plain_file_name(p.get<std::string>())) {
        return base::fail("weight shard path is not a plain file name: " + p.dump());
      }
      m.shard_names.push_back(p.get<std::string>());
    }
    for (const nlohmann::json& w : group["weights"]) {
      if (!w.is_object() || !w.contains("name") || !w["name"].is_string() || !w.contains("shape") ||
          !w["shape"].is_array()) {
        return base::fail("a weight entry lacks its name or shape");
      }
      WeightEntry e;
      e.name = w["name"].get<std::string>();
      if (w.contains("quantization")) {
        return base::fail("quantised weights are not supported: " + e.name);
      }
      // A missing dtype counts as float32.
      std::string dtype = w.value("dtype", std::string("float32"));
      if (dtype != "float32" && dtype != "int32") {
        return base::fail("weight " + e.name + " has unsupported type " + dtype);
      }
      e.is_float = dtype == "float32";
      for (const nlohmann::json& d : w["shape"]) {
        // Bounds single dimensions only; decode_weights() guards their product.
        if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > (1 << 30)) {
          return base::fail("weight " + e.name + " has a bad shape");
        }
        e.shape.push_back(d.get<int64_t>());
      }
      m.entries.push_back(std::move(e));
    }
  }
  return m;
}

base::Result<WeightSet> decode_weights(const WeightManifest& manifest,
                                       std::span<const uint8_t> bytes) {
  static_assert(std::endian::native == std::endian::little);
  WeightSet set;
  size_t offset = 0;
  for (const WeightEntry& e : manifest.entries) {
    // Starting at 1 gives a scalar, whose shape is empty, one element.
    uint64_t count = 1;
    for (int64_t d : e.shape) {
      count *= static_cast<uint64_t>(d);
      // Stopping here keeps the product from wrapping: count is at most the byte count before each
      // multiplication by at most 2^30.
      if (count > bytes.size()) break;
    }
    uint64_t size = count * 4;
    // offset never passes the end, so the subtraction cannot wrap. With 16 bytes and offset 12, a
    // two-element tensor needs 8 bytes and is refused.
    if (count > bytes.size() || size > bytes.size() - offset) {
      return base::fail("weight shards end inside " + e.name + " (" + std::to_string(bytes.size()) +
                        " bytes)");
    }
    Tensor t;
    t.shape = e.shape;
    if (e.is_float) {
      t.floats.resize(count);
      std::memcpy(t.floats.data(), bytes.data() + offset, size);
    } else {
      t.ints.resize(count);
      std::memcpy(t.ints.data(), bytes.data() + offset, size);
    }
    offset += size;
    // A repeated name replaces the earlier tensor, though both used up their bytes.
    set.insert_or_assign(e.name, std::move(t));
  }
  if (offset != bytes.size()) {
    return base::fail("weight shards hold " + std::to_string(bytes.size() - offset) +
                      " bytes more than the manifest lists");
  }
  return set;
}

}  // namespace tessary::embed
