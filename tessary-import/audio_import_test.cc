/*
 * Feeds hand-made word timings to audio_import and checks the ideas that come out. The first test
 * follows one transcript through to statements, times, mean confidence, speaker and segments, with
 * a cut at a pause. The second covers the cut by length and a transcript without speech.
 */
#include "tessary-import/audio_import.h"

#include <gtest/gtest.h>

namespace tessary::import {
namespace {

using speech_module::HeardWord;

TEST(AudioImport, CutsIdeasAtPausesAndMarksThemAsMachineTranscripts) {
  AudioTranscript t;
  t.duration = 9.0;
  // Sentence marks, silence, noise and the "(2)" suffix must not reach a statement. Between 1.0
  // and 1.7 no word is spoken, so the ideas part there.
  t.words = {
      {"<s>", 0.0, 0.2, 1.0},    {"erasing", 0.2, 0.6, 0.9}, {"one", 0.6, 0.8, 0.7},
      {"bit(2)", 0.8, 1.0, 0.5}, {"<sil>", 1.0, 1.6, 1.0},   {"[NOISE]", 1.6, 1.7, 1.0},
      {"costs", 1.7, 2.0, 0.6},  {"heat", 2.05, 2.4, 0.4},   {"</s>", 2.4, 2.5, 1.0},
  };
  MediaAddress address{"file:talk", "https://example.org/talk.wav", "example.org",
                       core::MediaKind::Audio};
  SubtitleImport out = audio_import(t, address, AudioOptions{"Talk", "Edda"});
  EXPECT_EQ(out.media.id, "file:talk");
  EXPECT_EQ(out.media.duration_s, 9.0);
  ASSERT_EQ(out.ideas.size(), 2u);
  EXPECT_EQ(out.ideas[0].statement, "erasing one bit");
  EXPECT_EQ(out.ideas[0].quote, "erasing one bit");
  EXPECT_DOUBLE_EQ(out.ideas[0].t_start, 0.2);
  EXPECT_DOUBLE_EQ(out.ideas[0].t_end, 1.0);
  EXPECT_NEAR(out.ideas[0].confidence, (0.9 + 0.7 + 0.5) / 3, 1e-12);
  EXPECT_EQ(out.ideas[0].source, kMachineTranscript);
  EXPECT_EQ(out.ideas[0].speaker, "Edda");
  EXPECT_EQ(out.ideas[1].statement, "costs heat");  // 0.05 s apart: one idea
  EXPECT_DOUBLE_EQ(out.ideas[1].t_start, 1.7);
  ASSERT_EQ(out.media.segments.size(), 2u);
}

TEST(AudioImport, CutsLongStretchesAndKeepsSilenceEmpty) {
  AudioTranscript t;
  // Each word starts where the last one ends, so the second idea can come only from the word
  // limit.
  for (size_t i = 0; i < kMaxWordsPerIdea + 5; ++i) {
    t.words.push_back({"word", 0.1 * double(i), 0.1 * double(i) + 0.1, 1.0});
  }
  EXPECT_EQ(audio_import(t, MediaAddress{}, {}).ideas.size(), 2u);
  AudioTranscript silence;
  silence.words = {{"<sil>", 0, 3, 1.0}};
  EXPECT_TRUE(audio_import(silence, MediaAddress{}, {}).ideas.empty());
}

}  // namespace
}  // namespace tessary::import
