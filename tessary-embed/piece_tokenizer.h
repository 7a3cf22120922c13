#pragma once
// Cuts text into the model's word pieces, exactly as the encoder's own JavaScript tokenizer
// does, so that our vectors match the package's: the text is put in Unicode form NFKC, each
// space (U+0020) becomes "▁" and one "▁" goes in front; then the most likely segmentation
// over the vocabulary's pieces and their log-probabilities is chosen (pieces from id 6 on;
// ids 0-5 are reserved). A character no piece starts with becomes the unknown piece, id 0,
// and a run of unknown pieces is one id 0.
//
// Faithful to the reference in its quirks too: a piece's missing score counts as 0, a later
// duplicate of a piece replaces the earlier one, and a position's best score of exactly 0
// counts as "not reached yet". Immutable after parse(); thread-safe for concurrent encode().

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tessary-base/error.h"

namespace tessary::embed {

class PieceTokenizer {
 public:
  // Reads vocab.json: a JSON array of [piece, score] pairs, the index being the id.
  static base::Result<PieceTokenizer> parse(std::string_view vocab_json);

  // The piece ids of `utf8` (invalid UTF-8 reads as U+FFFD). Empty text gives no ids.
  std::vector<int32_t> encode(std::string_view utf8) const;

  size_t vocabulary_size() const { return piece_lengths_.size(); }

  // The tokenizer's tables as bytes (little-endian; the layout is this class's own) and a
  // tokenizer made from them again, for the weight image: faster than parsing vocab.json.
  // from_tables() checks every index and refuses bytes that do not hold whole tables.
  std::vector<uint8_t> tables() const;
  static base::Result<PieceTokenizer> from_tables(std::span<const uint8_t> bytes);

 private:
  struct TrieNode {
    bool end = false;
    int32_t id = 0;
    double score = 0;
  };
  uint32_t child(uint32_t node, char32_t c) const;

  std::vector<TrieNode> nodes_;                   // node 0 is the root
  std::unordered_map<uint64_t, uint32_t> edges_;  // (node << 21 | character) -> child
  std::vector<uint32_t> piece_lengths_;           // per id, in UTF-16 code units
};

// The text the lattice is built over: NFKC, spaces as "▁", one "▁" in front (nothing for
// empty text). Exposed for tests.
std::u32string tokenizer_input(std::string_view utf8);

}  // namespace tessary::embed
