#pragma once
// The seam between transcribe_audio and the speech module (libtessary-speech), which alone
// links pocketsphinx, libsndfile and libsamplerate, so that only a process that transcribes
// loads them. The module decodes the audio file, resamples it to 16 kHz mono and hands back
// what the recogniser heard, unchecked; transcribe_audio judges it. Both sides are built
// from one tree; the entry's name carries the layout's version.

#include <string>
#include <vector>

namespace tessary::import::speech_module {

struct HeardWord {
  std::string text;           // as the recogniser spells it: "hello", "<sil>", "[NOISE]", "the(2)"
  double start = 0, end = 0;  // seconds from the start of the audio
  double probability = 0;     // the recogniser's posterior probability of the word, 0 to 1
};

struct SpeechRead {
  std::string error;  // empty when the audio was read and decoded
  double duration = 0;
  std::vector<HeardWord> words;  // in time order
};

// How the module works through the audio, and whom it tells how far it got.
struct SpeechPass {
  // The audio is read, resampled and recognised in pieces of about this length, each cut at
  // its quietest moment near the length, so that memory stays bounded however long the
  // recording is.
  double piece_seconds = 30;
  // Called after each piece with the seconds recognised so far and the audio's duration;
  // may be null.
  void (*progress)(double done, double total, void* context) = nullptr;
  void* context = nullptr;
};

// The entry: transcribes the audio file at `path` with the acoustic model, language model
// and dictionary in `model_dir` (pocketsphinx's en-us layout) into `out`.
using TranscribeFunction = void (*)(const char* path, const char* model_dir, const SpeechPass* pass,
                                    SpeechRead* out);
inline constexpr char kTranscribeSymbol[] = "tessary_speech_transcribe_v2";

}  // namespace tessary::import::speech_module
