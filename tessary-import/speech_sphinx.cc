// The speech module: libsndfile reads the audio (WAV, FLAC, Ogg and what else it was built
// with), libsamplerate brings it to 16 kHz mono, pocketsphinx recognises it with the US
// English models Debian ships. Built as its own module (see speech_module.h).

#include <pocketsphinx.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tessary-import/speech_module.h"

namespace {

using tessary::import::speech_module::HeardWord;
using tessary::import::speech_module::SpeechRead;

constexpr int kRate = 16000;
constexpr double kFramesPerSecond = 100.0;  // pocketsphinx's default frame rate

bool read_mono_16k(const char* path, std::vector<int16_t>& pcm, double& duration,
                   std::string& error) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr) {
    error = std::string("cannot read the audio: ") + sf_strerror(nullptr);
    return false;
  }
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(f, sf_close);
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames <= 0) {
    error = "the audio file holds no sound";
    return false;
  }
  if (info.frames > int64_t{info.samplerate} * 6 * 3600) {
    error = "the audio is longer than six hours";
    return false;
  }
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(f, interleaved.data(), info.frames);
  std::vector<float> mono(static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    float sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += interleaved[size_t(i) * info.channels + c];
    mono[size_t(i)] = sum / float(info.channels);
  }
  duration = double(got) / info.samplerate;
  std::vector<float> resampled;
  if (info.samplerate == kRate) {
    resampled = std::move(mono);
  } else {
    const double ratio = double(kRate) / info.samplerate;
    resampled.resize(size_t(std::ceil(double(mono.size()) * ratio)) + 16);
    SRC_DATA d{};
    d.data_in = mono.data();
    d.input_frames = long(mono.size());
    d.data_out = resampled.data();
    d.output_frames = long(resampled.size());
    d.src_ratio = ratio;
    if (int e = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1); e != 0) {
      error = std::string("cannot resample the audio: ") + src_strerror(e);
      return false;
    }
    resampled.resize(size_t(d.output_frames_gen));
  }
  pcm.resize(resampled.size());
  for (size_t i = 0; i < resampled.size(); ++i) {
    pcm[i] = int16_t(std::lround(std::clamp(resampled[i], -1.0f, 1.0f) * 32767.0f));
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void tessary_speech_transcribe_v1(
    const char* path, const char* model_dir, SpeechRead* out) {
  std::vector<int16_t> pcm;
  if (!read_mono_16k(path, pcm, out->duration, out->error)) return;
  const std::string dir(model_dir);
  const std::string hmm = dir + "/en-us/en-us", lm = dir + "/en-us/en-us.lm.bin",
                    dict = dir + "/en-us/cmudict-en-us.dict";
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                 "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
  if (config == nullptr) {
    out->error = "cannot configure the recogniser with the models in " + dir;
    return;
  }
  ps_decoder_t* ps = ps_init(config);
  if (ps == nullptr) {
    cmd_ln_free_r(config);
    out->error =
        "cannot load the recogniser's models from " + dir + " (install pocketsphinx-en-us)";
    return;
  }
  ps_start_utt(ps);
  ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
  ps_end_utt(ps);
  logmath_t* lmath = ps_get_logmath(ps);
  for (ps_seg_t* seg = ps_seg_iter(ps); seg != nullptr; seg = ps_seg_next(seg)) {
    int sf = 0, ef = 0;
    ps_seg_frames(seg, &sf, &ef);
    int32 ascr = 0, lscr = 0, lback = 0;
    const int32 prob = ps_seg_prob(seg, &ascr, &lscr, &lback);
    HeardWord w;
    w.text = ps_seg_word(seg);
    w.start = sf / kFramesPerSecond;
    w.end = (ef + 1) / kFramesPerSecond;
    w.probability = std::clamp(logmath_exp(lmath, prob), 0.0, 1.0);
    out->words.push_back(std::move(w));
  }
  ps_free(ps);
  cmd_ln_free_r(config);
}
