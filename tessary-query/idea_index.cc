/*
 * Builds one BM25 document per idea, in list order, and turns each hit's document number back into
 * an idea's id.
 */
#include "tessary-query/idea_index.h"

#include "tessary-query/tokenizer.h"

namespace tessary::query {

TessaryIndex TessaryIndex::from_docs(const std::vector<core::IdeaDoc>& docs) {
  TessaryIndex index;
  Bm25Okapi::Builder builder;
  TermList terms;
  std::string text;
  index.ids_.reserve(docs.size());
  for (const core::IdeaDoc& doc : docs) {
    text.assign(doc.statement);
    text.push_back(' ');
    text.append(doc.quote);
    tokenize_into(text, terms);
    builder.add_document(terms);
    // Has to keep step with add_document: sparse reads ids_ by document number, so a skipped or
    // reordered id would label hits with the wrong idea.
    index.ids_.push_back(doc.id);
  }
  index.bm25_ = std::move(builder).finish(kK1, kB, kEpsilon);
  return index;
}

std::vector<std::string> TessaryIndex::sparse(std::string_view query, size_t k) const {
  TermList terms;
  tokenize_into(query, terms);
  std::vector<std::string> out;
  if (terms.empty()) return out;
  const std::vector<ScoredDoc> top = bm25_.top_k_positive(terms, k);
  out.reserve(top.size());
  for (const ScoredDoc& hit : top) out.push_back(ids_[hit.doc]);
  return out;
}

}  // namespace tessary::query
