#include "tessary-search/search_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "tessary-base/crc32c.h"

namespace tessary::search {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'R', 'Y', 'S', 'R', 'C', 'H'};
constexpr size_t kFixedHeader = 192;
constexpr size_t kChunk = 4096;

enum SectionId : size_t {
  kTermArena,
  kTermEnds,
  kTermOrder,
  kIdf,
  kWeight,
  kOffsets,
  kPostDocs,
  kPostTfs,
  kPostContrib,
  kBlockOffsets,
  kBlockMax,
  kBlockLast,
  kTermMax,
  kChampOffsets,
  kChampDocs,
  kChampContrib,
  kChampCut,
  kChampCutDoc,
  kRestMax,
  kDocLengths,
  kIdeaNodes,
  kIdeaRecords,
  kIdeaBlob,
  kMediaRecords,
  kMediaBlob,
  kSectionCount,
};

enum Flags : uint32_t {
  kHasFrame = 1,
  kHasSnapshot = 2,
  kContributionsPositive = 4,
};

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  std::memcpy(&out[at], &v, 4);
}
void put64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
  std::memcpy(&out[at], &v, 8);
}
void putf(std::vector<uint8_t>& out, size_t at, double v) {
  std::memcpy(&out[at], &v, 8);
}
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
double getf(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

size_t chunks_of(uint64_t length) {
  return static_cast<size_t>((length + kChunk - 1) / kChunk);
}

size_t header_size(size_t sections) {
  return (kFixedHeader + 16 * sections + 4 + 7) / 8 * 8;
}

template <typename T>
std::span<const uint8_t> bytes_of(std::span<const T> s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size_bytes()};
}

tessary::base::Error damaged(const std::string& what) {
  return tessary::base::Error("kept search file is damaged: " + what);
}

}  // namespace

void SearchRows::add_idea(const KeptIdea& idea) {
  const size_t at = idea_records_.size();
  idea_records_.resize(at + kIdeaRecordSize, 0);
  put64(idea_records_, at, idea.node.value());
  putf(idea_records_, at + 8, idea.t_start);
  put64(idea_records_, at + 16, idea_blob_.size());
  const std::string_view parts[] = {idea.id,    idea.media_id, idea.statement,
                                    idea.quote, idea.source,   idea.speaker.value_or("")};
  for (size_t i = 0; i < 6; ++i) {
    put32(idea_records_, at + 24 + 4 * i, static_cast<uint32_t>(parts[i].size()));
    idea_blob_.append(parts[i]);
  }
  put32(idea_records_, at + 48, idea.speaker ? 1 : 0);
  nodes_.push_back(idea.node.value());
}

void SearchRows::add_media(const KeptMedia& media) {
  const size_t at = media_records_.size();
  media_records_.resize(at + kMediaRecordSize, 0);
  put64(media_records_, at, media_blob_.size());
  put32(media_records_, at + 8, static_cast<uint32_t>(media.key.size()));
  put32(media_records_, at + 12, static_cast<uint32_t>(media.url.size()));
  const std::string_view lang = media.native_language.value_or("");
  put32(media_records_, at + 16, static_cast<uint32_t>(lang.size()));
  media_records_[at + 20] = static_cast<uint8_t>(media.kind);
  media_records_[at + 21] = media.native_language ? 1 : 0;
  media_blob_.append(media.key).append(media.url).append(lang);
}

std::vector<uint8_t> SearchFile::encode(const SearchFileHeader& header,
                                        const query::Bm25Okapi& bm25, const SearchRows& rows) {
  const query::Bm25Columns c = bm25.columns();
  std::vector<uint32_t> order;
  std::span<const uint32_t> term_order = c.term_order;
  if (term_order.empty() && bm25.term_count() > 0) {
    order = bm25.sorted_term_order();
    term_order = order;
  }
  std::span<const uint8_t> parts[kSectionCount];
  parts[kTermArena] = {reinterpret_cast<const uint8_t*>(c.term_arena.data()), c.term_arena.size()};
  parts[kTermEnds] = bytes_of(c.term_ends);
  parts[kTermOrder] = bytes_of(term_order);
  parts[kIdf] = bytes_of(c.idf);
  parts[kWeight] = bytes_of(c.weight);
  parts[kOffsets] = bytes_of(c.offsets);
  parts[kPostDocs] = bytes_of(c.post_docs);
  parts[kPostTfs] = bytes_of(c.post_tfs);
  parts[kPostContrib] = bytes_of(c.post_contrib);
  parts[kBlockOffsets] = bytes_of(c.block_offsets);
  parts[kBlockMax] = bytes_of(c.block_max);
  parts[kBlockLast] = bytes_of(c.block_last);
  parts[kTermMax] = bytes_of(c.term_max);
  parts[kChampOffsets] = bytes_of(c.champ_offsets);
  parts[kChampDocs] = bytes_of(c.champ_docs);
  parts[kChampContrib] = bytes_of(c.champ_contrib);
  parts[kChampCut] = bytes_of(c.champ_cut);
  parts[kChampCutDoc] = bytes_of(c.champ_cut_doc);
  parts[kRestMax] = bytes_of(c.rest_max);
  parts[kDocLengths] = bytes_of(c.doc_lengths);
  parts[kIdeaNodes] = bytes_of(std::span<const uint64_t>(rows.nodes_));
  parts[kIdeaRecords] = rows.idea_records_;
  parts[kIdeaBlob] = {reinterpret_cast<const uint8_t*>(rows.idea_blob_.data()),
                      rows.idea_blob_.size()};
  parts[kMediaRecords] = rows.media_records_;
  parts[kMediaBlob] = {reinterpret_cast<const uint8_t*>(rows.media_blob_.data()),
                       rows.media_blob_.size()};

  const size_t head = header_size(kSectionCount);
  size_t total = head;
  uint64_t offsets[kSectionCount];
  size_t n_chunks = 0;
  for (size_t s = 0; s < kSectionCount; ++s) {
    offsets[s] = total;
    total = (total + parts[s].size() + 7) / 8 * 8;
    n_chunks += chunks_of(parts[s].size());
  }
  const uint64_t crc_offset = total;
  total += 4 * n_chunks;
  std::vector<uint8_t> out(total, 0);
  std::memcpy(out.data(), kMagic, 8);
  put32(out, 8, kSearchFileVersion);
  put32(out, 12, kSectionCount);
  const LogPosition& pos = header.position;
  put64(out, 16, pos.end);
  put64(out, 24, pos.last_frame);
  put64(out, 32, pos.last_lsn);
  put32(out, 40, pos.last_checksum);
  uint32_t flags = 0;
  if (pos.has_frame) flags |= kHasFrame;
  if (pos.snapshot.present) flags |= kHasSnapshot;
  if (c.contributions_positive) flags |= kContributionsPositive;
  put32(out, 44, flags);
  put64(out, 48, pos.snapshot.device);
  put64(out, 56, pos.snapshot.inode);
  put64(out, 64, pos.snapshot_size);
  put64(out, 176, static_cast<uint64_t>(pos.log_mtime_ns));
  put64(out, 184, static_cast<uint64_t>(pos.snapshot_mtime_ns));
  const store::Stats& st = header.stats;
  const uint64_t counts[] = {st.media, st.ideas, st.spoken, st.written, st.entities, st.mentions};
  for (size_t i = 0; i < 6; ++i) put64(out, 72 + 8 * i, counts[i]);
  put64(out, 120, header.orphan_ideas);
  putf(out, 128, c.avgdl);
  putf(out, 136, c.k1);
  putf(out, 144, c.b);
  put64(out, 152, crc_offset);
  put64(out, 160, n_chunks);
  size_t chunk = 0;
  for (size_t s = 0; s < kSectionCount; ++s) {
    put64(out, kFixedHeader + 16 * s, offsets[s]);
    put64(out, kFixedHeader + 16 * s + 8, parts[s].size());
    if (!parts[s].empty()) std::memcpy(&out[offsets[s]], parts[s].data(), parts[s].size());
    for (size_t a = 0; a < parts[s].size(); a += kChunk, ++chunk) {
      const size_t n = std::min(kChunk, parts[s].size() - a);
      put32(out, crc_offset + 4 * chunk, tessary::base::crc32c(parts[s].subspan(a, n)));
    }
  }
  put32(out, 168, tessary::base::crc32c(std::span<const uint8_t>(&out[crc_offset], 4 * n_chunks)));
  const size_t table_end = kFixedHeader + 16 * kSectionCount;
  put32(out, table_end, tessary::base::crc32c(std::span<const uint8_t>(out.data(), table_end)));
  return out;
}

SearchFile::~SearchFile() {
  if (mapping_ != nullptr) munmap(mapping_, size_);
}

tessary::base::Result<std::shared_ptr<SearchFile>> SearchFile::open(
    const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kSearchFileName;
  auto context = [&] { return "opening kept search file: " + path.string(); };
  tessary::base::fs::File file =
      TRY(with_context(tessary::base::fs::File::open(path, O_RDONLY), context));
  const uint64_t size = TRY(with_context(file.size(), context));
  if (size < header_size(kSectionCount)) return tessary::base::fail(damaged("too short"));
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (p == MAP_FAILED)
    return tessary::base::fail(tessary::base::Error::from_errno(errno).context(context()));
  std::shared_ptr<SearchFile> out(new SearchFile);
  out->mapping_ = p;
  out->data_ = static_cast<const uint8_t*>(p);
  out->size_ = size;
  return parse(std::move(out));
}

tessary::base::Result<std::shared_ptr<SearchFile>> SearchFile::from_image(
    std::vector<uint8_t> image) {
  std::shared_ptr<SearchFile> out(new SearchFile);
  out->image_ = std::move(image);
  out->data_ = out->image_.data();
  out->size_ = out->image_.size();
  if (out->size_ < header_size(kSectionCount)) return tessary::base::fail(damaged("too short"));
  auto parsed = TRY(parse(std::move(out)));
  // Bytes this process made itself: nothing to check.
  for (size_t i = 0; i < parsed->chunk_crcs_.size(); ++i) parsed->checked_[i].store(1);
  return parsed;
}

tessary::base::Result<std::shared_ptr<SearchFile>> SearchFile::parse(
    std::shared_ptr<SearchFile> f) {
  const uint8_t* d = f->data_;
  if (std::memcmp(d, kMagic, 8) != 0) return tessary::base::fail(damaged("not a kept search file"));
  if (get32(d + 8) != kSearchFileVersion) {
    return tessary::base::fail(tessary::base::Error("kept search file has version " +
                                                    std::to_string(get32(d + 8)) + ", expected " +
                                                    std::to_string(kSearchFileVersion)));
  }
  if (get32(d + 12) != kSectionCount) return tessary::base::fail(damaged("section count"));
  const size_t table_end = kFixedHeader + 16 * kSectionCount;
  if (tessary::base::crc32c(std::span<const uint8_t>(d, table_end)) != get32(d + table_end)) {
    return tessary::base::fail(damaged("header checksum"));
  }
  SearchFileHeader& h = f->header_;
  const uint32_t flags = get32(d + 44);
  h.position.end = get64(d + 16);
  h.position.last_frame = get64(d + 24);
  h.position.last_lsn = get64(d + 32);
  h.position.last_checksum = get32(d + 40);
  h.position.has_frame = (flags & kHasFrame) != 0;
  h.position.snapshot.present = (flags & kHasSnapshot) != 0;
  h.position.snapshot.device = get64(d + 48);
  h.position.snapshot.inode = get64(d + 56);
  h.position.snapshot_size = get64(d + 64);
  h.position.log_mtime_ns = static_cast<int64_t>(get64(d + 176));
  h.position.snapshot_mtime_ns = static_cast<int64_t>(get64(d + 184));
  uint64_t* counts[] = {&h.stats.media,   &h.stats.ideas,    &h.stats.spoken,
                        &h.stats.written, &h.stats.entities, &h.stats.mentions};
  for (size_t i = 0; i < 6; ++i) *counts[i] = get64(d + 72 + 8 * i);
  h.orphan_ideas = get64(d + 120);

  const uint64_t crc_offset = get64(d + 152), n_chunks = get64(d + 160);
  if (crc_offset > f->size_ || n_chunks > (f->size_ - crc_offset) / 4) {
    return tessary::base::fail(damaged("chunk table"));
  }
  f->chunk_crcs_ = {reinterpret_cast<const uint32_t*>(d + crc_offset), n_chunks};
  if (tessary::base::crc32c(std::span<const uint8_t>(d + crc_offset, 4 * n_chunks)) !=
      get32(d + 168)) {
    return tessary::base::fail(damaged("chunk table checksum"));
  }
  f->sections_.resize(kSectionCount);
  uint64_t chunk = 0;
  for (size_t s = 0; s < kSectionCount; ++s) {
    Section& sec = f->sections_[s];
    sec.offset = get64(d + kFixedHeader + 16 * s);
    sec.length = get64(d + kFixedHeader + 16 * s + 8);
    if (sec.offset % 8 != 0 || sec.offset > crc_offset || sec.length > crc_offset - sec.offset) {
      return tessary::base::fail(damaged("section table"));
    }
    sec.first_chunk = chunk;
    chunk += chunks_of(sec.length);
  }
  if (chunk != n_chunks) return tessary::base::fail(damaged("chunk count"));
  f->checked_ = std::make_unique<std::atomic<uint8_t>[]>(n_chunks);

  query::Bm25Columns& c = f->columns_;
  const auto& sec = f->sections_;
  c.term_arena = {reinterpret_cast<const char*>(d + sec[kTermArena].offset),
                  sec[kTermArena].length};
  c.term_ends = f->array<uint64_t>(kTermEnds);
  c.term_order = f->array<uint32_t>(kTermOrder);
  c.idf = f->array<double>(kIdf);
  c.weight = f->array<double>(kWeight);
  c.offsets = f->array<uint64_t>(kOffsets);
  c.post_docs = f->array<uint32_t>(kPostDocs);
  c.post_tfs = f->array<uint32_t>(kPostTfs);
  c.post_contrib = f->array<double>(kPostContrib);
  c.block_offsets = f->array<uint64_t>(kBlockOffsets);
  c.block_max = f->array<double>(kBlockMax);
  c.block_last = f->array<uint32_t>(kBlockLast);
  c.term_max = f->array<double>(kTermMax);
  c.champ_offsets = f->array<uint64_t>(kChampOffsets);
  c.champ_docs = f->array<uint32_t>(kChampDocs);
  c.champ_contrib = f->array<double>(kChampContrib);
  c.champ_cut = f->array<double>(kChampCut);
  c.champ_cut_doc = f->array<uint32_t>(kChampCutDoc);
  c.rest_max = f->array<double>(kRestMax);
  c.doc_lengths = f->array<double>(kDocLengths);
  c.avgdl = getf(d + 128);
  c.k1 = getf(d + 136);
  c.b = getf(d + 144);
  c.contributions_positive = (flags & kContributionsPositive) != 0;

  // Shapes that every lookup relies on: one end, one order entry and one idf per term,
  // ends within the arena, ids within range.
  const size_t n_terms = c.term_ends.size();
  const size_t n_docs = c.doc_lengths.size();
  f->idea_count_ = sec[kIdeaNodes].length / 8;
  f->media_count_ = sec[kMediaRecords].length / SearchRows::kMediaRecordSize;
  bool ok =
      c.term_order.size() == n_terms && c.idf.size() == n_terms && c.weight.size() == n_terms &&
      c.offsets.size() == n_terms + 1 && c.block_offsets.size() == c.offsets.size() &&
      c.champ_offsets.size() == c.offsets.size() && c.term_max.size() == n_terms &&
      c.champ_cut.size() == n_terms && c.champ_cut_doc.size() == n_terms &&
      c.rest_max.size() == n_terms && c.post_tfs.size() == c.post_docs.size() &&
      c.post_contrib.size() == c.post_docs.size() && c.block_last.size() == c.block_max.size() &&
      c.champ_contrib.size() == c.champ_docs.size() && f->idea_count_ == n_docs &&
      sec[kIdeaRecords].length == n_docs * SearchRows::kIdeaRecordSize &&
      sec[kMediaRecords].length % SearchRows::kMediaRecordSize == 0;
  if (!ok) return tessary::base::fail(damaged("shape"));
  return f;
}

template <typename T>
std::span<const T> SearchFile::array(size_t section) const {
  const Section& s = sections_[section];
  return {reinterpret_cast<const T*>(data_ + s.offset), static_cast<size_t>(s.length / sizeof(T))};
}

bool SearchFile::verify_range(size_t section, uint64_t begin, uint64_t end) const {
  const Section& s = sections_[section];
  if (begin > end || end > s.length) return false;
  if (begin == end) return true;
  for (uint64_t c = begin / kChunk; c <= (end - 1) / kChunk; ++c) {
    std::atomic<uint8_t>& seen = checked_[s.first_chunk + c];
    if (seen.load(std::memory_order_acquire) != 0) continue;
    const uint64_t a = c * kChunk;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, s.length - a));
    if (tessary::base::crc32c(std::span<const uint8_t>(data_ + s.offset + a, n)) !=
        chunk_crcs_[s.first_chunk + c]) {
      return false;
    }
    seen.store(1, std::memory_order_release);
  }
  return true;
}

bool SearchFile::verify_all() const {
  for (size_t s = 0; s < kSectionCount; ++s) {
    if (!verify_range(s, 0, sections_[s].length)) return false;
  }
  return true;
}

bool SearchFile::verify_terms(std::span<const uint32_t> term_ids) const {
  const query::Bm25Columns& c = columns_;
  for (const uint32_t t : term_ids) {
    if (t >= c.term_ends.size()) return false;
    for (const SectionId s : {kIdf, kWeight, kTermMax, kChampCut, kRestMax}) {
      if (!verify_range(s, 8ull * t, 8ull * t + 8)) return false;
    }
    if (!verify_range(kChampCutDoc, 4ull * t, 4ull * t + 4)) return false;
    for (const SectionId s : {kOffsets, kBlockOffsets, kChampOffsets}) {
      if (!verify_range(s, 8ull * t, 8ull * t + 16)) return false;
    }
    const uint64_t p0 = c.offsets[t], p1 = c.offsets[t + 1];
    const uint64_t b0 = c.block_offsets[t], b1 = c.block_offsets[t + 1];
    const uint64_t c0 = c.champ_offsets[t], c1 = c.champ_offsets[t + 1];
    if (p0 > p1 || p1 > c.post_docs.size() || b0 > b1 || b1 > c.block_max.size() || c0 > c1 ||
        c1 > c.champ_docs.size()) {
      return false;
    }
    if (!verify_range(kPostDocs, 4 * p0, 4 * p1) || !verify_range(kPostContrib, 8 * p0, 8 * p1) ||
        !verify_range(kBlockMax, 8 * b0, 8 * b1) || !verify_range(kBlockLast, 4 * b0, 4 * b1) ||
        !verify_range(kChampDocs, 4 * c0, 4 * c1) || !verify_range(kChampContrib, 8 * c0, 8 * c1)) {
      return false;
    }
    // Documents the postings name must lie within the corpus (the scorer indexes by them).
    for (uint64_t p = p0; p < p1; ++p) {
      if (c.post_docs[p] >= c.doc_lengths.size()) return false;
    }
  }
  return true;
}

std::optional<KeptIdea> SearchFile::idea(size_t i) const {
  if (i >= idea_count_) return std::nullopt;
  const uint64_t at = i * SearchRows::kIdeaRecordSize;
  if (!verify_range(kIdeaRecords, at, at + SearchRows::kIdeaRecordSize)) return std::nullopt;
  const uint8_t* r = data_ + sections_[kIdeaRecords].offset + at;
  uint64_t offset = get64(r + 16);
  uint64_t total = 0;
  for (size_t p = 0; p < 6; ++p) total += get32(r + 24 + 4 * p);
  if (!verify_range(kIdeaBlob, offset, offset + total)) return std::nullopt;
  const char* blob = reinterpret_cast<const char*>(data_ + sections_[kIdeaBlob].offset);
  std::string_view parts[6];
  for (size_t p = 0; p < 6; ++p) {
    const uint32_t n = get32(r + 24 + 4 * p);
    parts[p] = std::string_view(blob + offset, n);
    offset += n;
  }
  KeptIdea idea;
  idea.node = store::NodeId(get64(r));
  idea.t_start = getf(r + 8);
  idea.id = parts[0];
  idea.media_id = parts[1];
  idea.statement = parts[2];
  idea.quote = parts[3];
  idea.source = parts[4];
  if (get32(r + 48) & 1) idea.speaker = parts[5];
  return idea;
}

store::NodeId SearchFile::idea_node(size_t i) const {
  return store::NodeId(array<uint64_t>(kIdeaNodes)[i]);
}

KeptMedia SearchFile::media_at(size_t i) const {
  const uint8_t* r = data_ + sections_[kMediaRecords].offset + i * SearchRows::kMediaRecordSize;
  const char* blob = reinterpret_cast<const char*>(data_ + sections_[kMediaBlob].offset);
  const uint64_t offset = get64(r);
  const uint32_t key = get32(r + 8), url = get32(r + 12), lang = get32(r + 16);
  KeptMedia m;
  m.key = std::string_view(blob + offset, key);
  m.url = std::string_view(blob + offset + key, url);
  if (r[21] != 0) m.native_language = std::string_view(blob + offset + key + url, lang);
  m.kind = static_cast<core::MediaKind>(r[20]);
  return m;
}

std::optional<KeptMedia> SearchFile::checked_media(size_t i) const {
  const uint64_t at = i * SearchRows::kMediaRecordSize;
  if (!verify_range(kMediaRecords, at, at + SearchRows::kMediaRecordSize)) return std::nullopt;
  const uint8_t* r = data_ + sections_[kMediaRecords].offset + at;
  const uint64_t offset = get64(r);
  const uint64_t total = uint64_t{get32(r + 8)} + get32(r + 12) + get32(r + 16);
  if (offset > sections_[kMediaBlob].length || total > sections_[kMediaBlob].length - offset ||
      r[20] > static_cast<uint8_t>(core::MediaKind::Structure3d) ||
      !verify_range(kMediaBlob, offset, offset + total)) {
    return std::nullopt;
  }
  return media_at(i);
}

std::optional<KeptMedia> SearchFile::media(std::string_view key, bool& damaged) const {
  size_t lo = 0, hi = media_count_;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const std::optional<KeptMedia> m = checked_media(mid);
    if (!m) {
      damaged = true;
      return std::nullopt;
    }
    if (m->key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == media_count_) return std::nullopt;
  std::optional<KeptMedia> m = checked_media(lo);
  if (!m) damaged = true;
  if (!m || m->key != key) return std::nullopt;
  return m;
}

std::optional<std::string_view> SearchFile::checked_term(uint32_t id) const {
  const query::Bm25Columns& c = columns_;
  if (id >= c.term_ends.size()) return std::nullopt;
  const uint64_t from = id == 0 ? 0 : 8ull * (id - 1);
  if (!verify_range(kTermEnds, from, 8ull * id + 8)) return std::nullopt;
  const uint64_t begin = id == 0 ? 0 : c.term_ends[id - 1], end = c.term_ends[id];
  if (begin > end || end > c.term_arena.size() || !verify_range(kTermArena, begin, end)) {
    return std::nullopt;
  }
  return c.term_arena.substr(begin, end - begin);
}

uint32_t SearchFile::find_term(std::string_view term, bool& damaged) const {
  // The same probes as the scorer's own lookup, each checked.
  const query::Bm25Columns& c = columns_;
  size_t lo = 0, hi = c.term_order.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    std::optional<std::string_view> text;
    if (verify_range(kTermOrder, 4ull * mid, 4ull * mid + 4))
      text = checked_term(c.term_order[mid]);
    if (!text) {
      damaged = true;
      return query::TermTable::kNotFound;
    }
    if (*text < term) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == c.term_order.size()) return query::TermTable::kNotFound;
  if (!verify_range(kTermOrder, 4ull * lo, 4ull * lo + 4)) {
    damaged = true;
    return query::TermTable::kNotFound;
  }
  const std::optional<std::string_view> text = checked_term(c.term_order[lo]);
  if (!text) damaged = true;
  if (!text || *text != term) return query::TermTable::kNotFound;
  return c.term_order[lo];
}

query::Bm25Okapi SearchFile::scorer(std::shared_ptr<const SearchFile> self) const {
  return query::Bm25Okapi::from_columns(columns_, std::move(self));
}

tessary::base::Status SearchFile::write(const std::filesystem::path& dir,
                                        std::span<const uint8_t> image) {
  const std::filesystem::path path = dir / kSearchFileName;
  return with_context(tessary::base::fs::write_file_atomic(path, image),
                      [&] { return "writing kept search file: " + path.string(); });
}

}  // namespace tessary::search
