#pragma once
// For tests that need the real model: the embedder of the model directory the program
// would use (TESSARY_MODEL_DIR or the default), loaded once; tests skip, saying why, when
// it is absent. The reference fixture beside these tests was made by the model package's
// own JavaScript pipeline (testdata/make_reference_vectors.js).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tessary-embed/embedder.h"
#include "tessary-embed/model_files.h"

namespace tessary::embed::testing {

inline const Embedder* shared_embedder(std::string* why_not) {
  static const std::filesystem::path dir = chosen_model_dir(std::nullopt);
  static const base::Result<Embedder> loaded =
      model_present(dir) ? Embedder::load(dir) : base::fail(meaning_off_notice(dir));
  if (!loaded) {
    *why_not = loaded.error().to_string();
    return nullptr;
  }
  return &*loaded;
}

// Tests run in this folder, so its testdata/ is found by a relative path.
inline std::filesystem::path testdata(const std::string& name) {
  return std::filesystem::path("testdata") / name;
}

}  // namespace tessary::embed::testing

// Binds `name` to the shared embedder, or skips the test when there is no model.
#define TESSARY_NEED_MODEL(name)                                   \
  std::string name##_why_not;                                      \
  const ::tessary::embed::Embedder* name =                         \
      ::tessary::embed::testing::shared_embedder(&name##_why_not); \
  if (name == nullptr) GTEST_SKIP() << "no sentence-embedding model: " << name##_why_not
