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
#include "tessary-store/tessary_store.h"
#include "tessary-store/utc_date.h"
#include "tessary-store/valid_text.h"

namespace tessary::store {

std::string key_time_text(double t) {
  if (std::isnan(t)) return "NaN";
  if (std::isinf(t)) return t > 0 ? "inf" : "-inf";
  // Fixed notation of the largest doubles needs 309 digits, of the smallest 1074 + 2.
  char buf[1100];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (std::trunc(t) == t) text += ".0";
  return text;
}

bool quote_keyed_mode() {
  const char* value = std::getenv("TESSARY_DETERMINISTIC_IDEA_KEYS");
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
    return add_idea(clean_utf8(media_key), clean_utf8(write), outcome);
  }
  std::string key = idea_key(media_key, write, quote_keyed_mode());
  bool created = false;
  const NodeId idea =
      upsert_valid_idea(key, media_key, write, OnKnownKey::Keep, &created);  // valid text
  TRY(writable());
  if (outcome) *outcome = created ? WriteOutcome::Added : WriteOutcome::Unchanged;
  if (write.entities.empty()) return key;
  // The entities the idea already mentions, read once (none for a node just made): asking
  // the graph again for every name would cost time quadratic in the number of names.
  std::unordered_set<NodeId> mentioned;
  if (!created) {
    for (const auto& [entity, edge] :
         db_->neighbors(idea, ostrune::Direction::Outgoing, std::string("mentions"))) {
      mentioned.insert(entity);
    }
  }
  for (const std::string& name : write.entities) {
    std::string_view trimmed = core::trim_white_space(name);
    if (trimmed.empty()) continue;
    const NodeId entity =
        valid_canonical_entity(trimmed, write.entity_type, write.entity_context).second;
    if (mentioned.insert(entity).second) insert_edge(idea, entity, "mentions");
  }
  return written(std::move(key));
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

NodeId TessaryStore::upsert_valid_idea(std::string_view key, std::string_view media_key,
                                       const IdeaWrite& write, OnKnownKey known_key,
                                       bool* created) {
  if (created) *created = false;
  if (auto known = idea_ids_.get(key)) {
    if (known_key == OnKnownKey::Replace) {
      replace_idea(*known, key, media_key, write);
      known = idea_ids_.get(key);  // replacing may have given the idea a new node
    }
    // A writer stopped between the idea's node and its "in_media" edge left the idea without
    // the edge; writing the same idea again completes it.
    if (auto media = media_ids_.get(media_key)) {
      bool tied = false;
      for (const auto& [target, edge] :
           db_->neighbors(*known, ostrune::Direction::Outgoing, std::string("in_media"))) {
        tied = tied || target == *media;
      }
      if (!tied) insert_edge(*known, *media, "in_media");
    }
    return *known;
  }

  NodeId id = insert_node("idea", idea_props(key, media_key, write, today_utc()));
  if (write_failure_) return NodeId();
  idea_ids_.set(std::string(key), id);
  if (created) *created = true;
  if (auto media = media_ids_.get(media_key)) insert_edge(id, *media, "in_media");
  return id;
}

ostrune::Props TessaryStore::idea_props(std::string_view key, std::string_view media_key,
                                        const IdeaWrite& write, std::string tx_in) const {
  std::string statement;
  std::string_view trimmed_quote = core::trim_white_space(write.quote);
  if (!core::is_blank(write.statement)) {
    statement = write.statement;
  } else if (!trimmed_quote.empty()) {
    statement = trimmed_quote;
  } else {
    statement = "Grounded moment in " + std::string(media_key);
  }

  const double start = std::isfinite(write.t_start) && write.t_start > 0 ? write.t_start : 0.0;
  const double end =
      std::isfinite(write.t_end) && write.t_end > 0 ? std::max(write.t_end, start) : 0.0;
  const core::Granularity granularity = core::infer_granularity(write.statement, write.quote);

  auto text_or_null = [](const std::optional<std::string>& s) {
    return s ? ostrune::Value(*s) : ostrune::Value();
  };
  ostrune::Props props = ostrune::Props()
                             .insert("id", key)
                             .insert("media_id", media_key)
                             .insert("statement", std::move(statement))
                             .insert("kind", write.kind)
                             .insert("speaker", text_or_null(write.speaker))
                             .insert("quote", write.quote)
                             .insert("t_start", start)
                             .insert("t_end", end)
                             .insert("channel", write.channel)
                             .insert("source", write.source)
                             .insert("confidence", write.confidence)
                             .insert("visual", text_or_null(write.visual))
                             .insert("tx_in", std::move(tx_in))
                             .insert("granularity", core::granularity_name(granularity));
  if (!trimmed_quote.empty()) props.set("quote_blake3", core::blake3_hex(trimmed_quote));
  return props;
}

}  // namespace tessary::store
