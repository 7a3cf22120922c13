#pragma once
// Test helpers shared by the store's tests: a temporary directory removed at the end, the
// bytes of every file in a directory, and reading node properties back in one line.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "ostrune/value.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessary-store-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Every file of a directory with its bytes, by name.
inline std::map<std::string, std::string> dir_bytes(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return files;
}

// The value under `key` of the node of `key_text` in `space`, or nothing.
inline std::optional<ostrune::Value> prop_of(const TessaryStore& store, KeySpace space,
                                             const std::string& key_text, const std::string& key) {
  auto id = store.lookup(space, key_text);
  if (!id) return std::nullopt;
  auto node = store.db().get_node(*id);
  if (!node) return std::nullopt;
  const ostrune::Value* v = node->props.get(key);
  if (!v) return std::nullopt;
  return *v;
}

inline std::string text_of(const std::optional<ostrune::Value>& v) {
  if (!v || !v->as_string()) return "<not a string>";
  return *v->as_string();
}

}  // namespace tessary::store::testing
