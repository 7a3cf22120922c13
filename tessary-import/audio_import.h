#pragma once
// Talks without captions: speech recognised by pocketsphinx (through the speech module, see
// speech_module.h) cut into timed ideas, so that a spoken word is found at its moment. The
// text is rough (about a third of the words wrong on clean read speech): findable, not
// quotable. Each idea is marked as such: source "machine_transcript", its confidence the
// mean of its words' posterior probabilities, statement and quote the words as heard.
//
// Ideas are cut where the speaker pauses (a silence of at least kPauseSeconds between two
// words) and, within a long stretch without pause, after kMaxWordsPerIdea words. Fillers
// ("<sil>", "[NOISE]", "<s>") are not words; alternative spellings ("read(2)") lose their
// number.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessary-core/media.h"
#include "tessary-import/speech_module.h"
#include "tessary-import/subtitle_import.h"
#include "tessary-store/idea_write.h"

namespace tessary::import {

inline constexpr double kPauseSeconds = 0.3;
inline constexpr size_t kMaxWordsPerIdea = 30;
inline constexpr const char* kMachineTranscript = "machine_transcript";

// Where Debian's pocketsphinx-en-us puts its models.
inline constexpr const char* kSpeechModelDir = "/usr/share/pocketsphinx/model";

struct AudioTranscript {
  double duration = 0;
  std::vector<speech_module::HeardWord> words;
};

// How far a transcription got: seconds recognised, and the audio's duration.
using TranscribeProgress = std::function<void(double done, double total)>;

// Recognises the speech of the audio file at `path`; an error naming why not (the file does
// not read as audio, the recogniser or its models are missing). The audio is worked through
// in pieces of about `piece_seconds`, cut at quiet moments (memory stays bounded for a
// recording of hours); `progress`, when given, is called after each piece.
std::expected<AudioTranscript, std::string> transcribe_audio(
    const std::filesystem::path& path, const TranscribeProgress& progress = {},
    double piece_seconds = 30);

struct AudioOptions {
  std::optional<std::string> title;
  std::optional<std::string> speaker;
};

// One media item (the address's, with the audio's duration) and its ideas.
SubtitleImport audio_import(const AudioTranscript& transcript, const MediaAddress& address,
                            const AudioOptions& options);

}  // namespace tessary::import
