#pragma once
// Where each entry of a BibTeX text begins and ends, found before the text is parsed, so
// that one broken entry costs that entry only. An entry runs from its "@" to the brace or
// parenthesis that closes its body, counting nested braces (and, in an entry delimited by
// parentheses, quoted strings) as BibTeX does. An entry whose body never closes is cut at the
// next line that starts with "@" (after white space), where BibTeX tools resynchronise, and
// the entry after it is read as usual. Text between entries is a comment and belongs to no
// segment, and so does a lone "@comment" word in it. An "@" with no body after it (an address
// in a comment, an entry missing its brace) is a segment up to the next "@", which the
// parser then reports. Pure; thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::import {

struct BibSegment {
  size_t begin = 0;     // offset of the "@"
  size_t end = 0;       // one past the closing delimiter, or where reading resumes
  uint64_t line = 0;    // of the "@", from 1
  bool closed = false;  // false: the body never closes, and the segment was cut
  std::string type;     // lowercased: "article", "string", "comment", ...
  std::string key;      // the cite key as far as it can be seen, maybe empty
};

std::vector<BibSegment> bibtex_segments(std::string_view text);

}  // namespace tessary::import
