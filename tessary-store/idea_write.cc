/*
 * Builds the content key of an idea and takes ideas into the store. add_idea gets no key from its
 * caller and returns one, while upsert_idea is handed the key and returns the node. Both check
 * that the store is writable and replace invalid UTF-8 before a Target over this store carries the
 * write on.
 */
#include "tessary-store/idea_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "tessary-core/content_key.h"
#include "tessary-core/digest.h"
#include "tessary-core/granularity.h"
#include "tessary-core/unicode.h"
#include "tessary-store/store_target.h"
#include "tessary-store/tessary_store.h"
#include "tessary-store/utc_date.h"
#include "tessary-store/valid_text.h"

namespace tessary::store {

std::string key_time_text(double t) {
  // NaN and the infinities leave early, since trunc(inf) equals inf and the suffix below would
  // make "inf.0" of it.
  if (std::isnan(t)) return "NaN";
  if (std::isinf(t)) return t > 0 ? "inf" : "-inf";
  // Fixed notation of the largest doubles needs 309 digits, of the smallest 1074 + 2.
  char buf[1100];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  // to_chars writes 12 as "12" and -0.0 as "-0"; the suffix makes them "12.0" and "-0.0", while
  // 12.5 stays as it is.
  if (std::trunc(t) == t) text += ".0";
  return text;
}

bool quote_keyed_mode() {
  const char* value = std::getenv("TESSARY_DETERMINISTIC_IDEA_KEYS");
  // The order matters: for an empty value the first test fails, so the byte after the terminator
  // is not read.
  return value != nullptr && value[0] == '1' && value[1] == '\0';
}

std::string idea_key(std::string_view media_key, const IdeaWrite& write, bool quote_keyed) {
  std::string time = key_time_text(write.t_start);
  std::string_view wording = write.statement;
  if (quote_keyed) {
    std::string_view quote = core::trim_white_space(write.quote);
    if (!quote.empty()) wording = quote;
  }
  return core::id({media_key, time, wording});
}

tessary::base::Result<std::string> TessaryStore::add_idea(std::string_view media_key,
                                                          const IdeaWrite& write,
                                                          WriteOutcome* outcome) {
  TRY(writable());
  if (!is_valid_utf8(media_key) || !is_valid_utf8(write)) {
    // The cleaned copies pass the check, so this recurses once. Cleaning comes before keying so
    // that the key matches the text that is stored.
    return add_idea(clean_utf8(media_key), clean_utf8(write), outcome);
  }
  Target target(*this);
  return write_idea(target, grounder_.get(), media_key, write, outcome);
}

tessary::base::Result<NodeId> TessaryStore::upsert_idea(std::string_view key,
                                                        std::string_view media_key,
                                                        const IdeaWrite& write,
                                                        OnKnownKey known_key) {
  TRY(writable());
  if (!is_valid_utf8(key) || !is_valid_utf8(media_key) || !is_valid_utf8(write)) {
    return upsert_idea(clean_utf8(key), clean_utf8(media_key), clean_utf8(write), known_key);
  }
  return written(upsert_valid_idea(key, media_key, write, known_key));
}

// Expects valid UTF-8, which upsert_idea has seen to. When write_idea_node yields no value, the
// caller gets a default NodeId.
NodeId TessaryStore::upsert_valid_idea(std::string_view key, std::string_view media_key,
                                       const IdeaWrite& write, OnKnownKey known_key,
                                       bool* created) {
  if (known_key == OnKnownKey::Replace) {
    // Replacing may give the idea a new node; the write below then finds that one.
    if (auto known = idea_ids_.get(key)) replace_idea(*known, key, media_key, write);
  }
  Target target(*this);
  return write_idea_node(target, key, media_key, write, created).value_or(NodeId());
}

}  // namespace tessary::store
