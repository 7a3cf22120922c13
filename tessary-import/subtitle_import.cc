/*
 * Turns a caption file and the address of its recording into a media record and a list of timed
 * ideas. The address is first reduced to a platform, an id and a kind. Cues are then sorted and
 * stripped of rolling repeats and sound descriptions, and what is left becomes the record's
 * segments. Ideas come from the same cues: one per cue when the captions carry little punctuation,
 * otherwise one per sentence, joined across cues. The sentence finder works on code points, so
 * text is decoded before it and encoded again after the cut.
 */
#include "tessary-import/subtitle_import.h"

#include <algorithm>
#include <cctype>

#include "tessary-core/ascii_text.h"
#include "tessary-core/content_key.h"
#include "tessary-core/hosts.h"
#include "tessary-core/unicode.h"

namespace tessary::import {
namespace {

// The lambda takes unsigned char because isalnum is undefined for negative values, which bytes of
// non-ASCII text can be.
bool is_video_id(std::string_view id) {
  return id.size() == 11 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '_';
         });
}

// The video id of a watch, short or embed address of the video service.
std::optional<std::string> video_service_id(std::string_view host, std::string_view rest) {
  const std::string domain(core::hosts::kVideoDomain);
  // The dot before the domain matters: without it, a host whose name merely ends in the same
  // letters would match.
  const bool watch_host = host == domain || host.ends_with("." + domain);
  const bool short_host = host == core::hosts::kVideoShortHost;
  if (!watch_host && !short_host) return std::nullopt;
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  std::string_view query = rest.find('?') == std::string_view::npos
                               ? std::string_view()
                               : rest.substr(rest.find('?') + 1);
  query = query.substr(0, query.find('#'));
  auto first_segment_after = [&](std::string_view prefix) -> std::string_view {
    if (!path.starts_with(prefix)) return {};
    std::string_view id = path.substr(prefix.size());
    return id.substr(0, id.find('/'));
  };
  std::string_view id;
  if (short_host) {
    id = first_segment_after("/");
  } else if (path == "/watch") {
    // The last pass sets pos to query.size() + 1, which ends the loop. With "t=5&v=ID" the pairs
    // are "t=5" and "v=ID"; if "v=" occurs twice, the last one counts.
    for (size_t pos = 0; pos <= query.size();) {
      size_t amp = query.find('&', pos);
      if (amp == std::string_view::npos) amp = query.size();
      std::string_view pair = query.substr(pos, amp - pos);
      if (pair.starts_with("v=")) id = pair.substr(2);
      pos = amp + 1;
    }
  } else {
    for (std::string_view prefix : {"/embed/", "/shorts/", "/live/", "/v/"}) {
      if (path.starts_with(prefix)) id = first_segment_after(prefix);
    }
  }
  // An address without an id leaves `id` empty, which fails the length test; the caller then
  // treats it as an ordinary address.
  if (!is_video_id(id)) return std::nullopt;
  return std::string(id);
}

// An address that is not a media file stays Av, since its name does not tell sound from picture.
// The query is cut off before the endings are compared, so "talk.mp3?x=1" still ends in ".mp3".
core::MediaKind kind_of_file(std::string_view url) {
  if (!core::is_media_file(url)) return core::MediaKind::Av;
  const std::string path = core::ascii_lower(url.substr(0, url.find_first_of("?#")));
  for (std::string_view ext : {".mp3", ".m4a", ".aac", ".ogg", ".oga", ".wav", ".opus", ".flac"}) {
    if (path.ends_with(ext)) return core::MediaKind::Audio;
  }
  return core::MediaKind::Video;
}

// Characters that may close a sentence after its final mark.
bool is_closer(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'\u201d' || c == U'\u2019' ||
         c == U'\u00bb' || c == U'\u300d' || c == U'\u300f';
}

bool is_abbreviation(std::u32string_view word) {
  std::string w = core::ascii_lower(core::encode_utf8(word));
  // Counted in code points, so an accented initial of two UTF-8 bytes is still one character.
  if (core::decode_utf8(w).size() == 1) return true;  // an initial: "J. S. Bach"
  // Entries lack their final dot because the caller passes the word up to, but not including, the
  // mark: "e.g." arrives as "e.g".
  static constexpr std::string_view kAbbreviations[] = {"mr", "mrs", "ms",  "dr",  "prof",
                                                        "st", "vs",  "e.g", "i.e", "fig",
                                                        "no", "jr",  "sr",  "cf",  "approx"};
  return std::find(std::begin(kAbbreviations), std::end(kAbbreviations), w) !=
         std::end(kAbbreviations);
}

// Offsets (in code points) just past the end of each sentence in `text`, the last one at
// most text.size(); text after the last end has no end of its own.
std::vector<size_t> sentence_ends(std::u32string_view text) {
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // Full-width marks end a sentence even with no space after them, as Chinese and Japanese text
    // is written.
    const bool wide = c == U'\u3002' || c == U'\uff01' || c == U'\uff1f';
    if (!(wide || c == U'.' || c == U'!' || c == U'?' || c == U'\u2026')) continue;
    size_t end = i + 1;
    // A run such as "?!" or "..." is one end, not several, and closing quotes or brackets after it
    // belong to the sentence.
    while (end < text.size() && (text[end] == U'.' || text[end] == U'!' || text[end] == U'?')) {
      ++end;
    }
    while (end < text.size() && is_closer(text[end])) ++end;
    // Other marks need a space or the end of the text after them, which keeps "3.5" and dotted
    // names whole.
    if (!wide && end < text.size() && text[end] != U' ') continue;
    // Only a lone full stop can belong to an abbreviation. In "Dr. Smith" the walk back to the
    // space finds "Dr", so there is no end here.
    if (c == U'.' && end == i + 1) {
      size_t word = i;
      while (word > 0 && text[word - 1] != U' ') --word;
      if (is_abbreviation(text.substr(word, i - word))) continue;
    }
    ends.push_back(end);
    // The loop's own increment then resumes exactly at `end`, past the marks already taken in.
    i = end - 1;
  }
  return ends;
}

// A sound description alone: "[Music]", "(applause)", "♪ ♪".
bool is_sound_description(std::string_view text) {
  // Must come first, as front() and back() are undefined on an empty view.
  if (text.empty()) return true;
  const char open = text.front();
  const char close = text.back();
  if ((open == '[' && close == ']') || (open == '(' && close == ')')) {
    // The closing bracket may occur only at the very end, so "[Music] hello [Laughs]" is kept as
    // speech.
    return text.find(close) == text.size() - 1;
  }
  std::u32string chars = core::decode_utf8(text);
  return std::all_of(chars.begin(), chars.end(),
                     [](char32_t c) { return c == U' ' || c == U'\u266a' || c == U'\u266b'; });
}

// Holds either what is left of one cue or a sentence being put together from several; times are in
// seconds.
struct Spoken {
  double start = 0.0;
  double end = 0.0;
  std::string text;
  std::optional<std::string> speaker;
};

// How far apart two cues may be and still be one rolling display.
constexpr double kAdjacentGap = 0.5;  // seconds
// A cue shown for less than this is a transition frame, not something said.
constexpr double kTransitionFrame = 0.1;

// How many of `next`'s first lines it only repeats from `prev`, the cue just before it, when
// the two are one display of rolling captions: adjacent in time, the same speaker, and
// either `next` shows `prev` again whole while adding no time of its own (a cue written
// twice, or a transition frame), or its first lines are `prev`'s last ones moved up, or
// all of `prev` with new lines below (the display growing). Otherwise 0: a line said again
// is kept.
size_t repeated_lines(const Cue& prev, const std::optional<std::string>& prev_speaker,
                      const Cue& next, const std::optional<std::string>& next_speaker) {
  if (prev.lines.empty() || next.lines.empty() || prev_speaker != next_speaker) return 0;
  if (next.start > prev.end + kAdjacentGap) return 0;
  if (next.lines == prev.lines) {
    // After a cue at 1.0 to 3.0, the same lines at 3.0 to 3.05 are dropped whole, while at 3.0 to
    // 5.0 they are kept as said again.
    const bool no_time_of_its_own =
        next.start == prev.start || next.end - next.start < kTransitionFrame;
    return no_time_of_its_own ? next.lines.size() : 0;
  }
  auto same = [](auto a, auto b, size_t n) { return std::equal(a, a + n, b); };
  // The longest overlap is tried first. After {A, B}, the cue {B, C} fails at k = 2 and matches at
  // k = 1, so only C is new.
  for (size_t k = std::min(prev.lines.size(), next.lines.size()); k > 0; --k) {
    const auto prev_tail = prev.lines.end() - static_cast<std::ptrdiff_t>(k);
    if (!same(prev_tail, next.lines.begin(), k)) continue;
    const bool grew = k == prev.lines.size() && k < next.lines.size();
    // If the first k lines of `prev` match as well, nothing visibly moved: after {A, A}, the cue
    // {A, C} repeats nothing.
    const bool moved_up = !same(prev.lines.begin(), next.lines.begin(), k);
    if (grew || moved_up) return k;
  }
  return 0;
}

// Cues in time order, with the lines of rolling captions that only repeat the cue before
// them and sound descriptions dropped.
std::vector<Spoken> spoken_cues(const Captions& captions, const SubtitleOptions& options) {
  // Pointers are sorted so the caller's captions stay untouched; the stable sort keeps file order
  // among cues with equal starts.
  std::vector<const Cue*> cues;
  for (const Cue& cue : captions.cues) cues.push_back(&cue);
  std::stable_sort(cues.begin(), cues.end(),
                   [](const Cue* a, const Cue* b) { return a->start < b->start; });
  auto speaker_of = [&](const Cue* cue) { return cue->speaker ? cue->speaker : options.speaker; };
  std::vector<Spoken> spoken;
  const Cue* previous = nullptr;
  for (const Cue* cue : cues) {
    const size_t repeated =
        previous ? repeated_lines(*previous, speaker_of(previous), *cue, speaker_of(cue)) : 0;
    // Set to the full cue even when nothing of it is kept, because the next one repeats what was
    // on display, not what was left after trimming. Cues {A}, {A, B}, {B, C} thus give A, B and C
    // once each.
    previous = cue;
    std::string text;
    for (size_t i = repeated; i < cue->lines.size(); ++i) {
      const std::string& line = cue->lines[i];
      if (is_sound_description(line)) continue;
      if (!text.empty()) text += ' ';
      text += line;
    }
    if (text.empty()) continue;
    spoken.push_back(Spoken{cue->start, cue->end, std::move(text), speaker_of(cue)});
  }
  return spoken;
}

store::IdeaWrite idea_of(const Spoken& s) {
  store::IdeaWrite w;
  w.statement = s.text;
  w.quote = s.text;
  w.speaker = s.speaker;
  w.t_start = s.start;
  w.t_end = s.end;
  w.channel = "speech";
  w.source = "human_caption";
  return w;
}

}  // namespace

// Gives nothing when the scheme is missing or has odd characters, when the address holds a space
// or control character, or when the host is empty outside "file". Bytes above 0x7F are accepted.
std::optional<MediaAddress> media_address(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  const std::string scheme = core::ascii_lower(url.substr(0, scheme_end));
  if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  std::string_view after = url.substr(scheme_end + 3);
  const size_t host_end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, host_end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string host = core::ascii_lower(authority.substr(0, authority.find(':')));
  const std::string_view rest = host_end == std::string_view::npos ? "" : after.substr(host_end);
  if (host.starts_with("www.")) host.erase(0, 4);
  if (host.empty() && scheme != "file") return std::nullopt;

  MediaAddress address;
  if (auto video = video_service_id(host, rest)) {
    address.platform = "youtube";
    // Built from the video id alone, so watch, short and embed addresses of one video share one
    // record id.
    address.id = "youtube:" + *video;
    // The plain watch address: a start time or playlist in the given one would otherwise
    // stay in every citation beside the idea's own time.
    address.url = "https://" + std::string(core::hosts::kVideoWatchHost) + "/watch?v=" + *video;
    address.kind = core::MediaKind::Video;
    return address;
  }
  address.url = std::string(url);
  address.platform = scheme == "file" ? "file" : host;
  // The key covers the whole address as given, so two spellings of one address get different ids.
  address.id = address.platform + ":" + core::id({url});
  address.kind = kind_of_file(url);
  if (address.kind == core::MediaKind::Av && host == core::hosts::kParliamentHost) {
    address.kind = core::MediaKind::Video;
  }
  return address;
}

// Text after the last sentence end becomes a final piece of its own, and blank pieces are skipped,
// so only surrounding white space is lost.
std::vector<std::string> split_sentences(std::string_view text) {
  const std::u32string chars = core::decode_utf8(text);
  std::vector<std::string> sentences;
  size_t pos = 0;
  auto take = [&](size_t end) {
    std::string piece(core::trim_white_space(
        core::encode_utf8(std::u32string_view(chars).substr(pos, end - pos))));
    if (!piece.empty()) sentences.push_back(std::move(piece));
    pos = end;
  };
  for (size_t end : sentence_ends(chars)) take(end);
  take(chars.size());
  return sentences;
}

core::MediaRecord recording_media(const MediaAddress& address,
                                  const std::optional<std::string>& title) {
  core::MediaRecord media;
  media.id = address.id;
  media.platform = address.platform;
  media.url = address.url;
  media.kind = address.kind;
  media.title = title;
  return media;
}

SubtitleImport subtitle_import(const Captions& captions, const MediaAddress& address,
                               const SubtitleOptions& options) {
  SubtitleImport out;
  out.media = recording_media(address, options.title);
  core::MediaRecord& media = out.media;
  media.native_language = captions.language;

  const std::vector<Spoken> cues = spoken_cues(captions, options);
  double duration = 0.0;
  // The largest end is taken, not the last cue's, because cues are ordered by start and an earlier
  // one may run longer.
  for (const Spoken& cue : cues) {
    duration = std::max(duration, cue.end);
    media.segments.push_back(core::Segment{cue.text, cue.start, cue.end, cue.speaker});
  }
  if (!cues.empty()) media.duration_s = duration;

  const size_t punctuated = std::count_if(cues.begin(), cues.end(), [](const Spoken& s) {
    return !sentence_ends(core::decode_utf8(s.text)).empty();
  });
  // Below one cue in five with a sentence end, joining would run many cues together. Of 100 cues,
  // 19 give one idea per cue, since 95 < 100, and 20 give sentences.
  if (punctuated * 5 < cues.size()) {
    for (const Spoken& cue : cues) out.ideas.push_back(idea_of(cue));
    return out;
  }

  Spoken sentence;
  auto flush = [&] {
    sentence.text = std::string(core::trim_white_space(sentence.text));
    if (!sentence.text.empty()) out.ideas.push_back(idea_of(sentence));
    sentence = Spoken{};
  };
  // Start and speaker come from the first piece and the end from the latest, so times are as fine
  // as the cues. "Hello. How" at 0 to 2 and "are you?" at 2 to 4 give "Hello." at 0 to 2 and "How
  // are you?" at 0 to 4.
  auto append = [&](const Spoken& cue, std::string_view piece) {
    piece = core::trim_white_space(piece);
    if (piece.empty()) return;
    if (sentence.text.empty()) {
      sentence.start = cue.start;
      sentence.speaker = cue.speaker;
    } else {
      sentence.text += ' ';
    }
    sentence.text += piece;
    sentence.end = cue.end;
  };
  for (const Spoken& cue : cues) {
    // Checked before a cue is added, so a sentence can pass the limit by what one more cue brings.
    // The size is in UTF-8 bytes.
    if (!sentence.text.empty() &&
        (sentence.speaker != cue.speaker || sentence.text.size() > kMaxSentenceChars)) {
      flush();
    }
    const std::u32string chars = core::decode_utf8(cue.text);
    size_t pos = 0;
    for (size_t end : sentence_ends(chars)) {
      append(cue, core::encode_utf8(std::u32string_view(chars).substr(pos, end - pos)));
      flush();
      pos = end;
    }
    // A tail with no end stays open for the next cue to continue.
    append(cue, core::encode_utf8(std::u32string_view(chars).substr(pos)));
  }
  // Writes out a last sentence that never got its final mark; does nothing when none is open.
  flush();
  return out;
}

}  // namespace tessary::import
