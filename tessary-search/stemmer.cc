/*
 * Wraps libstemmer: the constructor looks the language up, and stem() hands the word back
 * unchanged when no stemmer was found for it.
 */
#include "tessary-search/stemmer.h"

#include <libstemmer.h>

namespace tessary::search {

void Stemmer::Free::operator()(sb_stemmer* s) const {
  sb_stemmer_delete(s);
}

Stemmer::Stemmer(const std::string& language)
    : stemmer_(sb_stemmer_new(language.c_str(), nullptr)) {}

std::string Stemmer::stem(std::string_view word) const {
  if (!stemmer_) return std::string(word);
  const sb_symbol* out =
      sb_stemmer_stem(stemmer_.get(), reinterpret_cast<const sb_symbol*>(word.data()),
                      static_cast<int>(word.size()));
  if (out == nullptr) return std::string(word);  // out of memory
  // The stem lies in the stemmer's own buffer, which the next call overwrites, so it is copied out
  // here.
  return std::string(reinterpret_cast<const char*>(out),
                     static_cast<size_t>(sb_stemmer_length(stemmer_.get())));
}

}  // namespace tessary::search
