// Parses arbitrary bytes as a WebVTT and as a SubRip file, and turns what parses into the
// ideas of a talk: times must come out finite and ordered, and every idea must have text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tessary-import/captions.h"
#include "tessary-import/subtitle_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::store;
  using namespace tessary::import;
  const std::string_view text = tessary::fuzz::as_text(data, size);
  static const MediaAddress address = *media_address("https://example.org/talk.mp4");
  for (CaptionFormat format : {CaptionFormat::WebVtt, CaptionFormat::SubRip}) {
    auto captions = parse_captions(text, format);
    if (!captions) {
      if (captions.error().line == 0) std::abort();
      continue;
    }
    for (const Cue& cue : captions->cues) {
      if (!std::isfinite(cue.start) || cue.end < cue.start) std::abort();
    }
    const SubtitleImport import = subtitle_import(
        *captions, address,
        SubtitleOptions{"https://example.org/talk.mp4", std::nullopt, std::nullopt});
    for (const IdeaWrite& idea : import.ideas) {
      if (idea.statement.empty() || idea.t_end < idea.t_start) std::abort();
    }
  }
  (void)split_sentences(text);
  return 0;
}
