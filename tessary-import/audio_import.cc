/*
 * Turns a recording into timed ideas in two separate steps. transcribe_audio hands the file to a
 * recogniser loaded at run time and gives back the heard words with their times. audio_import then
 * groups those words into ideas and matching media segments, without touching the file or the
 * module.
 */
#include "tessary-import/audio_import.h"

#include <variant>

#include "tessary-base/module.h"

#ifndef TESSARY_SPEECH_MODULE
#error "TESSARY_SPEECH_MODULE names the speech module's path relative to the executable's folder"
#endif

namespace tessary::import {

namespace {

using LoadedModule = std::variant<speech_module::TranscribeFunction, std::string>;

LoadedModule load_module() {
  auto entry = base::load_module_entry(TESSARY_SPEECH_MODULE, speech_module::kTranscribeSymbol,
                                       "speech recognition", "speech module");
  if (!entry) return entry.error().message();
  // Nothing checks this cast: the exported function must have exactly the type TranscribeFunction.
  return reinterpret_cast<speech_module::TranscribeFunction>(*entry);
}

const LoadedModule& module() {
  // Loaded on first use, once per process. A failure is kept as well, so later calls return the
  // same message without another attempt.
  static const LoadedModule loaded = load_module();
  return loaded;
}

// The word as spoken, or nothing for a filler or silence.
std::optional<std::string> spoken(const std::string& heard) {
  if (heard.empty() || heard[0] == '<' || heard[0] == '[' || heard[0] == '+') return std::nullopt;
  std::string w = heard;
  // "read(2)" becomes "read". A parenthesis in first place is left alone, so the result is never
  // empty.
  if (const size_t paren = w.find('('); paren != std::string::npos && paren > 0) w.resize(paren);
  return w;
}

}  // namespace

std::expected<AudioTranscript, std::string> transcribe_audio(const std::filesystem::path& path,
                                                             const TranscribeProgress& progress,
                                                             double piece_seconds) {
  const LoadedModule& loaded = module();
  if (const std::string* why = std::get_if<std::string>(&loaded)) return std::unexpected(*why);
  speech_module::SpeechPass pass;
  pass.piece_seconds = piece_seconds;
  if (progress) {
    // The context pointer is not const, so const is cast away here and restored in the callback,
    // which only calls the function.
    pass.context = const_cast<TranscribeProgress*>(&progress);
    pass.progress = [](double done, double total, void* context) {
      (*static_cast<const TranscribeProgress*>(context))(done, total);
    };
  }
  speech_module::SpeechRead read;
  std::get<speech_module::TranscribeFunction>(loaded)(path.c_str(), kSpeechModelDir, &pass, &read);
  if (!read.error.empty()) return std::unexpected(read.error);
  return AudioTranscript{read.duration, std::move(read.words)};
}

SubtitleImport audio_import(const AudioTranscript& transcript, const MediaAddress& address,
                            const AudioOptions& options) {
  SubtitleImport out;
  out.media = recording_media(address, options.title);
  core::MediaRecord& media = out.media;
  media.native_language = "en";
  if (transcript.duration > 0) media.duration_s = transcript.duration;

  store::IdeaWrite idea;
  size_t words = 0;
  double probability_sum = 0, last_end = 0;
  auto flush = [&] {
    // Without words there is nothing to emit, and the mean below would divide by zero.
    if (words > 0) {
      idea.quote = idea.statement;
      idea.source = kMachineTranscript;
      idea.confidence = probability_sum / double(words);
      idea.speaker = options.speaker;
      media.segments.push_back(
          core::Segment{idea.statement, idea.t_start, idea.t_end, options.speaker});
      // Moved last, because the segment above still copies from idea; the reset below then gives
      // the next idea a fresh start.
      out.ideas.push_back(std::move(idea));
    }
    idea = store::IdeaWrite{};
    words = 0;
    probability_sum = 0;
  };
  for (const speech_module::HeardWord& heard : transcript.words) {
    std::optional<std::string> word = spoken(heard.text);
    if (!word) continue;
    // Skipped fillers leave last_end alone, so a silence counts in full: a word ending at 2.0 and
    // the next starting at 2.5 are cut apart.
    if (words > 0 && (heard.start - last_end >= kPauseSeconds || words >= kMaxWordsPerIdea)) {
      flush();
    }
    if (words == 0) {
      idea.t_start = heard.start;
    } else {
      idea.statement += ' ';
    }
    idea.statement += *word;
    idea.t_end = heard.end;
    last_end = heard.end;
    probability_sum += heard.probability;
    ++words;
  }
  // The loop flushes only when a further word arrives, so the last idea is still open here.
  flush();
  return out;
}

}  // namespace tessary::import
