#pragma once
// A Snowball stemmer (libstemmer) for one language: the stem that a word's forms share
// ("measured", "measurements" -> "measur"), so that a search finds the other forms of a word.
// Not thread-safe: one per thread or query.

#include <memory>
#include <string>
#include <string_view>

struct sb_stemmer;

namespace tessary::search {

class Stemmer {
 public:
  // `language` as libstemmer names it: "english", "en", "de", ...; valid() is false for a
  // language without a stemmer.
  explicit Stemmer(const std::string& language);
  bool valid() const { return stemmer_ != nullptr; }
  // The stem of a lower-cased word; the word itself without a stemmer.
  std::string stem(std::string_view word) const;

 private:
  struct Free {
    void operator()(sb_stemmer* s) const;
  };
  std::unique_ptr<sb_stemmer, Free> stemmer_;
};

}  // namespace tessary::search
