#include "tessary-query/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>

#include "tessary-base/utf8.h"
#include "tessary-core/unicode.h"

namespace tessary::query {

class TermListWriter;

namespace {

// Character classes of the tokenizer, by scalar value.
enum : uint8_t {
  kWord = 1,           // part of a word: alphanumeric, U+0300-U+036F, or a combining-set mark
  kSpaceFree = 2,      // a script written without spaces between words
  kDependent = 4,      // a space-free mark that attaches to the preceding unit
  kCombining = 8,      // a mark or sign that belongs inside the word it follows
  kContextLower = 16,  // lower-casing needs more than a one-to-one table (context or expansion)
};

struct Range {
  char32_t first, last;
};

constexpr Range kCombiningRanges[] = {
    {0x0591, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x0900, 0x0DFF}, {0x0E30, 0x0E4E}, {0x0EB0, 0x0ECE}, {0x0F71, 0x0FBC},
    {0x102B, 0x103E}, {0x135D, 0x135F}, {0x17B4, 0x17D3},
};
constexpr Range kSpaceFreeRanges[] = {
    {0x0E00, 0x0EFF}, {0x0F00, 0x0FFF}, {0x1000, 0x109F}, {0x1780, 0x17FF},   {0x3040, 0x30FF},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x2CEAF},
};
constexpr Range kDependentRanges[] = {
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},  // Thai
    {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD},  // Lao
    {0x0F71, 0x0FBC},                                      // Tibetan
    {0x102B, 0x103E},                                      // Myanmar
    {0x17B4, 0x17D3},                                      // Khmer
};

template <size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) {
  for (const Range& r : ranges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

uint8_t compute_class(char32_t c) {
  uint8_t f = 0;
  const bool combining = in_ranges(kCombiningRanges, c);
  if (core::is_alphabetic(c) || core::is_number(c) || (c >= 0x0300 && c <= 0x036F) || combining)
    f |= kWord;
  if (in_ranges(kSpaceFreeRanges, c)) f |= kSpaceFree;
  if (in_ranges(kDependentRanges, c)) f |= kDependent;
  if (combining) f |= kCombining;
  return f;
}

// Lower-casing and classes of the Basic Multilingual Plane, built once from ICU. A character
// whose full lower-case mapping is not one BMP character, or depends on context (capital
// sigma), is marked kContextLower: texts holding one are lower-cased whole by ICU instead.
struct Tables {
  std::array<uint8_t, 0x10000> cls;
  std::array<char16_t, 0x10000> lower;

  Tables() {
    for (char32_t c = 0; c < 0x10000; ++c) {
      cls[c] = compute_class(c);
      lower[c] = static_cast<char16_t>(c);
      const auto uc = static_cast<UChar32>(c);
      if (c == 0x03A3) {
        cls[c] |= kContextLower;
      } else if (u_hasBinaryProperty(uc, UCHAR_CHANGES_WHEN_LOWERCASED)) {
        UChar src[2] = {static_cast<UChar>(c), 0};
        UChar dst[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = u_strToLower(dst, 8, src, 1, "", &status);
        if (U_SUCCESS(status) && n == 1 && !U16_IS_SURROGATE(dst[0]))
          lower[c] = dst[0];
        else
          cls[c] |= kContextLower;
      }
    }
  }
};

const Tables& tables() {
  static const auto* t = new Tables();
  return *t;
}

uint8_t class_of(const Tables& t, char32_t c) {
  return c < 0x10000 ? t.cls[c] : compute_class(c);
}

// By byte: the lower-cased byte of an ASCII letter or digit, 0 for an ASCII separator, and
// kMultibyte for every byte of a longer sequence.
constexpr uint8_t kMultibyte = 0x80;
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> a{};
  for (int c = '0'; c <= '9'; ++c) a[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) a[c] = static_cast<uint8_t>(c);
  for (int c = 'A'; c <= 'Z'; ++c) a[c] = static_cast<uint8_t>(c - 'A' + 'a');
  for (int c = 0x80; c < 0x100; ++c) a[c] = kMultibyte;
  return a;
}();

// Tells a sink that keeps them where a run of `n` space-free units begins; others ignore it.
template <typename Sink>
void note_run(Sink&, size_t) {}
void note_run(TermListWriter& writer, size_t n);

// Cuts one word that holds at least one space-free character. Units are contiguous in the
// word, so every term is a substring of it: `starts` records where each pending unit begins.
template <typename Sink>
void emit_units(std::string_view word, const std::vector<uint32_t>& starts, size_t end,
                Sink& sink) {
  const size_t n = starts.size();
  auto bound = [&](size_t i) { return i < n ? starts[i] : end; };
  note_run(sink, n);
  if (n == 1) {
    sink(word.substr(starts[0], end - starts[0]));
    return;
  }
  for (size_t i = 0; i + 1 < n; ++i) sink(word.substr(starts[i], bound(i + 2) - starts[i]));
  if (n <= 4)
    for (size_t i = 0; i < n; ++i) sink(word.substr(starts[i], bound(i + 1) - starts[i]));
}

template <typename Sink>
void cut_word(const Tables& t, std::string_view word, std::vector<uint32_t>& units, Sink& sink) {
  constexpr size_t kNone = std::string_view::npos;
  size_t spaced = kNone;  // start of the spaced run, when one is open
  units.clear();
  for (size_t i = 0; i < word.size();) {
    const size_t at = i;
    const uint8_t f = class_of(t, tessary::base::utf8::next_or_replacement(word, i));
    if (f & kSpaceFree) {
      if (spaced != kNone) {
        sink(word.substr(spaced, at - spaced));
        spaced = kNone;
      }
      // A dependent mark extends the last unit (which ends here); anything else starts one.
      if (!(f & kDependent) || units.empty()) units.push_back(static_cast<uint32_t>(at));
    } else if (!units.empty()) {
      if (f & kCombining) continue;  // stays in the last unit
      emit_units(word, units, at, sink);
      units.clear();
      spaced = at;
    } else if (spaced == kNone) {
      spaced = at;
    }
  }
  if (!units.empty()) emit_units(word, units, word.size(), sink);
  if (spaced != kNone) sink(word.substr(spaced));
}

}  // namespace

// Appends terms to a TermList.
class TermListWriter {
 public:
  explicit TermListWriter(TermList& list, std::vector<SpaceFreeRun>* runs = nullptr)
      : list_(list), runs_(runs) {}
  void note_run(size_t units) {
    if (runs_)
      runs_->push_back({static_cast<uint32_t>(list_.size()), static_cast<uint32_t>(units)});
  }
  void operator()(std::string_view term) {
    list_.bytes_.append(term);
    list_.ends_.push_back(static_cast<uint32_t>(list_.bytes_.size()));
  }

  // Walks `text`; returns false, leaving `list` partly filled, when a character needs
  // context to lower-case and the text was not lower-cased beforehand.
  template <bool kLowered>
  bool cut(std::string_view text) {
    // The tables take a few milliseconds to build, so a text of ASCII alone never asks.
    const Tables* tp = nullptr;
    auto t = [&]() -> const Tables& {
      if (tp == nullptr) tp = &tables();
      return *tp;
    };
    std::string& bytes = list_.bytes_;
    bytes.reserve(bytes.size() + text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t word_start = bytes.size();
    bool space_free = false;
    // Ends the word being collected; called only when it is not empty.
    auto end_word = [&] {
      if (!space_free) {
        list_.ends_.push_back(static_cast<uint32_t>(bytes.size()));
      } else {
        list_.word_.assign(bytes, word_start);
        bytes.resize(word_start);
        cut_word(t(), list_.word_, list_.units_, *this);
        space_free = false;
      }
      word_start = bytes.size();
    };
    size_t i = 0;
    while (i < n) {
      const uint8_t v = kByteClass[s[i]];
      if (v == 0) {  // an ASCII separator
        if (bytes.size() != word_start) end_word();
        ++i;
        continue;
      }
      if (v != kMultibyte) {
        // A run of ASCII letters and digits: copied whole, then lower-cased in place.
        size_t j = i + 1;
        bool upper = v != s[i];
        for (; j < n; ++j) {
          const uint8_t w = kByteClass[s[j]];
          if (w == 0 || w == kMultibyte) break;
          upper |= w != s[j];
        }
        const size_t old = bytes.size();
        bytes.append(text.data() + i, j - i);
        if (upper)
          for (size_t k = old; k < bytes.size(); ++k)
            bytes[k] = static_cast<char>(kByteClass[static_cast<uint8_t>(bytes[k])]);
        i = j;
        continue;
      }
      const size_t at = i;
      const char32_t c = tessary::base::utf8::next_or_replacement(text, i);
      char32_t lc = c;
      uint8_t f;
      if (c < 0x10000) {
        f = t().cls[c];
        if constexpr (!kLowered) {
          if (f & kContextLower) return false;
          lc = t().lower[c];
          if (lc != c) f = t().cls[lc];
        }
      } else {
        if constexpr (!kLowered) {
          if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED))
            return false;
        }
        f = compute_class(c);
      }
      if (f & kWord) {
        // A character that lower-cases to itself is copied as it stands (it decoded well,
        // or it would be U+FFFD, which is no word character).
        if (lc == c)
          bytes.append(text.data() + at, i - at);
        else
          core::append_utf8(bytes, lc);
        space_free |= (f & kSpaceFree) != 0;
      } else if (bytes.size() != word_start) {
        end_word();
      }
    }
    if (bytes.size() != word_start) end_word();
    return true;
  }

 private:
  TermList& list_;
  std::vector<SpaceFreeRun>* runs_;
};

namespace {
void note_run(TermListWriter& writer, size_t n) {
  writer.note_run(n);
}
}  // namespace

std::vector<std::string> TermList::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

void tokenize_into(std::string_view text, TermList& out) {
  out.clear();
  TermListWriter writer(out);
  if (writer.cut<false>(text)) return;
  // Capital sigma (final or not) and characters that lower-case to several: let ICU lower
  // the whole text, then cut it as it stands.
  out.clear();
  writer.cut<true>(core::to_lower(text));
}

void tokenize_with_runs(std::string_view text, TermList& out, std::vector<SpaceFreeRun>& runs) {
  out.clear();
  runs.clear();
  TermListWriter writer(out, &runs);
  if (writer.cut<false>(text)) return;
  out.clear();
  runs.clear();
  writer.cut<true>(core::to_lower(text));
}

std::vector<std::string> tokenize_multilingual(std::string_view text) {
  TermList list;
  tokenize_into(text, list);
  return list.to_strings();
}

void flush_word(std::string& word, std::vector<std::string>& out) {
  auto sink = [&](std::string_view term) { out.emplace_back(term); };
  std::vector<uint32_t> units;
  if (!word.empty()) cut_word(tables(), word, units, sink);
  word.clear();
}

void emit_space_free_units(std::span<const std::string> units, std::vector<std::string>& out) {
  const size_t n = units.size();
  if (n == 0) return;
  if (n == 1) {
    out.push_back(units[0]);
    return;
  }
  for (size_t i = 0; i + 1 < n; ++i) out.push_back(units[i] + units[i + 1]);
  if (n <= 4)
    for (const std::string& u : units) out.push_back(u);
}

}  // namespace tessary::query
