/*
 * Brings a directory's vector file up to date with the ideas of an `IdeaSearch`, and ranks those
 * ideas against a query by their vectors. `catch_up_vectors` goes over the ideas twice: the first
 * pass decides by key and text hash which old vectors still hold, the second embeds the rest and
 * writes a whole new file in idea order. `MeaningSearch` then joins that file to an embedder of
 * the same model. Its ranking relies on an entry's index being the idea's position in the search,
 * and checks this by key for the hits it looks up.
 */
#include "tessary-search/meaning_search.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "tessary-embed/model_files.h"
#include "tessary-embed/weight_image.h"
#include "tessary-search/meaning_index.h"

namespace tessary::search {

namespace {

// Texts a thread claims and embeds in one call; it also sizes each thread's output buffer.
constexpr size_t kBatch = 32;

}  // namespace

// The hash of this text decides whether a vector is kept, so changing how the parts are joined
// makes the ideas it affects be embedded again. Statement "A" with quote "B" gives "A B", with
// quote "A" just "A", and an empty statement gives the quote without a leading space.
std::string meaning_text(std::string_view statement, std::string_view quote) {
  std::string text(statement);
  if (!quote.empty() && quote != statement) {
    if (!text.empty()) text += ' ';
    text += quote;
  }
  return text;
}

base::Result<VectorCatchUp> catch_up_vectors(const std::filesystem::path& dir,
                                             const IdeaSearch& search,
                                             const embed::Embedder& embedder, unsigned threads,
                                             const std::function<void(size_t, size_t)>& progress,
                                             size_t piece) {
  // A piece of 0 would leave the second pass at `begin` 0 forever.
  piece = std::max<size_t>(piece, 1);
  std::shared_ptr<const VectorFile> old;
  if (auto f = VectorFile::open(dir); f && (*f)->model_sha256() == embedder.model_sha256()) {
    old = *f;
  }
  // The old file's entry of each key, made only once an idea is met at another position
  // than its old one (an append keeps every old idea where it was).
  std::unordered_map<std::string_view, uint32_t> old_entries;
  // Looks at the same position first, then in the map. If a key occurs twice in the old file,
  // `emplace` keeps its first entry.
  auto old_entry = [&](std::string_view key, size_t i) -> std::optional<uint32_t> {
    if (!old) return std::nullopt;
    if (i < old->size() && old->key(i) == key) return static_cast<uint32_t>(i);
    if (old_entries.empty()) {
      for (uint32_t e = 0; e < old->size(); ++e) old_entries.emplace(old->key(e), e);
    }
    auto it = old_entries.find(key);
    if (it == old_entries.end()) return std::nullopt;
    return it->second;
  };
  auto row_of = [&](size_t i) {
    return search.hit(query::ScoredDoc{static_cast<uint32_t>(i), 0.0},
                      IdeaSearch::WithCitation::No);
  };

  // First pass: which vectors can be kept (their idea's text unchanged), and the key bytes
  // the file needs. Nothing of the texts stays in memory.
  constexpr uint32_t kEmbed = UINT32_MAX, kNoIdea = UINT32_MAX - 1;
  const size_t n = search.idea_count();
  std::vector<uint32_t> source(n, kEmbed);  // the old entry to keep, or kEmbed / kNoIdea
  uint64_t key_bytes = 0;
  size_t to_embed = 0;
  VectorCatchUp result;
  result.ideas = n;
  // Counts alone are not enough: two ideas that changed places are both kept and leave nothing to
  // embed, yet the file must be written again because entries are found by position.
  bool same_order = old && old->size() == n;
  for (size_t i = 0; i < n; ++i) {
    std::optional<SearchHit> hit = row_of(i);
    if (!hit) {  // a damaged row: an entry without key keeps the order, and matches nothing
      source[i] = kNoIdea;
      same_order = false;
      continue;
    }
    // The writer is told this total before any entry is added, so it must cover the same keys that
    // the second pass hands over.
    key_bytes += hit->row.id.size();
    const uint64_t hash = text_hash(meaning_text(hit->row.statement, hit->row.quote));
    if (auto e = old_entry(hit->row.id, i);
        e && old->text_hash(*e) == hash && !old->int8_row(*e).empty()) {
      source[i] = *e;
      same_order = same_order && *e == i;
      ++result.kept;
    } else {
      same_order = false;
      ++to_embed;
    }
  }
  if (same_order && to_embed == 0) return result;

  // Second pass, piece by piece in entry order: embed the piece's new texts on every thread
  // asked for, then hand the piece's entries to the writer.
  VectorFileWriter writer =
      TRY(VectorFileWriter::create(dir, embedder.model_sha256(), n, key_bytes));
  const std::vector<int8_t> no_code(kVectorDim, 0);
  std::vector<std::string> texts;
  std::vector<int8_t> codes;
  std::vector<float> scales;
  size_t done = 0;
  for (size_t begin = 0; begin < n; begin += piece) {
    const size_t end = std::min(n, begin + piece);
    std::vector<std::optional<SearchHit>> hits;
    texts.clear();
    std::vector<size_t> embed_at;  // entry of each text
    for (size_t i = begin; i < end; ++i) {
      hits.push_back(source[i] == kNoIdea ? std::nullopt : row_of(i));
      if (source[i] == kEmbed && hits.back()) {
        texts.push_back(meaning_text(hits.back()->row.statement, hits.back()->row.quote));
        embed_at.push_back(i);
      }
    }
    // A text the embedder reports as not present keeps these zeros. Its entry is still written
    // under its key and hash, and scores 0, which is below `kNearEnough`.
    codes.assign(texts.size() * kVectorDim, 0);
    scales.assign(texts.size(), 0.0f);
    // Each `fetch_add` claims a separate range, so the threads fill `codes` and `scales` without a
    // lock. With 70 texts the claims start at 0, 32 and 64; the next one gets 96 and ends its
    // thread.
    std::atomic<size_t> next{0};
    auto work = [&] {
      std::vector<float> out(kBatch * kVectorDim);
      std::vector<bool> present;
      std::vector<std::string_view> batch;
      for (size_t at; (at = next.fetch_add(kBatch)) < texts.size();) {
        const size_t stop = std::min(texts.size(), at + kBatch);
        batch.assign(texts.begin() + at, texts.begin() + stop);
        embedder.embed_batch(batch, std::span(out.data(), batch.size() * kVectorDim), present);
        for (size_t p = at; p < stop; ++p) {
          if (!present[p - at]) continue;
          scales[p] = quantize_int8(std::span(out.data() + (p - at) * kVectorDim, kVectorDim),
                                    std::span(codes.data() + p * kVectorDim, kVectorDim));
        }
      }
    };
    std::vector<std::thread> pool;
    // The calling thread works too, hence one less than `threads`. For 70 texts and 8 threads this
    // is min(7, 2) = 2 helpers, three threads for three batches; below 32 texts no helper is
    // started.
    const unsigned helpers =
        std::min<unsigned>(std::max(threads, 1u) - 1, static_cast<unsigned>(texts.size() / kBatch));
    for (unsigned t = 0; t < helpers; ++t) pool.emplace_back(work);
    work();
    // The codes may be read only after every helper has ended.
    for (std::thread& t : pool) t.join();

    // Texts were gathered in entry order, so counting the embedded entries in the same order finds
    // each one's code.
    size_t text = 0;
    for (size_t i = begin; i < end; ++i) {
      const std::optional<SearchHit>& hit = hits[i - begin];
      if (!hit) {
        TRY(writer.add({}, 0, no_code, 0.0f));
      } else if (source[i] == kEmbed) {
        const size_t t = text++;
        TRY(writer.add(hit->row.id, text_hash(texts[t]),
                       std::span(codes.data() + t * kVectorDim, kVectorDim), scales[t]));
      } else {
        TRY(writer.add(hit->row.id, old->text_hash(source[i]), old->int8_row(source[i]),
                       old->scale(source[i])));
      }
    }
    done += texts.size();
    if (progress) progress(done, to_embed);
  }
  // Reports the full total even if the loop never ran, or if a row that was to be embedded could
  // not be read the second time.
  if (progress) progress(to_embed, to_embed);
  TRY(writer.finish());
  result.embedded = to_embed;
  result.written = true;
  return result;
}

base::Result<std::shared_ptr<const embed::Embedder>> load_embedder(
    const std::filesystem::path& model_dir) {
  if (!embed::model_present(model_dir)) return base::fail(embed::meaning_off_notice(model_dir));
  embed::Embedder e = TRY(
      embed::Embedder::load(model_dir, embed::best_matrix_kernel(), embed::default_cache_dir()));
  return std::make_shared<const embed::Embedder>(std::move(e));
}

base::Result<MeaningSearch> MeaningSearch::open(const std::filesystem::path& dir,
                                                std::shared_ptr<const embed::Embedder> embedder) {
  return open(dir, std::move(embedder), VectorFile::open(dir));
}

base::Result<MeaningSearch> MeaningSearch::open(
    const std::filesystem::path& dir, std::shared_ptr<const embed::Embedder> embedder,
    base::Result<std::shared_ptr<const VectorFile>> file) {
  MeaningSearch m;
  m.file_ = TRY(std::move(file));
  // Vectors of different models have no common space, so their dot products would mean nothing.
  if (m.file_->model_sha256() != embedder->model_sha256()) {
    return base::fail("kept vectors of " + dir.string() + " were made by another model");
  }
  m.embedder_ = std::move(embedder);
  return m;
}

std::vector<query::ScoredDoc> MeaningSearch::rank(const IdeaSearch& search, std::string_view query,
                                                  size_t k) const {
  return rank(search, embed(query), k);
}

std::optional<std::vector<float>> MeaningSearch::embed(std::string_view query) const {
  return embedder_->embed(query);
}

std::vector<query::ScoredDoc> MeaningSearch::rank(const IdeaSearch& search,
                                                  const std::optional<std::vector<float>>& q,
                                                  size_t k) const {
  if (!q) return {};
  std::vector<query::ScoredDoc> ranked;
  // A few more than asked, since hits whose idea moved are dropped.
  for (const MeaningHit& h : nearest_vectors(*file_, *q, k + 8, default_candidates(k))) {
    // Hits come nearest first, so the first one below the limit ends the search. For k = 10, 18
    // hits are asked for out of 1000 candidates, so up to 8 can be dropped before the answer runs
    // short.
    if (ranked.size() == k || h.score < kNearEnough) break;
    std::optional<SearchHit> row =
        search.hit(query::ScoredDoc{h.entry, 0.0}, IdeaSearch::WithCitation::No);
    // The flag is never cleared here, and copies of this object share it.
    if (!row || row->row.id != file_->key(h.entry)) {
      stale_->store(true);
      continue;
    }
    ranked.push_back({h.entry, double{h.score}});
  }
  return ranked;
}

}  // namespace tessary::search
