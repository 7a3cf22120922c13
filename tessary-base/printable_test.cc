/*
 * Checks the escaping against a table of inputs and expected texts, then checks that an error
 * chain keeps its layout once its messages are escaped.
 */
#include "tessary-base/printable.h"

#include <gtest/gtest.h>

namespace tessary::base {
namespace {

TEST(Printable, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The NUL case gives its length, 9, because a plain literal would end at the embedded NUL. The
  // C1 case splits its literal so that the 2 after \x9B is not read as another hex digit. In the
  // last case U+2029, U+2065 and U+206A sit right beside the escaped ranges, which pins their
  // bounds.
  const Case cases[] = {
      {"plain text, ünïcödé, 東京 and a \\ backslash",
       "plain text, ünïcödé, 東京 and a \\ backslash"},
      {"clear\x1b[2J\x1b[Hscreen", "clear\\x1B[2J\\x1B[Hscreen"},
      {"one\nfake hit\r\n", "one\\nfake hit\\r\\n"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"del\x7f", "del\\x7F"},
      {"csi \xC2\x9B"
       "2J and nel \xC2\x85",
       "csi \\u{9B}2J and nel \\u{85}"},
      {"no-break\xC2\xA0space", "no-break\xC2\xA0space"},
      {"cut \xE6\x9D and \xFF", "cut \\xE6\\x9D and \\xFF"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      // A right-to-left override reverses the rest of its line; isolates do the same.
      {"txt.\u202Egnp.exe", "txt.\\u{202E}gnp.exe"},
      {"\u202A\u202B\u202C\u202D", "\\u{202A}\\u{202B}\\u{202C}\\u{202D}"},
      {"\u2066a\u2067b\u2068c\u2069", "\\u{2066}a\\u{2067}b\\u{2068}c\\u{2069}"},
      {"marks \u200E\u2029 and \u2065\u206A stay", "marks \u200E\u2029 and \u2065\u206A stay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(printable(c.text), c.shown);
  }
}

TEST(Printable, ErrorChainsKeepTheirLayout) {
  tessary::base::Error e =
      tessary::base::Error("bad\x1b[31m").context("open dir\nwith a line feed");
  // The message's own line feed is escaped while those of the layout stay, so escaping must come
  // before rendering.
  EXPECT_EQ(printable_chain(e), "open dir\\nwith a line feed\n\nCaused by:\n    bad\\x1B[31m");
  EXPECT_EQ(printable_chain(tessary::base::Error("alone")), "alone");
}

}  // namespace
}  // namespace tessary::base
