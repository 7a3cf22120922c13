#pragma once
// Cuts any text, in any script, into the search terms that the BM25 scorer counts. The same
// cut is applied to indexed texts and to queries, so query terms match document terms exactly.
// The text is lower-cased as a whole (full mapping, final sigma in context); words of spaced
// scripts become single terms; runs of space-free scripts (Thai, Lao, Tibetan, Myanmar, Khmer,
// kana, CJK ideographs) become overlapping two-unit terms, plus the units themselves when the
// run has at most four. No stop words, stemming or normalisation beyond lower-casing.
// All functions are pure and thread-safe; none fails (invalid UTF-8 reads as U+FFFD, which
// separates words).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::query {

// The terms of `text`, in order; repeated words give repeated terms.
std::vector<std::string> tokenize_multilingual(std::string_view text);

// Turns one buffered word (lower-cased UTF-8, word characters only) into terms appended to
// `out`, then empties `word`. An empty word adds nothing.
void flush_word(std::string& word, std::vector<std::string>& out);

// Appends the terms of one run of space-free units: for n >= 2 the n - 1 bigrams in order,
// then, only when n <= 4, the units themselves; a single unit is its own term. An empty run
// adds nothing.
void emit_space_free_units(std::span<const std::string> units, std::vector<std::string>& out);

// The terms of one text in a single byte buffer, so that cutting many texts reuses the same
// storage. Views returned by operator[] stay valid until the list is next filled or cleared.
class TermList {
 public:
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  void clear() {
    bytes_.clear();
    ends_.clear();
  }
  std::vector<std::string> to_strings() const;

 private:
  friend void tokenize_into(std::string_view text, TermList& out);
  friend class TermListWriter;

  std::string bytes_;            // the terms, back to back
  std::vector<uint32_t> ends_;   // end offset of each term in bytes_
  std::string word_;             // scratch: the word being cut into space-free units
  std::vector<uint32_t> units_;  // scratch: unit start offsets within word_
};

// Replaces the content of `out` with the terms of `text`; same terms as tokenize_multilingual.
// Texts are limited to 4 GiB of terms.
void tokenize_into(std::string_view text, TermList& out);

// A run of space-free units among a text's terms: the index of its first term and how many
// units it has (its terms are as emit_space_free_units() gives them).
struct SpaceFreeRun {
  uint32_t first_term = 0;
  uint32_t units = 0;
  bool operator==(const SpaceFreeRun&) const = default;
};
// tokenize_into(), also telling where each run of space-free units stands among the terms,
// in order (what a phrase needs to know to find its terms side by side).
void tokenize_with_runs(std::string_view text, TermList& out, std::vector<SpaceFreeRun>& runs);

}  // namespace tessary::query
