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
using tessary::import::speech_module::SpeechPass;
using tessary::import::speech_module::SpeechRead;

constexpr int kRate = 16000;
constexpr double kFramesPerSecond = 100.0;    // pocketsphinx's default frame rate
constexpr size_t kEnergyFrame = kRate / 100;  // 10 ms
constexpr size_t kQuietFrames = 10;           // a cut lies in the quietest 100 ms it can find

// The recogniser over pieces of 16 kHz audio, each one utterance; words carry their time in
// the whole recording.
class Recogniser {
 public:
  ~Recogniser() {
    if (ps_ != nullptr) ps_free(ps_);
    if (config_ != nullptr) cmd_ln_free_r(config_);
  }

  bool load(const std::string& dir, std::string& error) {
    const std::string hmm = dir + "/en-us/en-us", lm = dir + "/en-us/en-us.lm.bin",
                      dict = dir + "/en-us/cmudict-en-us.dict";
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                          dict.c_str(), "-logfn", "/dev/null",
                          // Silence stays in: dropping it would move every later word's time.
                          "-remove_silence", "no", nullptr);
    if (config_ == nullptr) {
      error = "cannot configure the recogniser with the models in " + dir;
      return false;
    }
    ps_ = ps_init(config_);
    if (ps_ == nullptr) {
      error = "cannot load the recogniser's models from " + dir + " (install pocketsphinx-en-us)";
      return false;
    }
    return true;
  }

  void recognise(const int16_t* pcm, size_t count, double start, std::vector<HeardWord>& out) {
    if (count == 0) return;
    ps_start_utt(ps_);
    ps_process_raw(ps_, pcm, count, FALSE, TRUE);
    ps_end_utt(ps_);
    logmath_t* lmath = ps_get_logmath(ps_);
    for (ps_seg_t* seg = ps_seg_iter(ps_); seg != nullptr; seg = ps_seg_next(seg)) {
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      int32 ascr = 0, lscr = 0, lback = 0;
      const int32 prob = ps_seg_prob(seg, &ascr, &lscr, &lback);
      HeardWord w;
      w.text = ps_seg_word(seg);
      w.start = start + sf / kFramesPerSecond;
      w.end = start + (ef + 1) / kFramesPerSecond;
      w.probability = std::clamp(logmath_exp(lmath, prob), 0.0, 1.0);
      out.push_back(std::move(w));
    }
  }

 private:
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* ps_ = nullptr;
};

// Mono audio at the file's rate in, 16 kHz out, block by block.
class Resampler {
 public:
  ~Resampler() {
    if (state_ != nullptr) src_delete(state_);
  }

  bool start(int rate, std::string& error) {
    ratio_ = double(kRate) / rate;
    if (rate == kRate) return true;
    int e = 0;
    state_ = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &e);
    if (state_ == nullptr) {
      error = std::string("cannot resample the audio: ") + src_strerror(e);
      return false;
    }
    return true;
  }

  // Appends the 16 kHz samples of `in` to `out`; `last` flushes what the filter holds.
  bool push(std::vector<float>& in, bool last, std::vector<int16_t>& out, std::string& error) {
    if (state_ == nullptr) {
      append(in.data(), in.size(), out);
      return true;
    }
    std::vector<float> resampled(size_t(std::ceil(double(in.size()) * ratio_)) + 256);
    size_t used = 0;
    for (;;) {
      SRC_DATA d{};
      d.data_in = in.data() + used;
      d.input_frames = long(in.size() - used);
      d.data_out = resampled.data();
      d.output_frames = long(resampled.size());
      d.src_ratio = ratio_;
      d.end_of_input = last ? 1 : 0;
      if (int e = src_process(state_, &d); e != 0) {
        error = std::string("cannot resample the audio: ") + src_strerror(e);
        return false;
      }
      append(resampled.data(), size_t(d.output_frames_gen), out);
      used += size_t(d.input_frames_used);
      if (used >= in.size() && (!last || d.output_frames_gen == 0)) return true;
    }
  }

 private:
  static void append(const float* samples, size_t n, std::vector<int16_t>& out) {
    for (size_t i = 0; i < n; ++i) {
      out.push_back(int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f)));
    }
  }

  SRC_STATE* state_ = nullptr;
  double ratio_ = 1;
};

// Where to end a piece of `pcm`: the middle of its quietest 100 ms between samples `lo` and
// `hi`, so that a cut falls between words where it can.
size_t quietest_cut(const std::vector<int16_t>& pcm, size_t lo, size_t hi) {
  const size_t first = lo / kEnergyFrame, last = std::min(hi, pcm.size()) / kEnergyFrame;
  std::vector<double> energy;
  for (size_t f = first; f < last; ++f) {
    double e = 0;
    for (size_t i = f * kEnergyFrame; i < (f + 1) * kEnergyFrame; ++i) e += double(pcm[i]) * pcm[i];
    energy.push_back(e);
  }
  if (energy.size() < kQuietFrames) return hi;
  double window = 0;
  for (size_t f = 0; f < kQuietFrames; ++f) window += energy[f];
  double best = window;
  size_t best_at = 0;
  for (size_t f = kQuietFrames; f < energy.size(); ++f) {
    window += energy[f] - energy[f - kQuietFrames];
    if (window < best) {
      best = window;
      best_at = f - kQuietFrames + 1;
    }
  }
  return (first + best_at + kQuietFrames / 2) * kEnergyFrame;
}

void transcribe(const char* path, const char* model_dir, const SpeechPass& pass, SpeechRead* out) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr) {
    out->error = std::string("cannot read the audio: ") + sf_strerror(nullptr);
    return;
  }
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(f, sf_close);
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames <= 0) {
    out->error = "the audio file holds no sound";
    return;
  }
  if (info.frames > int64_t{info.samplerate} * 6 * 3600) {
    out->error = "the audio is longer than six hours";
    return;
  }
  const double total = double(info.frames) / info.samplerate;
  Recogniser recogniser;
  Resampler resampler;
  if (!recogniser.load(model_dir, out->error) || !resampler.start(info.samplerate, out->error)) {
    return;
  }

  // The file is read a second at a time; a piece is recognised once its length and the
  // stretch a cut may move into are there.
  const size_t piece = std::max<size_t>(size_t(pass.piece_seconds * kRate), 4 * kRate / 10);
  const size_t slack = piece / 4;
  const size_t block = size_t(info.samplerate);
  std::vector<float> interleaved(block * size_t(info.channels)), mono;
  std::vector<int16_t> pcm;  // 16 kHz samples not recognised yet
  double pcm_start = 0;      // the time of pcm[0]
  int64_t read_frames = 0;
  auto recognise = [&](size_t count) {
    recogniser.recognise(pcm.data(), count, pcm_start, out->words);
    pcm.erase(pcm.begin(), pcm.begin() + std::ptrdiff_t(count));
    pcm_start += double(count) / kRate;
    if (pass.progress != nullptr) pass.progress(std::min(pcm_start, total), total, pass.context);
  };
  for (bool last = false; !last;) {
    const sf_count_t got = sf_readf_float(f, interleaved.data(), sf_count_t(block));
    last = got < sf_count_t(block);
    mono.resize(size_t(std::max<sf_count_t>(got, 0)));
    for (size_t i = 0; i < mono.size(); ++i) {
      float sum = 0;
      for (int c = 0; c < info.channels; ++c)
        sum += interleaved[i * size_t(info.channels) + size_t(c)];
      mono[i] = sum / float(info.channels);
    }
    read_frames += int64_t(mono.size());
    if (!resampler.push(mono, last, pcm, out->error)) return;
    while (pcm.size() >= piece + slack) recognise(quietest_cut(pcm, piece - slack, piece + slack));
  }
  recognise(pcm.size());
  out->duration = double(read_frames) / info.samplerate;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void tessary_speech_transcribe_v2(
    const char* path, const char* model_dir, const SpeechPass* pass, SpeechRead* out) {
  transcribe(path, model_dir, pass != nullptr ? *pass : SpeechPass{}, out);
}
