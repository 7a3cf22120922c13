/*
 * Pins the hash key and the text normalisation to fixed answers. The hash cases write the escaped
 * join out by hand and hash it through a small helper, so the escaping is checked apart from the
 * code that does it. A seeded random test then looks for two different lists with one key, and the
 * last tests cover normalised text and the entity prefix built on it.
 */
#include "tessary-core/content_key.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "tessary-core/digest.h"

namespace tessary::core {
namespace {

// Repeats the digest and the cut to 16 digits but not the joining, so a case fails when the joined
// text differs from the one spelled out.
std::string key_of_joined(std::string_view joined) {
  return sha1_hex(joined).substr(0, 16);
}

// Without escapes {"a|b", "c"} and {"a", "b|c"} would both join to "a|b|c"; the table expects a
// different text for each.
TEST(ContentKeyTest, IdHashesTheEscapedJoin) {
  struct Case {
    std::vector<std::string_view> parts;
    std::string_view joined;
  } cases[] = {
      {{}, ""},
      {{""}, ""},  // a single empty part equals the empty list
      {{"", ""}, "|"},
      {{"a|b", "c"}, "a\\|b|c"},
      {{"a", "b|c"}, "a|b\\|c"},
      {{"a\\", "b"}, "a\\\\|b"},  // a trailing backslash is escaped too
      {{"a", "\\b"}, "a|\\\\b"},
      {{" a", "A"}, " a|A"},  // verbatim: no trimming, no case change
      {{"yt:abc", "12.0", "Heat flows"}, "yt:abc|12.0|Heat flows"},
      {{"量子", "ß"}, "量子|ß"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.joined));
    EXPECT_EQ(id(std::span<const std::string_view>(c.parts)), key_of_joined(c.joined));
  }
}

TEST(ContentKeyTest, IdIsSixteenLowercaseHexDigitsOfSha1) {
  EXPECT_EQ(id({"abc"}), "a9993e364706816a");  // FIPS 180-1 "abc" vector
  EXPECT_EQ(id(std::span<const std::string_view>()), "da39a3ee5e6b4b0d");  // no bytes
  const std::vector<std::string> owned = {"media", "1.5", "text"};
  // The overloads for owned strings and for a braced list must agree on the same parts.
  EXPECT_EQ(id(std::span<const std::string>(owned)), id({"media", "1.5", "text"}));
  EXPECT_NE(id({"a"}), id({" a"}));
  EXPECT_NE(id({"a"}), id({"A"}));
}

// Lists cut from the same characters at different places, with separators and escapes inside
// the parts, must never share a key.
TEST(ContentKeyTest, DifferentListsFromTheSameCharactersGetDifferentKeys) {
  std::mt19937 rng(20261220);
  // One plain character, the separator and the escape: with texts of at most six characters,
  // different cuts of the same text come up often.
  const char alphabet[] = {'a', '|', '\\'};
  std::map<std::string, std::vector<std::string>> seen;
  for (int round = 0; round < 4000; ++round) {
    const int length = static_cast<int>(rng() % 7);
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(alphabet[rng() % 3]);
    // Starting from one part keeps out the empty list, which rightly shares its key with a single
    // empty part.
    std::vector<std::string> parts(1);
    for (char ch : text) {
      if (rng() % 3 == 0) parts.emplace_back();
      parts.back().push_back(ch);
    }
    while (rng() % 4 == 0) parts.emplace(parts.begin() + rng() % (parts.size() + 1));
    const std::string key = id(std::span<const std::string>(parts));
    auto [it, inserted] = seen.emplace(key, parts);
    // A repeated key is fine when the same list was drawn twice, so the lists themselves are
    // compared.
    if (!inserted) {
      ASSERT_EQ(it->second, parts) << "two lists share the key " << key;
    }
  }
  // Guards against a generator that mostly repeats itself, which would let the loop pass without
  // testing much.
  EXPECT_GT(seen.size(), 500u);
}

TEST(ContentKeyTest, NormFoldsCompatibilityFormsAndWhiteSpace) {
  struct Case {
    const char* label;
    std::string in, out;
  } cases[] = {
      {"full-width with ideographic space",
       "\uFF26\uFF55\uFF4C\uFF4C\u3000\uFF37\uFF49\uFF44\uFF54\uFF48", "full width"},
      {"fi ligature", "\uFB01le", "file"},
      {"zero width joiner", "a\u200Db", "ab"},
      {"soft hyphen and BOM", "\uFEFFco\u00ADop", "coop"},
      {"no-break space separates", "a\u00A0b", "a b"},
      {"sharp s kept", "STRAßE", "straße"},
      {"final sigma per word", "ΟΔΟΣ ΣΑΣ", "οδος σας"},
      {"final sigma before a removed format char", "ΟΔΟΣ\u200B", "οδος"},
      {"lone capital sigma", "Σ", "σ"},
      {"roman numeral", "Ⅻ", "xii"},
      {"runs of mixed white space", " \t a \n\u2003 b\u2028", "a b"},
      {"only white space and format", " \u200B\t\uFEFF\u00AD\u3000", ""},
      {"empty", "", ""},
      {"punctuation stays", "  Dual-Rail   LOGIC  ", "dual-rail logic"},
      {"dotted capital I", "İ", "i\u0307"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(norm(c.in), c.out);
    EXPECT_EQ(norm(c.out), c.out);  // normalised text is a fixed point
  }
}

TEST(ContentKeyTest, EntityKeyPrefixesTheNormalisedName) {
  EXPECT_EQ(entity_key(" Dual-Rail \u00A0 LOGIC\t"), "e:dual-rail logic");
  // A name with nothing visible still gets a key, the bare prefix.
  EXPECT_EQ(entity_key("\u200B \u3000"), "e:");
  EXPECT_EQ(entity_key("Landauer's Principle"), "e:landauer's principle");
}

}  // namespace
}  // namespace tessary::core
