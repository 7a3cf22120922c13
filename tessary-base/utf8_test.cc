/*
 * Decodes every entry of the shared table with next(), recording where each character starts, and
 * then holds validation, counting, clipping and stepping back to that record.
 */
#include "tessary-base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessary-base/utf8_testing.h"

namespace tessary::base {
namespace {

using utf8_testing::decode_cases;

// Decoding, validation, counting, clipping and stepping back agree on every case.
TEST(Utf8, TheDecoderAndItsUsersAgreeOnEveryCase) {
  for (const auto& c : decode_cases()) {
    SCOPED_TRACE(c.what);
    const std::string_view text = c.bytes;
    std::u32string decoded;
    std::vector<size_t> starts;
    bool ill_formed = false;
    for (size_t pos = 0; pos < text.size();) {
      starts.push_back(pos);
      const size_t before = pos;
      const char32_t ch = utf8::next(text, pos);
      // Without progress this loop would never end, so the test stops here at once.
      ASSERT_GT(pos, before);
      ill_formed |= ch == utf8::kIllFormed;
      decoded.push_back(ch == utf8::kIllFormed ? utf8::kReplacement : ch);
    }
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_EQ(is_valid_utf8(text), !ill_formed);
    EXPECT_EQ(utf8::count(text), c.decoded.size());
    // With the end added, starts[n] is also the byte length of the first n characters: a, stray
    // 80, z gives 0, 1, 2, 3. Empty text leaves just one entry, and the loop below does not run.
    starts.push_back(text.size());
    for (size_t n = 0; n + 1 < starts.size(); ++n) {
      EXPECT_EQ(utf8::first(text, n).size(), starts[n]) << n << " characters";
      EXPECT_EQ(utf8::previous(text, starts[n + 1]), starts[n]) << "before " << starts[n + 1];
    }
    // Asking for more characters than there are must give the whole text.
    EXPECT_EQ(utf8::first(text, c.decoded.size() + 3), text);
  }
}

}  // namespace
}  // namespace tessary::base
