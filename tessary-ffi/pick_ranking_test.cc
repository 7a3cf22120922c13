/*
 * Tests the ranking in two ways. The bundled seed comments are compared with a complete
 * handwritten document, which fixes every field and value at once. The other tests build small
 * inputs with the helper C, whose defaults are ordinary values, so a case spells out mainly what
 * it is about, and look at single fields of the resulting picks. Most of them call rank_pick_list
 * and read the structs; those about totals or JSON form go through picks_document or rank_picks.
 * Many inputs use a single video so that every comment lands in the same pick.
 */
#include "tessary-ffi/pick_ranking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessary-core/unicode.h"
#include "tessary-ffi/seed_corpus.h"

namespace tessary::ffi {
namespace {

using nlohmann::json;

// The whole document over the seed comments, written out by hand.
constexpr const char* kSeedPicks = R"json({
  "default_thumbnail_policy": "neutral_50pct_hq2_midframe",
  "ffi_version": "0.72.0",
  "non_arbiter": true,
  "picks_count": 4,
  "schema": "tessary-vintral.picks.v1",
  "sybil_duplicates_collapsed": 0,
  "picks": [
    {
      "target_id": "zjkBMFhNj_g",
      "platform": "youtube",
      "canonical_url": "https://www.youtube.com/watch?v=zjkBMFhNj_g",
      "embed_url": "https://www.youtube-nocookie.com/embed/zjkBMFhNj_g",
      "title": "Show HN: Intro to Large Language Models (timestamped walkthrough)",
      "topic": "AI Systems",
      "neutral_thumb_url": "https://i.ytimg.com/vi/zjkBMFhNj_g/hq2.jpg",
      "publisher_thumb_url": "https://i.ytimg.com/vi/zjkBMFhNj_g/hqdefault.jpg",
      "distinct_authors": 2,
      "raw_mentions": 2,
      "sybil_duplicates_collapsed": 0,
      "earliest_seen": "2026-10-14",
      "linked_doi": "10.48550/arXiv.2303.08774",
      "retraction_status": "clean_verified",
      "non_arbiter": true,
      "why_evidence": [
        {
          "author": "dang_observer",
          "date": "2026-10-14",
          "hn_item_id": "41289011",
          "hn_url": "https://news.ycombinator.com/item?id=41289011",
          "excerpt": "Clear mental model starting at https://www.youtube.com/watch?v=zjkBMFhNj_g — specifically the tool-use syscalls analogy around 18:40 holds up well.",
          "stance": "endorsement"
        },
        {
          "author": "systems_reader",
          "date": "2026-10-15",
          "hn_item_id": "41289099",
          "hn_url": "https://news.ycombinator.com/item?id=41289099",
          "excerpt": "Seconding https://youtu.be/zjkBMFhNj_g — caveat: treat retrieval provenance checks separately from unconstrained generation.",
          "stance": "critique_or_caveat"
        }
      ]
    },
    {
      "target_id": "2pp17E4E-O8",
      "platform": "youtube",
      "canonical_url": "https://www.youtube.com/watch?v=2pp17E4E-O8",
      "embed_url": "https://www.youtube-nocookie.com/embed/2pp17E4E-O8",
      "title": "Genome Engineering Mechanisms Lecture",
      "topic": "Biology",
      "neutral_thumb_url": "https://i.ytimg.com/vi/2pp17E4E-O8/hq2.jpg",
      "publisher_thumb_url": "https://i.ytimg.com/vi/2pp17E4E-O8/hqdefault.jpg",
      "distinct_authors": 1,
      "raw_mentions": 1,
      "sybil_duplicates_collapsed": 0,
      "earliest_seen": "2026-10-18",
      "linked_doi": "10.1126/science.1225829",
      "retraction_status": "clean_verified",
      "non_arbiter": true,
      "why_evidence": [
        {
          "author": "crispr_bench",
          "date": "2026-10-18",
          "hn_item_id": "41289150",
          "hn_url": "https://news.ycombinator.com/item?id=41289150",
          "excerpt": "Great mechanistic breakdown of PAM recognition and R-loop lock-in: https://www.youtube.com/watch?v=2pp17E4E-O8 — helpful primary figures.",
          "stance": "endorsement"
        }
      ]
    },
    {
      "target_id": "aircAruvnKk",
      "platform": "youtube",
      "canonical_url": "https://www.youtube.com/watch?v=aircAruvnKk",
      "embed_url": "https://www.youtube-nocookie.com/embed/aircAruvnKk",
      "title": "Formal Logic & Asynchronous Silicon Completion",
      "topic": "Hardware & Formal",
      "neutral_thumb_url": "https://i.ytimg.com/vi/aircAruvnKk/hq2.jpg",
      "publisher_thumb_url": "https://i.ytimg.com/vi/aircAruvnKk/hqdefault.jpg",
      "distinct_authors": 1,
      "raw_mentions": 1,
      "sybil_duplicates_collapsed": 0,
      "earliest_seen": "2026-11-11",
      "linked_doi": null,
      "retraction_status": "unlinked_talk_only",
      "non_arbiter": true,
      "why_evidence": [
        {
          "author": "maker_bench",
          "date": "2026-11-11",
          "hn_item_id": "41289310",
          "hn_url": "https://news.ycombinator.com/item?id=41289310",
          "excerpt": "Step-by-step asynchronous gate walkthrough at https://www.youtube.com/watch?v=aircAruvnKk explains dual-rail NULL transitions cleanly.",
          "stance": "endorsement"
        }
      ]
    },
    {
      "target_id": "kCc8FmEb1nY",
      "platform": "youtube",
      "canonical_url": "https://www.youtube.com/watch?v=kCc8FmEb1nY",
      "embed_url": "https://www.youtube-nocookie.com/embed/kCc8FmEb1nY",
      "title": "Why Sub-Landauer Claims Fail Ambient Thermal Budgets",
      "topic": "Physics & Silicon",
      "neutral_thumb_url": "https://i.ytimg.com/vi/kCc8FmEb1nY/hq2.jpg",
      "publisher_thumb_url": "https://i.ytimg.com/vi/kCc8FmEb1nY/hqdefault.jpg",
      "distinct_authors": 1,
      "raw_mentions": 1,
      "sybil_duplicates_collapsed": 0,
      "earliest_seen": "2026-11-02",
      "linked_doi": "10.1147/rd.53.0183",
      "retraction_status": "clean_verified",
      "non_arbiter": true,
      "why_evidence": [
        {
          "author": "quantum_metrol",
          "date": "2026-11-02",
          "hn_item_id": "41289220",
          "hn_url": "https://news.ycombinator.com/item?id=41289220",
          "excerpt": "Worth watching the thermodynamics lecture at https://www.youtube.com/watch?v=kCc8FmEb1nY — caveat: ignore benchmark papers that omit Carnot cryo power.",
          "stance": "critique_or_caveat"
        }
      ]
    }
  ]
})json";

// The expected order shows both ranking rules. The video with two authors comes first although its
// id starts with "z"; the other three have one author each and follow by id, as "2" sorts before
// "a" and "a" before "k".
TEST(RankPicksTest, SeedCommentsGiveTheFixedDocument) {
  // Comparing parsed values ignores the order of keys, which is why kSeedPicks may list them in a
  // readable order and why the text is examined separately below.
  const json doc = rank_picks(bundled_seed_comments());
  EXPECT_EQ(doc, json::parse(kSeedPicks)) << doc.dump(2);
  // Written out, keys come in byte-wise order at every level.
  const std::string text = doc.dump();
  // Checks the top level: "default_thumbnail_policy" must open the document and "ffi_version" must
  // follow it.
  EXPECT_EQ(
      text.rfind(R"({"default_thumbnail_policy":"neutral_50pct_hq2_midframe","ffi_version")", 0),
      0u);
  // The same check inside an evidence entry, where "author", "date" and "excerpt" are the first
  // three keys in byte order.
  EXPECT_NE(text.find(R"({"author":"dang_observer","date":"2026-10-14","excerpt":)"),
            std::string::npos);
  // And at the level of a pick, which starts with "canonical_url" although pick_json assigns
  // "target_id" first.
  EXPECT_NE(
      text.find(
          R"({"canonical_url":"https://www.youtube.com/watch?v=zjkBMFhNj_g","distinct_authors":2,"earliest_seen")"),
      std::string::npos);
}

// Comment builder: fields that a case does not care about get ordinary values.
struct C {
  // Tests use designated initializers on these members, and those must be given in declaration
  // order. Moving a member here can stop existing cases from compiling.
  std::string author = "alice";
  std::string text;
  std::string date = "2026-10-20";
  // Absent by default, so a pick has no DOI unless a case sets this field or puts one in the text.
  std::optional<std::string> doi = std::nullopt;
  std::string item_id = "100";
  std::string story_title = "A story";
  std::optional<std::string> topic = "Topic";

  // Lets a C stand wherever a DiscourseCommentInput is expected, including inside braced lists.
  // The values are matched by position, and the first five are all strings, so two of them swapped
  // would still compile and only show up as wrong results.
  operator DiscourseCommentInput() const {
    return {item_id, author, date, story_title, text, doi, topic};
  }
};

// Builds the long link form; some cases write the short youtu.be form by hand to cover both.
std::string watch(const std::string& id) {
  return "https://www.youtube.com/watch?v=" + id;
}

// Eleven characters each, the length of a video id, and chosen so that their byte order A, B, Z is
// obvious when ties are checked.
constexpr const char* kA = "AAAAAAAAAAA";
constexpr const char* kB = "BBBBBBBBBBB";
constexpr const char* kZ = "ZZZZZZZZZZZ";

// An empty input still yields the complete document. "picks" must be an empty array and not null,
// and the counts must be present as 0.
TEST(RankPicksTest, EmptyListGivesAnEmptyDocument) {
  const json doc = rank_picks({});
  EXPECT_EQ(doc["picks"], json::array());
  EXPECT_EQ(doc["picks_count"], 0);
  EXPECT_EQ(doc["sybil_duplicates_collapsed"], 0);
  EXPECT_EQ(doc["non_arbiter"], true);
}

// The second name has a leading space and a trailing no-break space, so it equals the first only
// after Unicode-aware trimming. Two mentions minus one author leave one collapsed duplicate.
TEST(RankPicksTest, SameAuthorTwiceIsOneAuthorAndOneEvidence) {
  const auto picks = rank_pick_list({
      C{.author = "alice", .text = "first " + watch(kA), .item_id = "1"},
      C{.author = " alice\u00a0", .text = "again, caveat " + watch(kA), .item_id = "2"},
  });
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].raw_mentions, 2u);
  EXPECT_EQ(picks[0].distinct_authors, 1u);
  EXPECT_EQ(picks[0].sybil_duplicates_collapsed, 1u);
  ASSERT_EQ(picks[0].why_evidence.size(), 1u);
  // The evidence kept is the author's first comment. The second one contains "caveat" and would
  // have the other stance, so "endorsement" below confirms that it was not used.
  EXPECT_EQ(picks[0].why_evidence[0].hn_item_id, "1");
  EXPECT_EQ(picks[0].why_evidence[0].stance, "endorsement");
  // With a single pick the document total equals that pick's own count.
  EXPECT_EQ(picks_document(picks)["sybil_duplicates_collapsed"], 1);
}

// An empty name and one made of a tab and an ideographic space both become "anonymous" and merge
// into one author. With bob that makes two authors from three mentions.
TEST(RankPicksTest, BlankAuthorsAreOneAnonymousAuthor) {
  const auto picks = rank_pick_list({
      C{.author = "", .text = watch(kA)},
      C{.author = " \t\u3000", .text = watch(kA)},
      C{.author = "bob", .text = watch(kA)},
  });
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].distinct_authors, 2u);
  EXPECT_EQ(picks[0].raw_mentions, 3u);
  ASSERT_EQ(picks[0].why_evidence.size(), 2u);
  // Evidence follows the order in which the authors first appear, not their names.
  EXPECT_EQ(picks[0].why_evidence[0].author, "anonymous");
  EXPECT_EQ(picks[0].why_evidence[1].author, "bob");
}

// The text links B, then A in the short form, then B again. Both picks have one author, so A comes
// first by id although B is linked first.
TEST(RankPicksTest, OneCommentCountsForEveryVideoItLinks) {
  const auto picks = rank_pick_list({
      C{.text = watch(kB) + " and https://youtu.be/" + kA + " and " + watch(kB)},
  });
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks[0].target_id, kA);
  EXPECT_EQ(picks[1].target_id, kB);
  for (const RankedPick& p : picks) {
    SCOPED_TRACE(p.target_id);
    EXPECT_EQ(p.raw_mentions, 1u);  // the repeated link is one id of one comment
    EXPECT_EQ(p.distinct_authors, 1u);
    EXPECT_EQ(p.why_evidence.size(), 1u);
  }
}

// The first comment has a date and a DOI that would both show in the pick if it were counted. The
// second has a watch link whose id, "short", is not a valid one. Only the third may leave a trace.
TEST(RankPicksTest, CommentsWithoutVideoLinksChangeNothing) {
  const auto picks = rank_pick_list({
      C{.author = "carol",
        .text = "no link, doi 10.1000/retracted-canary",
        .date = "2020-01-01",
        .doi = "10.1038/nature12968"},
      C{.author = "dave", .text = "https://www.youtube.com/watch?v=short"},
      C{.author = "erin", .text = watch(kA)},
  });
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].raw_mentions, 1u);
  // This is the default date of C, taken from the remaining comment; "2020-01-01" would have won
  // the comparison had the first comment been included.
  EXPECT_EQ(picks[0].earliest_seen, "2026-10-20");
  EXPECT_EQ(picks[0].linked_doi, std::nullopt);
  EXPECT_EQ(picks[0].retraction_status, "unlinked_talk_only");
}

// Covers where the linked DOI comes from and the status that follows from it. Each case uses a
// single video, so there is one pick to inspect.
TEST(RankPicksTest, LinkedDoiAndRetractionStatus) {
  struct Case {
    const char* name;
    std::vector<DiscourseCommentInput> comments;
    // Compared with its spelling intact: "10.1038/NATURE12968" is recognised as retracted despite
    // the capitals, yet is stored as it was written.
    std::optional<std::string> linked;
    std::string status;
  };
  // Precedence runs from the comment's field to its text, and from earlier comments to later ones.
  // Once a DOI is linked it stays, even if a later comment names a retracted one. The last case
  // separates empty from absent: the empty field stops the search of the text, so "10.1234/text"
  // is not picked up.
  const Case cases[] = {
      {"retracted field DOI",
       {C{.text = watch(kA), .doi = "10.1038/NATURE12968"}},
       "10.1038/NATURE12968",
       "retracted_flagged"},
      {"first DOI stays linked",
       {C{.text = watch(kA), .doi = "10.1234/first"},
        C{.author = "b", .text = watch(kA), .doi = "10.1000/retracted-canary"}},
       "10.1234/first",
       "clean_verified"},
      {"a later comment fills an absent DOI",
       {C{.text = watch(kA)}, C{.author = "b", .text = watch(kA), .doi = "10.1234/later"}},
       "10.1234/later",
       "clean_verified"},
      {"DOI from the text when the field is absent",
       {C{.text = watch(kA) + " see doi:10.1000/retracted-canary. and 10.1234/x"}},
       "10.1000/retracted-canary",
       "retracted_flagged"},
      {"escaped DOI in the text",
       {C{.text = watch(kA) + " https&#x3A;&#x2F;&#x2F;doi.org&#x2F;10.1234/esc"}},
       "10.1234/esc",
       "clean_verified"},
      {"the field wins over the text",
       {C{.text = watch(kA) + " 10.1000/retracted-canary", .doi = "10.1234/field"}},
       "10.1234/field",
       "clean_verified"},
      {"an empty field is present",
       {C{.text = watch(kA) + " 10.1234/text", .doi = ""}},
       "",
       "clean_verified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picks = rank_pick_list(c.comments);
    ASSERT_EQ(picks.size(), 1u);
    // Compares optionals, so an empty string and a missing DOI count as different results.
    EXPECT_EQ(picks[0].linked_doi, c.linked);
    EXPECT_EQ(picks[0].retraction_status, c.status);
  }
}

// Dates are not parsed. "2026-10-01" beats "2026-9-30" because the first differing characters are
// "1" and "9", although the latter is the earlier day.
TEST(RankPicksTest, EarliestSeenComparesDatesAsText) {
  struct Case {
    const char* name;
    std::vector<std::string> dates;
    std::string earliest;
  };
  // The fallback "2026-10-01" takes part only when the first comment's date is blank: a real date
  // can then replace it if it is smaller. A blank date in a later comment changes nothing. In the
  // untrimmed case the leading space stays, since trimming only decides whether a date is blank.
  const Case cases[] = {
      {"smaller date later in the list", {"2026-10-14", "2026-10-02"}, "2026-10-02"},
      {"month without its leading zero sorts late", {"2026-10-01", "2026-9-30"}, "2026-10-01"},
      {"blank first date uses the fallback", {" ", "2026-09-30"}, "2026-09-30"},
      {"blank later date is ignored", {"2026-10-05", ""}, "2026-10-05"},
      {"only blank dates", {"", "\u2003"}, "2026-10-01"},
      {"untrimmed date is stored as given", {" 2026-10-05"}, " 2026-10-05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DiscourseCommentInput> comments;
    for (size_t i = 0; i < c.dates.size(); ++i) {
      // Each comment gets its own author, a0, a1 and so on, so no case also involves repeated
      // authors.
      comments.push_back(
          C{.author = "a" + std::to_string(i), .text = watch(kA), .date = c.dates[i]});
    }
    const auto picks = rank_pick_list(comments);
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].earliest_seen, c.earliest);
  }
}

// The first comment leaves its date, item id and title blank and has no topic, so every fallback
// applies. The second has odd but present values, which must come through unchanged.
TEST(RankPicksTest, FallbacksForBlankFields) {
  const auto picks = rank_pick_list({
      C{.text = watch(kA), .date = "", .item_id = " ", .story_title = "\t", .topic = std::nullopt},
      C{.author = "b", .text = watch(kB), .story_title = "  Kept as given  ", .topic = ""},
  });
  ASSERT_EQ(picks.size(), 2u);
  // One author each, so the tie is settled by id: picks[0] is A and picks[1] is B.
  const RankedPick& a = picks[0];
  EXPECT_EQ(a.title, "Talk AAAAAAAAAAA");
  EXPECT_EQ(a.topic, "Science & Engineering");
  EXPECT_EQ(a.earliest_seen, "2026-10-01");
  ASSERT_EQ(a.why_evidence.size(), 1u);
  EXPECT_EQ(a.why_evidence[0].date, "2026-10-01");
  EXPECT_EQ(a.why_evidence[0].hn_item_id, "0");
  // The link is built from the replaced item id, not from the blank original.
  EXPECT_EQ(a.why_evidence[0].hn_url, "https://news.ycombinator.com/item?id=0");
  EXPECT_EQ(picks[1].title, "  Kept as given  ");
  EXPECT_EQ(picks[1].topic, "");  // present, though empty
}

// Each text runs through unescaping, the cut and the stance check together. Only the beginning of
// the excerpt is compared, because the link appended to the text follows it.
TEST(RankPicksTest, ExcerptAndStance) {
  struct Case {
    std::string text;  // the video link is appended
    std::string excerpt_start;
    // 0 means the length is not checked in that case.
    size_t excerpt_scalars;
    std::string stance;
  };
  // 250 characters of three UTF-8 bytes each, 750 bytes in all. A limit applied to bytes would
  // keep far fewer than the 200 characters expected.
  std::string cjk;
  for (int i = 0; i < 250; ++i) cjk += "\u91cf";
  // The critique words appear here in mixed case and inside longer words. "cave&amp;at" unescapes
  // to "cave&at", which does not contain "caveat", so it stays an endorsement. The last case has a
  // non-ASCII capital ahead of the word, which must not disturb the search.
  const Case cases[] = {
      {"Looks right ", "Looks right https://", 0, "endorsement"},
      {"A CAVEAT here ", "A CAVEAT", 0, "critique_or_caveat"},
      {"Ignore this ", "Ignore", 0, "critique_or_caveat"},
      {"a flawed paper ", "a flawed", 0, "critique_or_caveat"},
      {"since Retracted ", "since", 0, "critique_or_caveat"},
      {"unit MisMatch ", "unit", 0, "critique_or_caveat"},
      {"cave&amp;at split by an entity ", "cave&at", 0, "endorsement"},
      {"&lt;b&gt; &#x27;q&#x27; ", "<b> 'q' ", 0, "endorsement"},
      {cjk + " ", "\u91cf\u91cf", 200, "endorsement"},
      {"\u00c9TAT caveat", "\u00c9TAT", 0, "critique_or_caveat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto picks = rank_pick_list({C{.text = c.text + watch(kA)}});
    ASSERT_EQ(picks.size(), 1u);
    ASSERT_EQ(picks[0].why_evidence.size(), 1u);
    const WhyEvidence& e = picks[0].why_evidence[0];
    EXPECT_EQ(e.excerpt.rfind(c.excerpt_start, 0), 0u) << e.excerpt;
    if (c.excerpt_scalars) {
      EXPECT_EQ(core::scalar_count(e.excerpt), c.excerpt_scalars);
    }
    EXPECT_EQ(e.stance, c.stance);
  }
}

TEST(RankPicksTest, ExcerptIsTheFirst200ScalarsUntrimmed) {
  std::string body = "  ";
  for (int i = 0; i < 190; ++i) body += "\u00e9";
  body += watch(kA);
  const auto picks = rank_pick_list({C{.text = body}});
  ASSERT_EQ(picks.size(), 1u);
  const std::string& excerpt = picks[0].why_evidence[0].excerpt;
  EXPECT_EQ(core::scalar_count(excerpt), 200u);
  // The body has no entities, so unescaping leaves it unchanged and the cut of the raw text is the
  // right expectation.
  EXPECT_EQ(excerpt, std::string(core::first_scalars(body, 200)));
  // These 8 characters are ASCII, so a byte-based substr is fine here even though the text before
  // them is not.
  EXPECT_EQ(excerpt.substr(excerpt.size() - 8), "https://");
}

// B is linked by p and q, while A and Z are linked by p alone. Z has the most mentions and the
// earliest date and A has a retracted DOI, so a ranking that looked at any of these would give
// another order.
TEST(RankPicksTest, MoreAuthorsFirstThenTargetId) {
  // Input order: Z with 1 author, B with 2, A with 1, then a third author on Z.
  const auto picks = rank_pick_list({
      C{.author = "p", .text = watch(kZ), .date = "2020-01-01"},
      C{.author = "p", .text = watch(kB)},
      C{.author = "q", .text = watch(kB)},
      C{.author = "p", .text = watch(kA), .doi = "10.1000/retracted-canary"},
      C{.author = "p", .text = watch(kZ)},
      C{.author = "p", .text = watch(kZ)},
  });
  std::vector<std::string> order;
  for (const RankedPick& p : picks) order.push_back(p.target_id);
  // Z has 3 mentions but one author; mentions, dates and DOIs play no part.
  EXPECT_EQ(order, (std::vector<std::string>{kB, kA, kZ}));
  // Z contributes 3 - 1 = 2. A has one mention by one author and B two by two, so both add 0.
  EXPECT_EQ(picks_document(picks)["sybil_duplicates_collapsed"], 2);
}

// The sizes fix the number of keys at each level, so a field added to or dropped from the JSON
// fails here even if no other test reads it. The null "linked_doi" counts among the 16, as the key
// is written even without a DOI.
TEST(RankPicksTest, DocumentFieldsOfOnePick) {
  const json doc = rank_picks({C{.text = watch(kA)}});
  ASSERT_EQ(doc["picks"].size(), 1u);
  const json& p = doc["picks"][0];
  EXPECT_TRUE(p["linked_doi"].is_null());
  EXPECT_EQ(p["non_arbiter"], true);
  EXPECT_EQ(p["platform"], "youtube");
  EXPECT_EQ(p.size(), 16u);
  EXPECT_EQ(p["why_evidence"][0].size(), 6u);
  EXPECT_EQ(doc.size(), 7u);
}

}  // namespace
}  // namespace tessary::ffi
