#include "tessary-import/captions.h"

#include <gtest/gtest.h>

#include "tessary-import/subtitle_import.h"

namespace tessary::import {
namespace {

TEST(CueTime, ReadsBothNotationsAndRejectsMalformedTimes) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"00:00:01.000", 1.0},
      {"01:02.500", 62.5},
      {"1:00:00,250", 3600.25},
      {"100:00:00.000", 360000.0},
      {"00:01:02,5", 62.5},
      {"00:60:00.000", std::nullopt},
      {"00:00:60.000", std::nullopt},
      {"00:00:01", std::nullopt},
      {"0:1:02.000", std::nullopt},
      {"00:00:0x.000", std::nullopt},
      {"00:00:01.0000", std::nullopt},
      {"", std::nullopt},
      {"-0:00:01.000", std::nullopt},
      {"00:00:01.", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cue_time(c.text), c.seconds);
  }
}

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
      {"  spaced\tout&nbsp;words ", "spaced out words", nullptr},
      {"{not an override} & stray", "{not an override} & stray", nullptr},
      {"<font color=\"red\">red</font>", "red", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<std::string> speaker;
    EXPECT_EQ(plain_cue_text(c.line, &speaker), c.text);
    EXPECT_EQ(speaker, c.speaker ? std::optional<std::string>(c.speaker) : std::nullopt);
  }
}

TEST(Captions, WebVttBlocksHeadersAndSettings) {
  const char* vtt =
      "\xEF\xBB\xBFWEBVTT - a title\r\nLanguage: de\r\n\r\nNOTE skipped\r\n00:00:09.000 --> "
      "00:00:10.000\r\n\r\nSTYLE\r\n::cue {}\r\n\r\ncue-1\r\n00:01.000 --> 00:02.000 "
      "line:0\r\nHallo\r\nWelt\r\n\r\n00:03.000 --> 00:02.000\r\nend before start\r\n";
  auto captions = parse_captions(vtt, CaptionFormat::WebVtt);
  ASSERT_TRUE(captions) << captions.error().message;
  EXPECT_EQ(captions->language, "de");
  ASSERT_EQ(captions->cues.size(), 2u);
  EXPECT_EQ(captions->cues[0].lines, (std::vector<std::string>{"Hallo", "Welt"}));
  EXPECT_EQ(captions->cues[0].line, 11u);  // the timing line, after the cue identifier
  EXPECT_EQ(captions->cues[1].end, captions->cues[1].start);
}

TEST(Captions, ErrorsNameTheirLine) {
  struct Case {
    const char* text;
    CaptionFormat format;
    uint64_t line;
    const char* message;
  } cases[] = {
      {"1\n00:00:01,000 --> 00:00:02,000\nok\n\n2\n00:00:03,000 -> 00:00:04,000\nx\n",
       CaptionFormat::SubRip, 6, "expected a cue timing line"},
      {"1\n00:00:01,000 --> 00:00:2,000\nx\n", CaptionFormat::SubRip, 2,
       "malformed cue time \"00:00:2,000\""},
      {"00:01.000 --> 00:02.000\nx\n", CaptionFormat::WebVtt, 1, "not a WebVTT file"},
      {"WEBVTT\n\n00:01.000 --> 00:02.000\n\xff\xfe\n", CaptionFormat::WebVtt, 4,
       "not valid UTF-8"},
      {"\xff\xfe"
       "1",
       CaptionFormat::SubRip, 1, "the file is UTF-16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto captions = parse_captions(c.text, c.format);
    ASSERT_FALSE(captions);
    EXPECT_EQ(captions.error().line, c.line);
    EXPECT_NE(captions.error().message.find(c.message), std::string::npos)
        << captions.error().message;
  }
}

TEST(Captions, SubRipTextAfterABlankLineStaysWithItsCue) {
  auto captions = parse_captions(
      "1\n00:00:01,000 --> 00:00:02,000\none\n\ntwo\n\n2\n"
      "00:00:03,000 --> 00:00:04,000\nthree\n",
      CaptionFormat::SubRip);
  ASSERT_TRUE(captions);
  ASSERT_EQ(captions->cues.size(), 2u);
  EXPECT_EQ(captions->cues[0].lines, (std::vector<std::string>{"one", "two"}));
}

TEST(MediaAddress, KeyPlatformAndKindFromTheAddress) {
  auto watch = media_address("https://www.youtube.com/watch?list=x&v=dQw4w9WgXcQ&t=30");
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->id, "youtube:dQw4w9WgXcQ");
  EXPECT_EQ(watch->url, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(watch->kind, core::MediaKind::Video);
  EXPECT_EQ(media_address("https://youtu.be/dQw4w9WgXcQ")->id, "youtube:dQw4w9WgXcQ");

  auto audio = media_address("https://Cdn.Example.org:8443/talks/ep1.MP3?dl=1");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->platform, "cdn.example.org");
  EXPECT_EQ(audio->kind, core::MediaKind::Audio);
  EXPECT_TRUE(audio->id.starts_with("cdn.example.org:"));
  EXPECT_EQ(media_address("https://example.org/a.webm")->kind, core::MediaKind::Video);
  EXPECT_EQ(media_address("https://example.org/talk")->kind, core::MediaKind::Av);
  EXPECT_EQ(media_address("file:///home/me/talk.mp4")->platform, "file");
  for (const char* bad :
       {"", "example.org/talk", "https://", "https://exa mple.org/", "://x", "ht tp://x.org"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(media_address(bad));
  }
}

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
  EXPECT_EQ((std::pair{import.ideas[1].t_start, import.ideas[1].t_end}), (std::pair{0.0, 4.0}));
  EXPECT_EQ(import.ideas[1].speaker, "Bo");
  EXPECT_EQ(import.ideas[2].statement, "and entropy.");
  EXPECT_EQ(import.ideas[2].speaker, "Ann");
  EXPECT_EQ(import.ideas[3].t_start, 10.0);
  EXPECT_EQ(import.media.duration_s, 12.0);
  EXPECT_EQ(import.media.title, "Talk");
  EXPECT_EQ(import.media.kind, core::MediaKind::Video);
}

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

}  // namespace
}  // namespace tessary::import
