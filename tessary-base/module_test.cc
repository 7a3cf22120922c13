/*
 * Loads the system's math library as if it were a module, then checks the messages for a missing
 * symbol and for a missing library.
 */
#include "tessary-base/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tessary-base/platform.h"

namespace tessary::base {
namespace {

// A path to `target` as seen from this test program's folder.
std::string relative_to_program(const std::filesystem::path& target) {
  // relative() resolves symbolic links in both paths first, so the path leads to the library's
  // real file; the message expected below uses canonical() for that reason.
  return std::filesystem::relative(target, platform::executable_path()->parent_path()).string();
}

TEST(ModuleTest, FindsAnEntryOrSaysWhyNot) {
  const std::filesystem::path libm = "/lib/x86_64-linux-gnu/libm.so.6";
  if (!std::filesystem::exists(libm)) GTEST_SKIP() << "no " << libm;
  const std::string rel = relative_to_program(libm);
  auto found = load_module_entry(rel, "cos", "Cosines", "cosine module");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_NE(*found, nullptr);

  // The library itself loads as before, so this reaches the symbol lookup and fails there.
  auto wrong = load_module_entry(rel, "tessary_no_such_entry_v1", "Cosines", "cosine module");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "Cosines is unavailable: " + std::filesystem::canonical(libm).string() +
                " is not this program's cosine module");
}

TEST(ModuleTest, AMissingModuleIsNamed) {
  const std::filesystem::path folder = platform::executable_path()->parent_path();
  auto missing = load_module_entry("../no-such-dir/libnothing.so", "entry", "Nothing", "module");
  ASSERT_FALSE(missing);
  const std::string expected =
      "Nothing is unavailable: cannot load " +
      (folder / "../no-such-dir/libnothing.so").lexically_normal().string() + ": ";
  // Only the text up to the loader's own reason is compared, as that reason differs between
  // systems.
  EXPECT_EQ(missing.error().message().substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace tessary::base
