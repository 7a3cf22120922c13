/*
 * Runs sample texts through the caption reader and the subtitle importer, and compares what comes
 * back with hand-written values. The tests go up in layers: single times and text lines first,
 * then whole WebVTT and SubRip files, then addresses and sentence splitting, and last the import
 * that turns cues into ideas. Small helpers flatten cues, warnings and ideas into vectors of
 * strings or line numbers, so one comparison covers content, count and order. The import tests
 * build their cues by hand and so do not depend on the parser. The tests share no state and can
 * run in any order.
 */
#include "tessary-import/captions.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tessary-import/subtitle_import.h"

namespace tessary::import {
namespace {

// The rows come in pairs that differ in one rule: "00:01:02.5" is refused as WebVTT, while
// "00:01:02,5" is 62.5 as SubRip, where one digit counts as tenths. The two-part form is minutes
// and seconds, so "01:02.500" is 60 + 2.5.
TEST(CueTime, EachFormatReadsItsOwnNotation) {
  constexpr auto kVtt = CaptionFormat::WebVtt;
  constexpr auto kSrt = CaptionFormat::SubRip;
  struct Case {
    const char* text;
    CaptionFormat format;
    std::optional<double> seconds;
  } cases[] = {
      {"00:00:01.000", kVtt, 1.0},
      {"01:02.500", kVtt, 62.5},
      {"1:00:00.250", kVtt, 3600.25},
      {"100:00:00.000", kVtt, 360000.0},
      {"00:01:02,500", kVtt, std::nullopt},  // a comma is SubRip's
      {"00:01:02.5", kVtt, std::nullopt},    // milliseconds are three digits
      {"00:01:02.50", kVtt, std::nullopt},
      {"00:00:01.0000", kVtt, std::nullopt},
      {"00:60:00.000", kVtt, std::nullopt},
      {"00:00:60.000", kVtt, std::nullopt},
      {"60:00.000", kVtt, std::nullopt},
      {"0:1:02.000", kVtt, std::nullopt},
      {"00:00:01", kVtt, std::nullopt},
      {"", kVtt, std::nullopt},
      {"-0:00:01.000", kVtt, std::nullopt},
      {"00:00:01,000", kSrt, 1.0},
      {"00:00:01.000", kSrt, 1.0},
      {"00:01:02,5", kSrt, 62.5},
      {"01:02,500", kSrt, 62.5},
      {"1:00:00,250", kSrt, 3600.25},
      {"00:00:60,000", kSrt, std::nullopt},
      {"00:00:0x,000", kSrt, std::nullopt},
      {"00:00:01,", kSrt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Exact comparison of doubles works here because the expected fractions are 0, .25 and .5,
    // which binary floating point holds exactly. A new row with a fraction such as .1 may need a
    // tolerance.
    EXPECT_EQ(parse_cue_time(c.text, c.format), c.seconds);
  }
}

// Markup that looks like an override or a reference but is not one has to survive: "{not an
// override} & stray" comes back unchanged. Decoding must not bring markup back either, so "&lt;3"
// ends as a plain "<3".
TEST(CueText, MarkupIsRemovedAndReferencesDecoded) {
  struct Case {
    const char* line;
    const char* text;
    const char* speaker;
  } cases[] = {
      {"<i>in italics</i> and <b>bold</b>", "in italics and bold", nullptr},
      {"<c.yellow.bg_blue>coloured</c>", "coloured", nullptr},
      {"{\\an8}top of the screen", "top of the screen", nullptr},
      {"<v Edda Nyx>Hello</v>", "Hello", "Edda Nyx"},
      {"<v.loud Bob>Hey!", "Hey!", "Bob"},
      {"tom &amp; jerry &lt;3 &#233;t&#xE9;", "tom & jerry <3 été", nullptr},
      {"an <00:00:01.500>inline<00:00:02.000> time", "an inline time", nullptr},
      {"  spaced\tout&nbsp;words\f\v", "spaced out words", nullptr},
      {"{not an override} & stray", "{not an override} & stray", nullptr},
      {"<font color=\"red\">red</font>", "red", nullptr},
      {"bell\x07 escape\x1b[2J del\x7f", "bell\uFFFD escape\uFFFD[2J del\uFFFD", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Declared inside the loop, so that a name found in one row cannot make a later row without a
    // voice tag look as if it had one.
    std::optional<std::string> speaker;
    EXPECT_EQ(plain_cue_text(c.line, &speaker), c.text);
    // A null speaker in the table means no voice tag. It has to be turned into nullopt before a
    // string is built, since constructing std::string from a null pointer is undefined.
    EXPECT_EQ(speaker, c.speaker ? std::optional<std::string>(c.speaker) : std::nullopt);
  }
}

// Each cue as "start-end:text" with its lines joined by "|".
std::vector<std::string> cue_texts(const Captions& captions) {
  std::vector<std::string> out;
  for (const Cue& cue : captions.cues) {
    std::string lines;
    // The separator depends on what is gathered so far, so the first line gets none: "Hallo" and
    // "Welt" become "Hallo|Welt". The bar keeps two lines distinct from one line holding both
    // words.
    for (const std::string& line : cue.lines) lines += (lines.empty() ? "" : "|") + line;
    char times[64];
    // %g drops trailing zeros, so 1.0 and 2.0 print as "1-2:", and it keeps six significant
    // digits. Two such numbers fit well within the 64 bytes.
    std::snprintf(times, sizeof times, "%g-%g:", cue.start, cue.end);
    out.push_back(times + lines);
  }
  return out;
}

// The order of the warnings is kept, so comparing with a sorted list also checks that they are
// reported in file order.
std::vector<uint64_t> warning_lines(const Captions& captions) {
  std::vector<uint64_t> out;
  for (const CaptionProblem& w : captions.warnings) out.push_back(w.line);
  return out;
}

// For input that must be accepted. A refusal is recorded as a failure with its line and message,
// and an empty result is returned so that the calling test goes on. It uses EXPECT because the
// ASSERT macros only work in functions returning void. The error is read only when the expectation
// fails, as the streamed part is not evaluated otherwise.
Captions read_ok(std::string_view text, CaptionFormat format) {
  auto captions = parse_captions(text, format);
  EXPECT_TRUE(captions) << captions.error().line << ": " << captions.error().message;
  return captions ? std::move(*captions) : Captions{};
}

// One file brings together the parts that must leave no cue and no warning: a byte order mark, a
// title after the signature, a header line, a NOTE and an early STYLE block. The second cue ends
// at 2 but starts at 3, so its end is raised to 3 and it reads "3-3".
TEST(Captions, WebVttBlocksHeadersAndSettings) {
  const char* vtt =
      "\xEF\xBB\xBFWEBVTT - a title\r\nLanguage: de\r\n\r\nNOTE skipped\r\nas a comment"
      "\r\n\r\nSTYLE\r\n::cue {}\r\n\r\ncue-1\r\n00:01.000 --> 00:02.000 "
      "line:0\r\nHallo\r\nWelt\r\n\r\n00:03.000 --> 00:02.000\r\nend before start\r\n";
  const Captions captions = read_ok(vtt, CaptionFormat::WebVtt);
  EXPECT_EQ(captions.language, "de");
  EXPECT_TRUE(captions.warnings.empty());
  EXPECT_EQ(cue_texts(captions),
            (std::vector<std::string>{"1-2:Hallo|Welt", "3-3:end before start"}));
  EXPECT_EQ(captions.cues[0].line, 11u);  // the timing line, after the cue identifier
}

// One unreadable block costs that block only, with a warning naming its line.
TEST(Captions, WebVttSkipsUnreadableBlocksAndReadsOn) {
  const char* vtt =
      "WEBVTT\n"
      "\n"
      "1\n"
      "00:00:01.000 --> 00:00:02.000\n"
      "one\n"
      "\n"
      "2\n"                                 // 7
      "00:00:00:60.000 --> 00:00:03.000\n"  // 8: a minute of 60
      "lost\n"
      "\n"
      "00:00:03.000 00:00:04.000\n"  // 11: no arrow, so no timing line
      "lost too\n"
      "\n"
      "00:00:04.000 --> garbage\n"  // 14
      "lost as well\n"
      "\n"
      "stray line\n"  // 17
      "\n"
      "id\n"  // 19: an identifier before a REGION-looking block
      "REGION\n"
      "id:fred\n"
      "\n"
      "00:00:05.000 --> 00:00:06.000\n"
      "five\n"
      "00:00:07.000 --> 00:00:08.000\n"  // no blank line: still a cue of its own
      "seven\n"
      "\n"
      "STYLE\n"  // 28: too late for a style sheet
      "::cue {}\n";
  const Captions captions = read_ok(vtt, CaptionFormat::WebVtt);
  EXPECT_EQ(cue_texts(captions), (std::vector<std::string>{"1-2:one", "5-6:five", "7-8:seven"}));
  // A block with an arrow is reported at the line of the arrow, so the second block gives 8 and
  // not its identifier's 7. A block without one is reported at its first line, hence 19 for "id"
  // and not 20 for "REGION".
  EXPECT_EQ(warning_lines(captions), (std::vector<uint64_t>{8, 11, 14, 17, 19, 28}));
  EXPECT_NE(captions.warnings[0].message.find("malformed start time \"00:00:00:60.000\""),
            std::string::npos)
      << captions.warnings[0].message;
  EXPECT_NE(captions.warnings[2].message.find("malformed end time \"garbage\""), std::string::npos)
      << captions.warnings[2].message;
}

// Each timing line is put in front of a good cue at 9 seconds. A readable one gives two cues and
// no warning; an unreadable one leaves just the last cue and one warning, which also shows that
// reading went on after it.
TEST(Captions, WebVttTimingLineWhiteSpaceAndSettings) {
  struct Case {
    // A std::string and not a character pointer, because one row ends in a NUL. That row passes
    // its length, 23 visible characters plus the NUL, as the text would otherwise be cut before
    // it.
    std::string timing;
    bool read;
  } cases[] = {
      {"00:01.000 --> 00:02.000", true},
      {"00:01.000-->00:02.000", true},
      {" \t00:01.000\f-->\t00:02.000 ", true},
      {"00:01.000 --> 00:02.000 align:start position:0%", true},
      {"00:01.000 --> 00:02.000x", true},  // settings, ignored
      {std::string("00:01.000 --> 00:02.000\0", 24), true},
      {"00:01.000 --> 00:02.000 bogus:setting ::", true},
      {"00:01.000\v--> 00:02.000", false},  // a vertical tab is not white space
      {"00:01.000 -->\v00:02.000", false},
      {"00:01,000 --> 00:02,000", false},
      {"00:01.00 --> 00:02.000", false},
      {"00:01.000 --> 00:02.0", false},
      {"00:01.000 -> 00:02.000", false},
      {"00:01.000 --> ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timing);
    const Captions captions =
        read_ok("WEBVTT\n\n" + c.timing + "\ntext\n\n00:09.000 --> 00:10.000\nlast\n",
                CaptionFormat::WebVtt);
    // Stops the test when the count is wrong, so the index below is not reached with an empty
    // list.
    ASSERT_EQ(captions.cues.size(), c.read ? 2u : 1u);
    EXPECT_EQ(captions.warnings.size(), c.read ? 0u : 1u);
    if (c.read) {
      EXPECT_EQ(captions.cues[0].start, 1.0);
    }
  }
}

// The signature is matched by exact case and position, after at most one byte order mark. What
// follows it decides too: a space or a tab is accepted, a form feed or a further letter is not.
TEST(Captions, OnlyABadSignatureRefusesAWebVttFile) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"WEBVTT", true},
      {"WEBVTT\n", true},
      {"WEBVTT\r", true},
      {"WEBVTT\r\n\r\n", true},
      {"WEBVTT a title", true},
      {"WEBVTT\tthe title", true},
      {"\xEF\xBB\xBFWEBVTT\n", true},
      {"", false},
      {"WEBVTTX\n", false},
      {"WEBVTT\f\n", false},
      {"webvtt\n", false},
      {" WEBVTT\n", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBFWEBVTT\n", false},
      {"00:01.000 --> 00:02.000\nx\n", false},
      {"\xFF\xFEW\0E\0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto captions = parse_captions(c.text, CaptionFormat::WebVtt);
    // Has to be an ASSERT: the branches below read either the value or the error, and only the one
    // that is present may be touched.
    ASSERT_EQ(captions.has_value(), c.valid);
    if (c.valid) {
      EXPECT_TRUE(captions->cues.empty());  // a valid, empty track
    } else {
      EXPECT_EQ(captions.error().line, 1u);
    }
  }
}

TEST(Captions, EveryLineEndReadsTheSame) {
  const std::string vtt =
      "WEBVTT\n\n00:01.000 --> 00:02.000\none\ntwo\n\n00:03.000 --> 00:04.000\nthree\n";
  const std::string srt =
      "1\n00:00:01,000 --> 00:00:02,000\none\ntwo\n\n2\n00:00:03,000 --> 00:00:04,000\nthree\n";
  // Writes the given line end in place of each LF and copies the other characters, so the three
  // variants differ in nothing else.
  auto with_ends = [](std::string text, const char* end) {
    std::string out;
    for (char c : text) {
      if (c == '\n') {
        out += end;
      } else {
        out += c;
      }
    }
    return out;
  };
  for (const char* end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    for (auto [text, format] :
         {std::pair{vtt, CaptionFormat::WebVtt}, std::pair{srt, CaptionFormat::SubRip}}) {
      const Captions captions = read_ok(with_ends(text, end), format);
      EXPECT_EQ(cue_texts(captions), (std::vector<std::string>{"1-2:one|two", "3-4:three"}));
      EXPECT_EQ(captions.cues[1].line, 7u);
    }
  }
}

// The explicit length is needed because the text holds a NUL, at which a plain literal would end.
// It is 8 bytes for the signature and blank line, 24 for the timing line and 5 for the text line,
// 37 in all.
TEST(Captions, ControlCharactersAndBadBytes) {
  // A NUL reads as U+FFFD; so does each bad UTF-8 sequence of a WebVTT file, with a warning.
  const Captions vtt = read_ok(
      std::string_view("WEBVTT\n\n00:01.000 --> 00:02.000\na\0b\xff\n", 37), CaptionFormat::WebVtt);
  EXPECT_EQ(cue_texts(vtt), (std::vector<std::string>{"1-2:a\uFFFDb\uFFFD"}));
  EXPECT_EQ(warning_lines(vtt), (std::vector<uint64_t>{4}));
  const Captions srt = read_ok(std::string_view("1\n00:00:01,000 --> 00:00:02,000\nnul\0\n", 36),
                               CaptionFormat::SubRip);
  EXPECT_EQ(cue_texts(srt), (std::vector<std::string>{"1-2:nul\uFFFD"}));
  // SubRip files are often Latin-1: their letters would be lost, so the file is refused.
  auto latin1 =
      parse_captions("1\n00:00:01,000 --> 00:00:02,000\nM\xfcller\n", CaptionFormat::SubRip);
  // The error may be read only when the result holds no value, so the test must stop here if the
  // file was accepted.
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().line, 3u);
  EXPECT_NE(latin1.error().message.find("not valid UTF-8"), std::string::npos);
}

TEST(Captions, SubRipByCommonPractice) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> cues;
    std::vector<uint64_t> warnings;
  } cases[] = {
      {"no blank line between cues",
       "1\n00:00:01,000 --> 00:00:02,000\nfirst cue\n2\n00:00:03,000 --> 00:00:04,000\nsecond "
       "cue\n",
       {"1-2:first cue", "3-4:second cue"},
       {}},
      {"no numbers, no blank line",
       "00:00:01,000 --> 00:00:02,000\nfirst\n00:00:03.000 --> 00:00:04.000 X1:10 Y1:20\nsecond\n",
       {"1-2:first", "3-4:second"},
       {}},
      {"text after a blank line stays with its cue",
       "1\n00:00:01,000 --> 00:00:02,000\none\n\ntwo\n\n2\n00:00:03,000 --> 00:00:04,000\nthree\n",
       {"1-2:one|two", "3-4:three"},
       {}},
      {"a malformed timing line skips its cue only",
       "1\n00:00:01,000 --> 00:00:2,000\nlost\n\nlost too\n\n2\n00:00:03,000 --> 00:00:04,000\nx\n",
       {"3-4:x"},
       {2}},
      {"a numbered block without a timing line",
       "1\n00:00:01,000 --> 00:00:02,000\nok\n\n2\n00:00:03,000 -> 00:00:04,000\nlost\n\n"
       "3\n00:00:05,000 --> 00:00:06,000\nfive\n",
       {"1-2:ok", "5-6:five"},
       {5}},
      {"text before the first cue",
       "a title\n\n1\n00:00:01,000 --> 00:00:02,000\nok\n",
       {"1-2:ok"},
       {1}},
      {"a blank file is a valid, empty track", " \n\r\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Captions captions = read_ok(c.text, CaptionFormat::SubRip);
    EXPECT_EQ(cue_texts(captions), c.cues);
    EXPECT_EQ(warning_lines(captions), c.warnings);
  }
  // The second text has an arrow, but its times lack milliseconds, so it yields no readable cue.
  // With text present and no cue, the whole file is refused instead of giving a warning and an
  // empty track.
  for (const char* not_subrip : {"just some text\n", "1\n00:00:01 --> 00:00:02\nx\n"}) {
    SCOPED_TRACE(not_subrip);
    auto refused = parse_captions(not_subrip, CaptionFormat::SubRip);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("not a SubRip file"), std::string::npos);
  }
}

// The id must be the same for different addresses of one video, so the "list" and "t" parameters
// are dropped and the short host gives the same id as the long one.
TEST(MediaAddress, KeyPlatformAndKindFromTheAddress) {
  auto watch = media_address("https://www.youtube.com/watch?list=x&v=dQw4w9WgXcQ&t=30");
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->id, "youtube:dQw4w9WgXcQ");
  EXPECT_EQ(watch->url, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(watch->kind, core::MediaKind::Video);
  EXPECT_EQ(media_address("https://youtu.be/dQw4w9WgXcQ")->id, "youtube:dQw4w9WgXcQ");

  // The platform is the host in lower case without its port. The kind comes from the extension of
  // the path, whatever its case and despite the query after it.
  auto audio = media_address("https://Cdn.Example.org:8443/talks/ep1.MP3?dl=1");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->platform, "cdn.example.org");
  EXPECT_EQ(audio->kind, core::MediaKind::Audio);
  // Only the prefix is checked, which leaves the form of the rest of the id open.
  EXPECT_TRUE(audio->id.starts_with("cdn.example.org:"));
  EXPECT_EQ(media_address("https://example.org/a.webm")->kind, core::MediaKind::Video);
  // Without a known extension the kind stays undecided between sound and picture.
  EXPECT_EQ(media_address("https://example.org/talk")->kind, core::MediaKind::Av);
  EXPECT_EQ(media_address("file:///home/me/talk.mp4")->platform, "file");
  // In order: nothing at all, no scheme, no host, a space in the host, an empty scheme and a space
  // in the scheme.
  for (const char* bad :
       {"", "example.org/talk", "https://", "https://exa mple.org/", "://x", "ht tp://x.org"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(media_address(bad));
  }
}

// A full stop does not end a sentence after "Dr.", after initials or inside "3.5", and the closing
// quote stays with its sentence. The last piece needs no end mark. Chinese marks split without a
// space after them, and runs such as "..." and "?!" stay whole.
TEST(Sentences, SplitAtTheirEndsOnly) {
  EXPECT_EQ(split_sentences("One. Two! Three? \"Four.\" Dr. Who met J. S. Bach. 3.5 is fine"),
            (std::vector<std::string>{"One.", "Two!", "Three?", "\"Four.\"",
                                      "Dr. Who met J. S. Bach.", "3.5 is fine"}));
  EXPECT_EQ(split_sentences("你好。再见！"), (std::vector<std::string>{"你好。", "再见！"}));
  EXPECT_EQ(split_sentences("Wait... what?!"), (std::vector<std::string>{"Wait...", "what?!"}));
}

Captions cues(std::vector<Cue> list) {
  Captions c;
  c.cues = std::move(list);
  return c;
}

// The cues are out of order on purpose: the one at 10 seconds is first in the list and must become
// the last idea. The "[Music]" line must leave no trace in the statements.
TEST(SubtitleImport, SentencesTakeTheTimesOfTheirCues) {
  const MediaAddress address = *media_address("https://example.org/talk.mp4");
  const Captions captions = cues({
      {10.0, 12.0, {"Later cue comes first in the file."}, std::nullopt, 1},
      {0.0, 2.0, {"Hello everyone. Today we talk"}, std::nullopt, 2},
      {2.0, 4.0, {"about heat", "[Music]"}, std::nullopt, 3},
      {4.0, 6.0, {"and entropy."}, std::string("Ann"), 4},
  });
  const SubtitleImport import = subtitle_import(
      captions, address,
      SubtitleOptions{"https://example.org/talk.mp4", std::string("Talk"), std::string("Bo")});
  ASSERT_EQ(import.ideas.size(), 4u);
  EXPECT_EQ(import.ideas[0].statement, "Hello everyone.");
  EXPECT_EQ(import.ideas[0].t_start, 0.0);
  // The speaker changes at the third cue, which cuts the sentence there.
  EXPECT_EQ(import.ideas[1].statement, "Today we talk about heat");
  // The sentence begins in the cue from 0 to 2 and ends in the one from 2 to 4, so it takes the
  // start of the first and the end of the last. Times inside a cue are not estimated, which is why
  // it shares the start 0.0 with "Hello everyone."
  EXPECT_EQ((std::pair{import.ideas[1].t_start, import.ideas[1].t_end}), (std::pair{0.0, 4.0}));
  // A cue without a speaker takes the one from the options; the cue naming Ann keeps its own.
  EXPECT_EQ(import.ideas[1].speaker, "Bo");
  EXPECT_EQ(import.ideas[2].statement, "and entropy.");
  EXPECT_EQ(import.ideas[2].speaker, "Ann");
  EXPECT_EQ(import.ideas[3].t_start, 10.0);
  // The latest end of the cues, here that of the first one in the list.
  EXPECT_EQ(import.media.duration_s, 12.0);
  EXPECT_EQ(import.media.title, "Talk");
  EXPECT_EQ(import.media.kind, core::MediaKind::Video);
}

// Each cue repeats the last line of the one before and adds one, and only the added line becomes
// an idea, with the times of the cue that first shows it. The fourth cue equals the third and adds
// nothing, so four cues give three ideas.
TEST(SubtitleImport, RolledUpCaptionsWithoutPunctuationGiveOneIdeaPerCue) {
  const MediaAddress address = *media_address("https://example.org/talk");
  const Captions captions = cues({
      {0.0, 2.0, {"so the first thing"}, std::nullopt, 1},
      {2.0, 4.0, {"so the first thing", "we see is heat"}, std::nullopt, 2},
      {4.0, 6.0, {"we see is heat", "flowing out"}, std::nullopt, 3},
      {4.0, 6.0, {"we see is heat", "flowing out"}, std::nullopt, 4},
  });
  const SubtitleImport import = subtitle_import(
      captions, address, SubtitleOptions{"https://example.org/talk", std::nullopt, std::nullopt});
  ASSERT_EQ(import.ideas.size(), 3u);
  EXPECT_EQ(import.ideas[0].statement, "so the first thing");
  EXPECT_EQ(import.ideas[1].statement, "we see is heat");
  EXPECT_EQ(import.ideas[2].statement, "flowing out");
  EXPECT_EQ(import.ideas[2].t_start, 4.0);
}

// Keeps the statements only, for tests that ask which lines survive; times and speakers are not
// compared.
std::vector<std::string> statements(const std::vector<Cue>& list) {
  const MediaAddress address = *media_address("https://example.org/talk");
  const SubtitleImport import = subtitle_import(
      cues(list), address, SubtitleOptions{"https://example.org/talk", std::nullopt, std::nullopt});
  std::vector<std::string> out;
  for (const store::IdeaWrite& idea : import.ideas) out.push_back(idea.statement);
  return out;
}

// The repeated-line rule is for rolling captions only; a line said again is kept.
TEST(SubtitleImport, RepeatedLinesOutsideRollingCaptionsAreKept) {
  const std::string ann = "Ann", bob = "Bob";
  // Bob's "Yes." five minutes after Ann's, and right after it.
  EXPECT_EQ(statements({{0.0, 1.0, {"Yes."}, ann, 1}, {300.0, 301.0, {"Yes."}, bob, 2}}),
            (std::vector<std::string>{"Yes.", "Yes."}));
  EXPECT_EQ(statements({{0.0, 1.0, {"Yes."}, ann, 1}, {1.0, 2.0, {"Yes."}, bob, 2}}),
            (std::vector<std::string>{"Yes.", "Yes."}));
  // The same speaker saying it again later.
  EXPECT_EQ(statements({{0.0, 1.0, {"Yes."}, ann, 1}, {10.0, 11.0, {"Yes."}, ann, 2}}),
            (std::vector<std::string>{"Yes.", "Yes."}));
  // Eleven cues back to back that each say one word twice: a chorus, not a rolling display.
  std::vector<Cue> chorus;
  // Each start equals the end before it, so no gap in time tells these cues from a rolling
  // display. The product with 1.0 is needed, since an int variable in a braced list does not
  // convert to double.
  for (int i = 0; i < 11; ++i) chorus.push_back({i * 1.0, i + 1.0, {"la", "la"}, std::nullopt, 1});
  EXPECT_EQ(statements(chorus), std::vector<std::string>(11, "la la"));
  // Has the same shape as a display whose top line has scrolled away, but the first cue's two
  // lines are equal, so the second cue counts as said again.
  EXPECT_EQ(
      statements({{0.0, 1.0, {"la", "la"}, std::nullopt, 1}, {1.0, 2.0, {"la"}, std::nullopt, 2}}),
      (std::vector<std::string>{"la la", "la"}));
  std::vector<Cue> one_line_chorus;
  for (int i = 0; i < 11; ++i)
    one_line_chorus.push_back({i * 1.0, i + 1.0, {"la la"}, std::nullopt, 1});
  // Equal one-line cues back to back are kept when each lasts a second; compare the 10 ms repeat
  // in the next test, which is dropped.
  EXPECT_EQ(statements(one_line_chorus), std::vector<std::string>(11, "la la"));
}

// A gap of 0.2 seconds, from 6.0 to 6.2, still counts as one display, while one of 7 seconds does
// not. When the cues are not one display, the repeated line stays and is joined with the new one
// into a single idea.
TEST(SubtitleImport, RollingCaptionsKeepEachLineOnce) {
  // Lines moving up, as converted broadcast captions show them.
  EXPECT_EQ(statements({{0.0, 2.0, {"one line"}, std::nullopt, 1},
                        {2.0, 4.0, {"one line", "two lines"}, std::nullopt, 2},
                        {4.0, 6.0, {"two lines", "three lines"}, std::nullopt, 3},
                        {6.2, 8.0, {"three lines", "four lines"}, std::nullopt, 4}}),
            (std::vector<std::string>{"one line", "two lines", "three lines", "four lines"}));
  // Automatic captions: a transition frame of 10 ms shows the last display, or its last line
  // moved up, again.
  EXPECT_EQ(statements({{0.0, 2.0, {"hello everyone"}, std::nullopt, 1},
                        {2.0, 2.01, {"hello everyone"}, std::nullopt, 2},
                        {2.01, 4.0, {"hello everyone", "welcome back"}, std::nullopt, 3},
                        {4.0, 4.01, {"welcome back"}, std::nullopt, 4},
                        {4.01, 6.0, {"welcome back", "to the channel"}, std::nullopt, 5}}),
            (std::vector<std::string>{"hello everyone", "welcome back", "to the channel"}));
  // The last line left alone once the top one has scrolled away.
  EXPECT_EQ(statements({{0.0, 2.0, {"one line", "two lines"}, std::nullopt, 1},
                        {2.0, 4.0, {"two lines"}, std::nullopt, 2}}),
            (std::vector<std::string>{"one line two lines"}));
  // Not adjacent in time, or another speaker: not one display.
  EXPECT_EQ(statements({{0.0, 2.0, {"one line"}, std::nullopt, 1},
                        {9.0, 11.0, {"one line", "two lines"}, std::nullopt, 2}}),
            (std::vector<std::string>{"one line", "one line two lines"}));
  // The cues meet at 2.0, so the change of speaker alone keeps the repeated line.
  EXPECT_EQ(statements({{0.0, 2.0, {"one line"}, std::string("Ann"), 1},
                        {2.0, 4.0, {"one line", "two lines"}, std::string("Bob"), 2}}),
            (std::vector<std::string>{"one line", "one line two lines"}));
}

}  // namespace
}  // namespace tessary::import
