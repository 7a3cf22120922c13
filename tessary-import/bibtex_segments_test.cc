/*
 * Runs the splitter over small texts and compares its segments with expected ones written as plain
 * strings. One table covers line numbers, keys, exact extents and unclosed entries, and a separate
 * check covers the entry type.
 */
#include "tessary-import/bibtex_segments.h"

#include <gtest/gtest.h>

namespace tessary::import {
namespace {

// Each segment as "line:key:text", with "!" after the line for one whose body never closes.
std::vector<std::string> described(std::string_view text) {
  std::vector<std::string> out;
  for (const BibSegment& s : bibtex_segments(text)) {
    // The text is cut out by offset, so a case fails if begin or end is off by one byte. The type
    // is left out of the string.
    out.push_back(std::to_string(s.line) + (s.closed ? ":" : "!:") + s.key + ":" +
                  std::string(text.substr(s.begin, s.end - s.begin)));
  }
  return out;
}

TEST(BibtexSegments, EntriesEndWhereTheirBodiesCloseOrAtTheNextLineWithAnAt) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> segments;
  } cases[] = {
      {"comments between entries belong to none",
       "junk, so is an @comment.\n@article{a, title={x}} mail me@example.org\n"
       "@book(b, title = \"a)b\")",
       {"2:a:@article{a, title={x}}", "2::@example.org\n", "3:b:@book(b, title = \"a)b\")"}},
      {"nested braces and an @ inside a value",
       "@misc{k, note={a {b}\n@c} }\n@misc{l}",
       {"1:k:@misc{k, note={a {b}\n@c} }", "3:l:@misc{l}"}},
      {"an unclosed brace ends at the next line starting with @",
       "@article{broken,\n  title = {Missing its closing brace,\n  year = 1999\n}\n"
       "  @article{after-broken, title={x}}\n",
       {"1!:broken:@article{broken,\n  title = {Missing its closing brace,\n  year = 1999\n}\n",
        "5:after-broken:@article{after-broken, title={x}}"}},
      {"an unclosed last entry runs to the end",
       "@article{open, title={x",
       {"1!:open:@article{open, title={x"}},
      {"CR LF lines", "@a{x,\r\n t={\r\n@b{y}\r\n", {"1!:x:@a{x,\r\n t={\r\n", "3:y:@b{y}"}},
      {"nothing", "no entries at all\n", {}},
  };
  // The cases are independent. SCOPED_TRACE adds the case name to a failure, and EXPECT lets the
  // remaining cases run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(described(c.text), c.segments);
  }
  // Indexing with [0] needs at least one segment. This entry has upper-case letters in its type,
  // so it shows the lowercasing.
  EXPECT_EQ(bibtex_segments("@STRING{ jgr = \"J\" }")[0].type, "string");
}

}  // namespace
}  // namespace tessary::import
