#include "tessary-search/meaning_search.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "tessary-embed/model_files.h"
#include "tessary-embed/weight_image.h"
#include "tessary-search/meaning_index.h"

namespace tessary::search {

namespace {

constexpr size_t kBatch = 32;

struct Pending {
  size_t entry;
  std::string text;
};

}  // namespace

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
                                             const std::function<void(size_t, size_t)>& progress) {
  std::shared_ptr<const VectorFile> old;
  if (auto f = VectorFile::open(dir); f && (*f)->model_sha256() == embedder.model_sha256()) {
    old = *f;
  }
  std::unordered_map<std::string_view, uint32_t> old_entries;
  if (old) {
    for (uint32_t i = 0; i < old->size(); ++i) old_entries.emplace(old->key(i), i);
  }

  const size_t n = search.idea_count();
  VectorSet set;
  set.model_sha256 = embedder.model_sha256();
  set.keys.resize(n);
  set.text_hashes.resize(n);
  set.codes.assign(n * kVectorDim, 0);
  set.scales.assign(n, 0.0f);
  std::vector<Pending> pending;
  VectorCatchUp result;
  result.ideas = n;
  bool same_order = old && old->size() == n;
  for (size_t i = 0; i < n; ++i) {
    std::optional<SearchHit> hit =
        search.hit(query::ScoredDoc{static_cast<uint32_t>(i), 0.0}, IdeaSearch::WithCitation::No);
    if (!hit) {  // a damaged row: an entry without key keeps the order, and matches nothing
      same_order = false;
      continue;
    }
    std::string text = meaning_text(hit->row.statement, hit->row.quote);
    const uint64_t hash = text_hash(text);
    set.keys[i] = hit->row.id;
    set.text_hashes[i] = hash;
    auto it = old_entries.find(hit->row.id);
    std::span<const int8_t> code;
    if (it != old_entries.end() && old->text_hash(it->second) == hash) {
      code = old->int8_row(it->second);
    }
    if (!code.empty()) {
      std::copy(code.begin(), code.end(), set.codes.begin() + i * kVectorDim);
      set.scales[i] = old->scale(it->second);
      same_order = same_order && it->second == i;
      ++result.kept;
    } else {
      same_order = false;
      pending.push_back({i, std::move(text)});
    }
  }
  if (same_order && pending.empty()) return result;

  // Embed what is new in batches, on every thread asked for; each vector goes straight to
  // its int8 code in the set.
  std::atomic<size_t> next{0}, done{0};
  auto work = [&](bool report) {
    std::vector<float> out(kBatch * kVectorDim);
    std::vector<bool> present;
    std::vector<std::string_view> texts;
    for (size_t at; (at = next.fetch_add(kBatch)) < pending.size();) {
      const size_t end = std::min(pending.size(), at + kBatch);
      texts.clear();
      for (size_t p = at; p < end; ++p) texts.push_back(pending[p].text);
      embedder.embed_batch(texts, std::span(out.data(), texts.size() * kVectorDim), present);
      for (size_t p = at; p < end; ++p) {
        const size_t entry = pending[p].entry;
        std::span<int8_t> code(set.codes.data() + entry * kVectorDim, kVectorDim);
        if (present[p - at]) {
          set.scales[entry] =
              quantize_int8(std::span(out.data() + (p - at) * kVectorDim, kVectorDim), code);
        }
      }
      const size_t total = done += end - at;
      if (report && progress) progress(total, pending.size());
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::max(threads, 1u); ++t) pool.emplace_back(work, false);
  work(true);
  for (std::thread& t : pool) t.join();
  if (progress) progress(pending.size(), pending.size());
  result.embedded = pending.size();
  TRY(VectorFile::write(dir, set));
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
  MeaningSearch m;
  m.file_ = TRY(VectorFile::open(dir));
  if (m.file_->model_sha256() != embedder->model_sha256()) {
    return base::fail("kept vectors of " + dir.string() + " were made by another model");
  }
  m.embedder_ = std::move(embedder);
  return m;
}

std::vector<query::ScoredDoc> MeaningSearch::rank(const IdeaSearch& search, std::string_view query,
                                                  size_t k) const {
  std::optional<std::vector<float>> q = embedder_->embed(query);
  if (!q) return {};
  std::vector<query::ScoredDoc> ranked;
  // A few more than asked, since hits whose idea moved are dropped.
  for (const MeaningHit& h : nearest_vectors(*file_, *q, k + 8, default_candidates(k))) {
    if (ranked.size() == k || h.score < kNearEnough) break;
    std::optional<SearchHit> row =
        search.hit(query::ScoredDoc{h.entry, 0.0}, IdeaSearch::WithCitation::No);
    if (!row || row->row.id != file_->key(h.entry)) {
      stale_->store(true);
      continue;
    }
    ranked.push_back({h.entry, double{h.score}});
  }
  return ranked;
}

}  // namespace tessary::search
