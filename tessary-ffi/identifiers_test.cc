#include "tessary-ffi/identifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::ffi {
namespace {

using Strings = std::vector<std::string>;

TEST(HtmlUnescapeTest, StepsRunInOrder) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a&#x2F;b&#x27;c&amp;d&quot;e&lt;f&gt;g&#x3A;h&#x3D;i", "a/b'c&d\"e<f>g:h=i"},
      {"&amp;lt;", "<"},  // decoded "&lt;" is decoded again by a later step
      {"&amp;quot;&amp;gt;", "\">"},
      {"&amp;#x3A;", ":"},       // "&#x3A;" runs after "&amp;"
      {"&amp;#x2F;", "&#x2F;"},  // "&#x2F;" has already run when "&amp;" is decoded
      {"&amp;#x27;", "&#x27;"},
      {"&amp;amp;", "&amp;"},  // one level per step
      {"&#X2F;&#x2f;&#47;&nbsp;&AMP;", "&#X2F;&#x2f;&#47;&nbsp;&AMP;"},
      {"&&amp;&", "&&&"},
      {"&lt&gt;", "&lt>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html_unescape(c.in), c.out);
  }
}

TEST(ExtractDoisTest, Cases) {
  struct Case {
    std::string in;
    Strings out;
  };
  const Case cases[] = {
      {"", {}},
      {"no identifiers here", {}},
      {"doi:10.1000/retracted-canary.", {"10.1000/retracted-canary"}},
      {"see https://doi.org/10.1126/science.1225829 and https://doi.org/10.1126/science.1225829",
       {"10.1126/science.1225829"}},
      {"http://doi.org/10.1234/x https://doi.org/https://doi.org/10.1234/y",
       {"10.1234/x", "10.1234/y"}},
      {"https://doi.org/http://doi.org/doi:doi:10.1234/z...", {"10.1234/z"}},
      // "doi:" is stripped last, so a link after it stays and the token is no DOI.
      {"doi:https://doi.org/10.1234/z", {}},
      {"HTTPS://DOI.ORG/10.1234/z DOI:10.1234/w", {}},
      {"https://dx.doi.org/10.1234/z", {}},
      {"10.123/abc 10.1234/ 10.12a4/x 10.1234 11.1234/x x10.1234/y", {}},
      {"10.1234/x 10.1.2.3/y 10...../z 10..../z", {"10.1234/x", "10.1.2.3/y", "10...../z"}},
      {"(10.1234/a) \"10.1234/b\" '10.1234/c' {10.1234/d} [10.1234/e] <10.1234/f>",
       {"10.1234/a", "10.1234/b", "10.1234/c", "10.1234/d", "10.1234/e", "10.1234/f"}},
      {"10.1234/a,10.1234/b;10.1234/c", {"10.1234/a", "10.1234/b", "10.1234/c"}},
      {"10.1234/ABC 10.1234/abc 10.1234/ABC", {"10.1234/ABC", "10.1234/abc"}},
      // The suffix keeps everything that is not a separator, later slashes and dots included.
      {"10.1016/s0140-6736.2/x.y.", {"10.1016/s0140-6736.2/x.y"}},
      {"10.1234/./", {"10.1234/./"}},
      {"10.1234/.", {}},  // trailing full stops go first, leaving an empty suffix
      // Unicode white space separates: NO-BREAK SPACE, IDEOGRAPHIC SPACE, LINE SEPARATOR.
      {"10.1234/a\u00a010.1234/b\u300010.1234/c\u202810.1234/d",
       {"10.1234/a", "10.1234/b", "10.1234/c", "10.1234/d"}},
      {"10.1234/\u00e9t\u00e9", {"10.1234/\u00e9t\u00e9"}},
      {"doi={10.1126/science.1225829}", {"10.1126/science.1225829"}},
      {"@article{a, doi={10.1126/science.1225829}}", {"10.1126/science.1225829"}},
      {"&lt;10.1234/x&gt; doi&#x3A;10.1234/y https&#x3A;&#x2F;&#x2F;doi.org&#x2F;10.1234/z",
       {"10.1234/x", "10.1234/y", "10.1234/z"}},
      {"&quot;10.1234/q&quot;", {"10.1234/q"}},
      // A parenthesised group inside a suffix stays in the DOI; elsewhere "(" and ")" split.
      {"doi={10.1016/S0140-6736(97)11096-0}", {"10.1016/S0140-6736(97)11096-0"}},
      {"(10.1016/s0140-6736(97)11096-0)", {"10.1016/s0140-6736(97)11096-0"}},
      {"10.1234/abc(1) 10.1234/x(y z)w", {"10.1234/abc", "10.1234/x"}},
      {"10.1234/a(b)c(d)e", {"10.1234/a(b)c(d)e"}},
      {"10.1234/a(b(c)d)e", {"10.1234/a"}},  // nested groups are not kept
      {"x(1)y 10.12(3)4/z", {}},             // a group before the suffix still splits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(extract_dois(c.in), c.out);
  }
}

TEST(ExtractDoisTest, StrayBytesStayInsideTheirToken) {
  const std::string text = std::string("10.1234/a\xff\xfe b 10.1234/c\xe3\x80") + " 10.1234/d";
  EXPECT_EQ(extract_dois(text), (Strings{"10.1234/a\xff\xfe", "10.1234/c\xe3\x80", "10.1234/d"}));
}

TEST(ExtractYoutubeIdsTest, Cases) {
  struct Case {
    std::string in;
    Strings out;
  };
  const Case cases[] = {
      {"", {}},
      {"no links at all", {}},
      {"https://www.youtube.com/watch?v=zjkBMFhNj_g", {"zjkBMFhNj_g"}},
      {"https://youtu.be/zjkBMFhNj_g and https://www.youtube.com/watch?v=zjkBMFhNj_g",
       {"zjkBMFhNj_g"}},
      // Watch ids first, then live, shorts and short links, whatever the text order.
      {"youtu.be/AAAAAAAAAAA youtube.com/shorts/BBBBBBBBBBB youtube.com/live/CCCCCCCCCCC "
       "m.youtube.com/watch?v=DDDDDDDDDDD youtube.com/watch?v=EEEEEEEEEEE",
       {"DDDDDDDDDDD", "EEEEEEEEEEE", "CCCCCCCCCCC", "BBBBBBBBBBB", "AAAAAAAAAAA"}},
      {"youtu.be/abcdefghij ", {}},  // 10 characters
      {"youtu.be/abcdefghij", {}},
      {"youtu.be/abcdefghijkl", {"abcdefghijk"}},  // 12 characters: the first 11
      {"youtube.com/watch?v=2pp17E4E-O8&t=895s", {"2pp17E4E-O8"}},
      {"youtube.com/watch?v=2pp17E4E-O8&amp;t=1", {"2pp17E4E-O8"}},
      {"https:&#x2F;&#x2F;youtu.be&#x2F;kCc8FmEb1nY", {"kCc8FmEb1nY"}},
      {"youtube.com/watch?v=abc.defghijk", {}},
      {"youtube.com/watch?list=x&v=aircAruvnKk", {}},  // only the marker's own query key
      {"YOUTUBE.COM/watch?v=aircAruvnKk", {}},
      {"youtu.be/youtu.be/aircAruvnKk", {"aircAruvnKk"}},  // the scan resumes after the marker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(extract_youtube_ids(c.in), c.out);
  }
}

TEST(KnownRetractedDoiTest, Cases) {
  struct Case {
    std::string doi;
    bool retracted;
  };
  const Case cases[] = {
      {"10.1038/nature12968", true},
      {"10.1126/science.aac4716", true},
      {"10.1000/retracted-canary", true},
      {"10.1000/RETRACTED-CANARY", true},
      {"10.1016/S0140-6736(97)11096-0", true},
      {"10.1126/science.1225829", false},
      {"", false},
      {" 10.1038/nature12968", false},
      {"10.1038/nature12968.", false},
      {"https://doi.org/10.1038/nature12968", false},
      {"10.1038/NATURE12968\u0130", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doi);
    EXPECT_EQ(known_retracted_doi(c.doi), c.retracted);
  }
}

}  // namespace
}  // namespace tessary::ffi
