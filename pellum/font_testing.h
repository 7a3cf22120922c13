#pragma once
// The system font of the drawing tests, loaded by a fixture that skips a test where the font
// is not installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "pellum/font.h"

namespace pellum {

inline constexpr const char* kTestFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class WithTestFont : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kTestFontPath)) GTEST_SKIP() << "no " << kTestFontPath;
    auto font = Font::from_file(kTestFontPath);
    ASSERT_TRUE(font) << font.error();
    font_.emplace(std::move(*font));
  }
  // Whether SetUp loaded the font (a derived fixture's SetUp goes on only then).
  bool font_loaded() const { return font_.has_value(); }

  std::optional<Font> font_;
};

}  // namespace pellum
