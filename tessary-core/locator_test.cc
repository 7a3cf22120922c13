/*
 * Compares whole citation strings from Locator::cite and cite_time_point with expected text,
 * mostly in tables of labelled rows. Rows that start from a Locator go through cite, which picks
 * the formatting by variant; the last two tests call cite_time_point directly to pin the order of
 * its rules. That order is a start-time parameter already in the address, then the one-second
 * limit, a media fragment, an existing fragment, and last a t= query parameter. The tests share
 * only constants and one helper, so they can run in any order.
 */
#include "tessary-core/locator.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tessary::core {
namespace {

// Every comparison with NaN is false, so it slips past checks such as t < 1 and has to be handled
// by what follows them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// Exceeds the 64-bit range, so it shows that whole_seconds saturates instead of overflowing.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The Locator constructor is implicit, so a row can give a bare variant such as Locator::Page{2}
// for this field.
struct CiteCase {
  const char* label;
  Locator locator;
  std::string url;
  std::string expected;
};

void expect_cites(const std::vector<CiteCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << ": " << c.url);
    // Not fatal, so one failing row does not hide the rows after it.
    EXPECT_EQ(c.locator.cite(c.url), c.expected);
  }
}

TEST(LocatorTest, EmptyAddressCitesNothing) {
  // One value of each variant. cite returns before visiting when the address is empty; without
  // that, Page{2} would give "#page=2" here.
  const Locator all[] = {Locator::Time{12},          Locator::TimeRange{1, 2},
                         Locator::Page{2},           Locator::PageRegion{1, 2, 3, 4, 5},
                         Locator::Region{},          Locator::AudioSpan{},
                         Locator::Pose{"x", 1, 2, 3}};
  for (const auto& l : all) {
    SCOPED_TRACE(l.kind_name());
    EXPECT_EQ(l.cite(""), "");
  }
}

// kind_name indexes a table by the variant's position, so reordering the alternatives of Variant
// without the table would mislabel locators; these checks catch that.
TEST(LocatorTest, KindNames) {
  EXPECT_EQ(Locator(Locator::Time{}).kind_name(), "time");
  EXPECT_EQ(Locator(Locator::TimeRange{}).kind_name(), "time_range");
  EXPECT_EQ(Locator(Locator::Page{}).kind_name(), "page");
  EXPECT_EQ(Locator(Locator::PageRegion{}).kind_name(), "page_region");
  EXPECT_EQ(Locator(Locator::Region{}).kind_name(), "region");
  EXPECT_EQ(Locator(Locator::AudioSpan{}).kind_name(), "audio_span");
  EXPECT_EQ(Locator(Locator::Pose{}).kind_name(), "pose");
}

TEST(LocatorTest, RegionsAndPages) {
  const std::string fig = "https://ex.org/fig.png";
  const std::string book = "https://ex.org/book/";
  const std::string pdf = "https://ex.org/paper.pdf";
  expect_cites({
      {"full frame is the bare address", Locator::Region{0, 0, 100, 100}, fig, fig},
      {"an old fragment is dropped", Locator::Region{0, 0, 100, 100}, fig + "#xywh=1,2,3,4", fig},
      {"within half a percent is full", Locator::Region{0.4f, -0.4f, 100.4f, 99.6f}, fig, fig},
      {"half a percent off is not full", Locator::Region{0.5f, 0, 100, 100}, fig,
       fig + "#xywh=pct:0.5,0.0,100.0,100.0"},
      {"one decimal, ties to even", Locator::Region{8.75f, 26.25f, 50, 12.125f}, fig + "#a",
       fig + "#xywh=pct:8.8,26.2,50.0,12.1"},
      {"NaN is never full", Locator::Region{kNaNf, 0, 100, 100}, fig,
       fig + "#xywh=pct:NaN,0.0,100.0,100.0"},
      {"page 1 of a directory-style address", Locator::Page{1}, book, book},
      {"page 1 after dropping the fragment", Locator::Page{1}, book + "#toc", book},
      {"page 1 of a PDF with a slash", Locator::Page{1}, "https://ex.org/paper.PDF/",
       "https://ex.org/paper.PDF/#page=1"},
      {"page 1 of a short address", Locator::Page{1}, "x/", "x/"},
      {"page 1 without a slash", Locator::Page{1}, pdf, pdf + "#page=1"},
      {"page 2 of any address", Locator::Page{2}, book, book + "#page=2"},
      {"page replaces an old fragment", Locator::Page{7}, pdf + "#page=4", pdf + "#page=7"},
      {"page 0 is written as is", Locator::Page{0}, pdf, pdf + "#page=0"},
      {"full page region", Locator::PageRegion{0, 0, 100, 100, 3}, pdf + "#zoom=2",
       pdf + "#page=3"},
      {"part of a page", Locator::PageRegion{10, 20, 30, 40.05f, 3}, pdf,
       pdf + "#page=3&xywh=pct:10.0,20.0,30.0,40.0"},
      {"full page 1 region still names the page", Locator::PageRegion{0, 0, 100, 100, 1}, book,
       book + "#page=1"},
  });
}

// The first two members of an AudioSpan are the frequency band, written only when both are set,
// and the first member of a Pose is its focus. Times are raised before truncation: a start of -3
// becomes 0, and an end of 4 after a start of 10 becomes 10. A TimeRange writes its end only if
// the whole seconds differ, so 12.2 to 12.9 gives just 12. It also keeps an old fragment on a
// media file, where AudioSpan and Pose drop theirs.
TEST(LocatorTest, SpansRangesAndPoses) {
  const std::string song = "https://ex.org/song.flac";
  const std::string model = "https://ex.org/model.glb";
  expect_cites({
      {"audio span always has two numbers", Locator::AudioSpan{{}, {}, 12, 12}, song,
       song + "#t=12,12"},
      {"audio span truncates", Locator::AudioSpan{{}, {}, 12.9, 30.2}, song, song + "#t=12,30"},
      {"audio span clamps the start at 0", Locator::AudioSpan{{}, {}, -3, 5}, song,
       song + "#t=0,5"},
      {"audio span end never precedes the start", Locator::AudioSpan{{}, {}, 10, 4}, song,
       song + "#t=10,10"},
      {"audio span NaN start", Locator::AudioSpan{{}, {}, kNaN, 7}, song, song + "#t=0,7"},
      {"audio span NaN end", Locator::AudioSpan{{}, {}, 7, kNaN}, song, song + "#t=7,7"},
      {"audio span with a band", Locator::AudioSpan{440.5f, 8000, 1, 2}, song + "#t=9",
       song + "#t=1,2&hz=440,8000"},
      {"audio span with half a band", Locator::AudioSpan{440, {}, 1, 2}, song, song + "#t=1,2"},
      {"time range on a media file, end not after start", Locator::TimeRange{12, 12}, song,
       song + "#t=12"},
      {"time range compares whole seconds", Locator::TimeRange{12.2, 12.9}, song, song + "#t=12"},
      {"time range on a media file", Locator::TimeRange{12, 20.7}, song, song + "#t=12,20"},
      {"time range keeps the fragment of a media file", Locator::TimeRange{12, 20}, song + "#x",
       song + "#x#t=12,20"},
      {"time range on a page uses the start", Locator::TimeRange{90.9, 120},
       "https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc&t=90s"},
      {"time range under a second on a page", Locator::TimeRange{0.5, 120}, "https://ex.org/talk",
       "https://ex.org/talk"},
      {"time point", Locator::Time{754.2}, "https://ex.org/talk", "https://ex.org/talk?t=754s"},
      {"pose without focus", Locator::Pose{{}, 35, 25, 1}, model, model + "#pose=35.0,25.0,1.00"},
      {"pose with empty focus", Locator::Pose{"", 35, 25, 1}, model + "#old",
       model + "#pose=35.0,25.0,1.00"},
      {"pose with focus, verbatim", Locator::Pose{"chain A&b", -12.25f, 0.05f, 1.125f}, model,
       model + "#pose=-12.2,0.1,1.12&focus=chain A&b"},
      {"pose with NaN", Locator::Pose{{}, kNaNf, 0, std::numeric_limits<float>::infinity()}, model,
       model + "#pose=NaN,0.0,inf"},
  });
}

// None of these addresses holds a start-time parameter, so the later rules decide. The media check
// comes before the fragment check, which is why a.mp4#t=3 gains a second fragment while talk#notes
// is left as it is. The parliament host is matched together with its trailing slash, so the bare
// host still gets the "s" unit.
TEST(LocatorTest, TimePointQueryAndFragmentRules) {
  struct Case {
    const char* label;
    std::string url;
    double t;
    std::string expected;
  } cases[] = {
      {"under a second", "https://www.youtube.com/watch?v=abc", 0.5,
       "https://www.youtube.com/watch?v=abc"},
      {"under a second on a media file", "https://ex.org/a.mp4", 0.999, "https://ex.org/a.mp4"},
      {"negative", "https://ex.org/talk", -5, "https://ex.org/talk"},
      {"query string present", "https://www.youtube.com/watch?v=abc", 90.9,
       "https://www.youtube.com/watch?v=abc&t=90s"},
      {"no query string", "https://tessary.app/watch/abc", 754.2,
       "https://tessary.app/watch/abc?t=754s"},
      {"exactly one second", "https://ex.org/talk", 1, "https://ex.org/talk?t=1s"},
      {"parliament site has no unit", "https://parliamentlive.tv/Event/Index/abc", 754.2,
       "https://parliamentlive.tv/Event/Index/abc?t=754"},
      {"parliament host needs its slash", "https://parliamentlive.tv", 754.2,
       "https://parliamentlive.tv?t=754s"},
      {"media file", "https://ex.org/a.mp4", 12.7, "https://ex.org/a.mp4#t=12"},
      {"media file with a query", "https://ex.org/a.MP4?dl=1", 12.7,
       "https://ex.org/a.MP4?dl=1#t=12"},
      {"media file keeps its fragment", "https://ex.org/a.mp4#t=3", 12.7,
       "https://ex.org/a.mp4#t=3#t=12"},
      {"page with a fragment", "https://ex.org/talk#notes", 12.7, "https://ex.org/talk#notes"},
      {"NaN is not below one and counts as 0", "https://ex.org/talk", kNaN,
       "https://ex.org/talk?t=0s"},
      {"infinity saturates", "https://ex.org/talk", kInf,
       "https://ex.org/talk?t=9223372036854775807s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cite_time_point(c.url, c.t), c.expected);
  }
}

// A parameter that cannot be parsed falls through to the next rule, while one that parses but
// cannot be shifted returns the address unchanged, with no t= added. For 10:00:00 and 3725.5 the
// sum is 36000 + 3725 = 39725 seconds, or 11:02:05. From 23:59:00, 59 seconds reach 86399 and
// still fit, but 60 reach 86400, a full day. The playerStartTime= window is exactly 17 bytes and
// is replaced whole, so in the shorter date row the trailing ":00X" disappears.
TEST(LocatorTest, TimePointShiftsStartTimeParameters) {
  // Both prefixes already contain "?", so rows that fall through gain "&t=" and not "?t=".
  const std::string pst = "https://ex.org/v?playerStartTime=";
  const std::string in = "https://ex.org/v?in=";
  struct Case {
    const char* label;
    std::string url;
    double t;
    std::string expected;
  } cases[] = {
      {"shift to the last second", pst + "20240115-23:59:00&x=1", 59.9,
       pst + "20240115-23:59:59&x=1"},
      {"reaching a day leaves it unchanged", pst + "20240115-23:59:00&x=1", 60,
       pst + "20240115-23:59:00&x=1"},
      {"carries into minutes and hours", pst + "20240115-10:00:00", 3725.5,
       pst + "20240115-11:02:05"},
      {"under a second leaves it unchanged", pst + "20240115-10:00:00", 0.5,
       pst + "20240115-10:00:00"},
      {"NaN shifts by 0 and rewrites the fields", pst + "20240115-+9:0:000", kNaN,
       pst + "20240115-09:00:00"},
      {"a huge time does not wrap around", pst + "20240115-01:00:00", kInf,
       pst + "20240115-01:00:00"},
      {"a shorter date part", pst + "2024-10:00:00:00X", 59, pst + "2024-10:00:59"},
      {"wins over a fragment", pst + "20240115-10:00:00#x", 5, pst + "20240115-10:00:05#x"},
      {"fewer than 17 bytes fall through", pst + "20240115-10:00:0", 5,
       pst + "20240115-10:00:0&t=5s"},
      {"no dash falls through", pst + "20240115100000000", 5, pst + "20240115100000000&t=5s"},
      {"a bad field falls through", pst + "20240115-10:00:0x", 5, pst + "20240115-10:00:0x&t=5s"},
      {"a double sign falls through", pst + "2024011-+-1:00:00", 5, pst + "2024011-+-1:00:00&t=5s"},
      {"in= shifts the clock", "https://parliamentlive.tv/Event/Index/abc?in=10:00:00", 754.2,
       "https://parliamentlive.tv/Event/Index/abc?in=10:12:34"},
      {"&in= when there is no ?in=", "https://ex.org/v?a=1&in=09:59:30&b=2", 45,
       "https://ex.org/v?a=1&in=10:00:15&b=2"},
      {"in= reaching a day", in + "23:59:59", 1, in + "23:59:59"},
      {"in= under a second", in + "10:00:00", 0.5, in + "10:00:00"},
      {"in= with fewer than 8 bytes", in + "10:00", 754, in + "10:00&t=754s"},
      {"in= not a clock time", in + "abcdefgh", 754, in + "abcdefgh&t=754s"},
      {"a bad ?in= hides a later &in=", in + "1&x=2&in=10:00:00", 754,
       in + "1&x=2&in=10:00:00&t=754s"},
      {"a failed playerStartTime gives way to in=",
       "https://ex.org/v?playerStartTime=x&in=10:00:00", 5,
       "https://ex.org/v?playerStartTime=x&in=10:00:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The clock is rewritten even for a shift of 0, so the NaN row turns +9:0:000 into 09:00:00.
    EXPECT_EQ(cite_time_point(c.url, c.t), c.expected);
  }
}

}  // namespace
}  // namespace tessary::core
