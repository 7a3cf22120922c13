/*
 * Turns text into piece ids with a trie of the vocabulary and a best-path search. parse() builds
 * the trie from JSON, while tables() and from_tables() carry the same trie through bytes. encode()
 * normalises the text, collects the pieces that match at each position, keeps the best-scoring
 * piece for each end position and walks back from the last one. Positions count whole characters,
 * but stored piece lengths count UTF-16 units.
 */
#include "tessary-embed/piece_tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tessary::embed {

namespace {

constexpr int32_t kReservedPieces = 6;
constexpr char32_t kSeparator = U'\u2581';

// Steps by code point, so a surrogate pair becomes one symbol.
std::u32string to_u32(const icu::UnicodeString& s) {
  std::u32string out;
  out.reserve(static_cast<size_t>(s.length()));
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    out.push_back(static_cast<char32_t>(s.char32At(i)));
  }
  return out;
}

// U+1F600, for example, is one character here but counts 2.
uint32_t utf16_length(const std::u32string& s) {
  uint32_t n = 0;
  for (char32_t c : s) n += c > 0xFFFF ? 2 : 1;
  return n;
}

}  // namespace

std::u32string tokenizer_input(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  // If ICU cannot normalise, the text goes on as it was decoded.
  if (U_SUCCESS(status)) {
    icu::UnicodeString normal = nfkc->normalize(text, status);
    if (U_SUCCESS(status)) text = normal;
  }
  std::u32string out = to_u32(text);
  // Returning here keeps empty text free of the leading mark, so it yields no ids.
  if (out.empty()) return out;
  for (char32_t& c : out) {
    // Done after NFKC, so characters that NFKC turns into a plain space, such as U+00A0, become
    // separators too.
    if (c == U' ') c = kSeparator;
  }
  out.insert(out.begin(), kSeparator);
  return out;
}

base::Result<PieceTokenizer> PieceTokenizer::parse(std::string_view vocab_json) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an array and so
  // fails the next check.
  nlohmann::json doc = nlohmann::json::parse(vocab_json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) {
    return base::fail("vocabulary is not a JSON array of [piece, score] pairs");
  }
  PieceTokenizer t;
  // The root must be node 0: no edge leads back to it, which frees 0 to mean "no child".
  t.nodes_.emplace_back();
  t.piece_lengths_.reserve(doc.size());
  for (size_t id = 0; id < doc.size(); ++id) {
    const nlohmann::json& entry = doc[id];
    if (!entry.is_array() || entry.empty() || !entry[0].is_string()) {
      return base::fail("vocabulary entry " + std::to_string(id) + " is not a [piece, score] pair");
    }
    // The reference adds a missing (null) score as 0.
    double score = 0;
    if (entry.size() > 1 && entry[1].is_number()) score = entry[1].get<double>();
    std::u32string piece = to_u32(icu::UnicodeString::fromUTF8(entry[0].get<std::string>()));
    // Recorded before reserved pieces are skipped, so that the index into the lengths stays equal
    // to the id.
    t.piece_lengths_.push_back(utf16_length(piece));
    if (static_cast<int32_t>(id) < kReservedPieces) continue;
    uint32_t node = 0;
    for (char32_t c : piece) {
      // 21 bits hold any code point (at most 0x10FFFF), so the two parts never overlap. Node 3
      // with 'b' (98) gives 3 * 2097152 + 98 = 6291554.
      uint64_t key = (uint64_t{node} << 21) | c;
      // The size of `nodes_` is the index the new node will get; the node is appended only if the
      // edge was really added.
      auto [it, added] = t.edges_.try_emplace(key, static_cast<uint32_t>(t.nodes_.size()));
      if (added) t.nodes_.emplace_back();
      node = it->second;
    }
    if (node == 0) continue;  // an empty piece can never match
    t.nodes_[node].end = true;
    t.nodes_[node].id = static_cast<int32_t>(id);
    t.nodes_[node].score = score;
  }
  if (t.piece_lengths_.empty()) return base::fail("vocabulary is empty");
  return t;
}

namespace {

// The tables' bytes: the counts of nodes, edges and pieces (u32 each), then per node its end
// flag (u32), id (i32) and score (f64), per edge its key (u64) and child (u32, u32 zero),
// and per piece its length (u32).
struct TableCounts {
  uint32_t nodes, edges, pieces;
};
constexpr size_t kNodeBytes = 16, kEdgeBytes = 16;

template <typename T>
void put(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

// Copies by memcpy because the bytes may be unaligned, and moves the caller's pointer on. It
// checks no bounds; from_tables() compares the total size beforehand.
template <typename T>
T take(const uint8_t*& p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

}  // namespace

std::vector<uint8_t> PieceTokenizer::tables() const {
  static_assert(std::endian::native == std::endian::little);
  std::vector<uint8_t> out;
  out.reserve(12 + nodes_.size() * kNodeBytes + edges_.size() * kEdgeBytes +
              piece_lengths_.size() * 4);
  put(out, static_cast<uint32_t>(nodes_.size()));
  put(out, static_cast<uint32_t>(edges_.size()));
  put(out, static_cast<uint32_t>(piece_lengths_.size()));
  for (const TrieNode& n : nodes_) {
    put(out, uint32_t{n.end});
    put(out, n.id);
    put(out, n.score);
  }
  // The map has no fixed order, so equal tokenizers may write their edges in different orders.
  // Reading them back does not depend on it.
  for (const auto& [key, node] : edges_) {
    put(out, key);
    put(out, node);
    put(out, uint32_t{0});
  }
  for (uint32_t length : piece_lengths_) put(out, length);
  return out;
}

base::Result<PieceTokenizer> PieceTokenizer::from_tables(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12) return base::fail("tokenizer tables are cut short");
  const uint8_t* p = bytes.data();
  // Braces evaluate from left to right, which makes the three reads follow the order they were
  // written in.
  TableCounts c{take<uint32_t>(p), take<uint32_t>(p), take<uint32_t>(p)};
  // Compared before anything is allocated or read by these counts. The 64-bit arithmetic keeps
  // large counts from wrapping round to a matching size.
  if (bytes.size() != 12 + uint64_t{c.nodes} * kNodeBytes + uint64_t{c.edges} * kEdgeBytes +
                          uint64_t{c.pieces} * 4 ||
      c.nodes == 0 || c.pieces == 0) {
    return base::fail("tokenizer tables do not hold what their counts say");
  }
  PieceTokenizer t;
  t.nodes_.resize(c.nodes);
  for (TrieNode& n : t.nodes_) {
    const uint32_t end = take<uint32_t>(p);
    n.end = end != 0;
    n.id = take<int32_t>(p);
    n.score = take<double>(p);
    // encode() uses the id as an index into the piece lengths, so it must lie below their count.
    if (end > 1 || n.id < 0 || static_cast<uint32_t>(n.id) >= c.pieces) {
      return base::fail("tokenizer tables hold a bad node");
    }
  }
  t.edges_.reserve(c.edges);
  for (uint32_t i = 0; i < c.edges; ++i) {
    const uint64_t key = take<uint64_t>(p);
    const uint32_t node = take<uint32_t>(p);
    p += 4;
    // A child of 0 would read as "no child" in encode(), and one past the end would index outside
    // `nodes_`.
    if (node == 0 || node >= c.nodes || (key >> 21) >= c.nodes) {
      return base::fail("tokenizer tables hold a bad edge");
    }
    t.edges_.emplace(key, node);
  }
  t.piece_lengths_.resize(c.pieces);
  for (uint32_t& length : t.piece_lengths_) length = take<uint32_t>(p);
  return t;
}

uint32_t PieceTokenizer::child(uint32_t node, char32_t c) const {
  auto it = edges_.find((uint64_t{node} << 21) | c);
  return it == edges_.end() ? 0 : it->second;
}

std::vector<int32_t> PieceTokenizer::encode(std::string_view utf8) const {
  const std::u32string symbols = tokenizer_input(utf8);
  const size_t n = symbols.size();
  if (n == 0) return {};

  // Every piece that starts at each position, grouped by where it ends; starts are visited
  // in ascending order, which is the order the reference weighs them in.
  struct Candidate {
    uint32_t start;
    int32_t id;
    double score;
  };
  std::vector<std::vector<Candidate>> by_end(n + 1);
  for (size_t i = 0; i < n; ++i) {
    bool matched = false;
    uint32_t node = child(0, symbols[i]);
    for (size_t j = i; node != 0; ++j) {
      const TrieNode& t = nodes_[node];
      if (t.end) {
        // Ends are exclusive: a piece covering symbols i to j is filed under j + 1, so best[start]
        // is the score of all that comes before it.
        by_end[j + 1].push_back({static_cast<uint32_t>(i), t.id, t.score});
        matched = true;
      }
      if (j + 1 >= n) break;
      node = child(node, symbols[j + 1]);
    }
    // Lets the path pass a symbol that starts no piece: one symbol long, id 0, score 0.
    if (!matched) by_end[i + 1].push_back({static_cast<uint32_t>(i), 0, 0.0});
  }

  std::vector<double> best(n + 1, 0.0);
  // An end that no candidate reaches keeps id 0 and score 0.
  std::vector<int32_t> words(n + 1, 0);
  for (size_t end = 1; end <= n; ++end) {
    for (const Candidate& c : by_end[end]) {
      double score = c.score + best[c.start];
      // With >=, the later start wins a tie. For the pieces "▁a" -1, "b" -1 and "▁ab" -1.5, the
      // text "ab" first gets -1.5 at end 3; "▁a" + "b" totals -2 and does not replace it.
      if (best[end] == 0 || score >= best[end]) {
        best[end] = score;
        words[end] = c.id;
      }
    }
  }

  // Back from the end, stepping by each chosen piece's length as the reference measures it.
  std::vector<int32_t> reversed;
  // Signed, because a piece with characters beyond U+FFFF is longer in UTF-16 units than in
  // symbols, and the step can pass below 0.
  for (int64_t at = static_cast<int64_t>(n); at > 0;) {
    int32_t id = words[static_cast<size_t>(at)];
    reversed.push_back(id);
    at -= std::max<uint32_t>(piece_lengths_[static_cast<size_t>(id)], 1);
  }
  std::vector<int32_t> ids;
  ids.reserve(reversed.size());
  bool previous_unknown = false;
  for (int32_t id : reversed) {
    // Drops an unknown piece that follows another: 0, 0, 6 in reversed order becomes 0, 6 and is
    // returned as 6, 0.
    if (!(previous_unknown && id == 0)) ids.push_back(id);
    previous_unknown = id == 0;
  }
  std::reverse(ids.begin(), ids.end());
  return ids;
}

}  // namespace tessary::embed
