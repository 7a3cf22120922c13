/*
 * Turns media records, ideas and entity names into nodes and edges of a WriteTarget, which does
 * the lookups and the storage. An idea write derives the idea's key, finds or inserts its node
 * with the tie to its media item, then resolves each name to an entity and adds the mention edges
 * not there yet. A key that is already known keeps its stored properties. Storage errors leave
 * through TRY at the step where they occur, with nothing undone here.
 */
#include "tessary-store/item_writes.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "tessary-core/content_key.h"
#include "tessary-core/digest.h"
#include "tessary-core/granularity.h"
#include "tessary-core/unicode.h"
#include "tessary-store/utc_date.h"
#include "tessary-store/valid_text.h"

namespace tessary::store {
namespace {

using ostrune::Props;
using ostrune::Value;

// A missing text becomes a null value, while a present but empty one stays an empty string.
Value text_or_null(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

}  // namespace

Props media_props(const core::MediaRecord& record, std::string tx_in) {
  std::string digest;
  if (!record.segments.empty()) {
    // The newline after each segment keeps the boundaries in the digest: "ab", "c" hashes
    // "ab\nc\n" and "a", "bc" hashes "a\nbc\n".
    std::string joined;
    for (const core::Segment& s : record.segments) {
      joined += s.text;
      joined += '\n';
    }
    digest = core::blake3_hex(joined);
  } else {
    // Without segments there is no text to hash, so the digest covers the item's identity instead
    // and the property is still filled.
    digest = core::blake3_hex(record.id + "|" + record.platform + "|" + record.url);
  }

  return Props()
      .insert("id", record.id)
      .insert("platform", record.platform)
      .insert("url", record.url)
      .insert("title", text_or_null(record.title))
      .insert("uploader", text_or_null(record.uploader))
      .insert("upload_date", text_or_null(record.upload_date))
      .insert("duration_s", record.duration_s ? Value(*record.duration_s) : Value())
      .insert("native_language", text_or_null(record.native_language))
      .insert("license", text_or_null(record.license))
      .insert("kind", std::string(core::media_kind_name(record.kind)))
      .insert("tx_in", std::move(tx_in))
      .insert("source_blake3", std::move(digest));
}

Props idea_props(std::string_view key, std::string_view media_key, const IdeaWrite& write,
                 std::string tx_in) {
  std::string statement;
  std::string_view trimmed_quote = core::trim_white_space(write.quote);
  // A statement that is not blank is stored as given, surrounding spaces included; the quote that
  // stands in for a blank one is trimmed.
  if (!core::is_blank(write.statement)) {
    statement = write.statement;
  } else if (!trimmed_quote.empty()) {
    statement = trimmed_quote;
  } else {
    statement = "Grounded moment in " + std::string(media_key);
  }

  // NaN, infinite and negative times become 0. An end before the start is raised to it (start
  // 12.5, end 9 stores 12.5), but an end that is not positive and finite is stored as 0 whatever
  // the start is.
  const double start = std::isfinite(write.t_start) && write.t_start > 0 ? write.t_start : 0.0;
  const double end =
      std::isfinite(write.t_end) && write.t_end > 0 ? std::max(write.t_end, start) : 0.0;
  const core::Granularity granularity = core::infer_granularity(write.statement, write.quote);

  Props props = Props()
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
  // Left out entirely for a blank quote. The hash is of the trimmed quote, so it can differ from a
  // hash of the "quote" property, which keeps its outer spaces.
  if (!trimmed_quote.empty()) props.set("quote_blake3", core::blake3_hex(trimmed_quote));
  return props;
}

tessary::base::Result<NodeId> write_media(WriteTarget& target, const core::MediaRecord& record,
                                          WriteOutcome* outcome) {
  if (const std::optional<NodeId> known = TRY(target.find(KeySpace::Media, record.id))) {
    if (outcome) *outcome = WriteOutcome::Unchanged;
    return *known;
  }
  const NodeId id =
      TRY(target.insert(KeySpace::Media, record.id, media_props(record, today_utc())));
  if (outcome) *outcome = WriteOutcome::Added;
  return id;
}

tessary::base::Result<NodeId> write_entity(WriteTarget& target, std::string_view key,
                                           std::string_view label, std::string_view type,
                                           const std::vector<std::string>& aliases) {
  if (const std::optional<NodeId> known = TRY(target.find(KeySpace::Entity, key))) return *known;
  std::string aliases_json;
  try {
    aliases_json = nlohmann::json(aliases).dump();
  } catch (const nlohmann::json::exception&) {
    // dump() throws on text that is not valid UTF-8; the entity is then still written, with an
    // empty alias list.
    aliases_json = "[]";
  }
  Props props = Props()
                    .insert("id", key)
                    .insert("label", label)
                    .insert("type", type)
                    .insert("aliases", std::move(aliases_json));
  return target.insert(KeySpace::Entity, key, std::move(props));
}

tessary::base::Result<std::pair<std::string, NodeId>> write_canonical_entity(
    WriteTarget& target, Grounder* grounder, std::string_view name,
    std::optional<std::string_view> type, std::optional<std::string_view> context) {
  const std::string_view type_text = type.value_or(std::string_view());
  // Grounding needs both a context and a grounder. When either is absent, or the grounder finds
  // nothing, the key comes from the name itself.
  if (context && grounder) {
    if (auto grounded = grounder->ground(name, *context)) {
      // The grounder's texts are checked like any caller's.
      std::string key = clean_utf8("wd:" + grounded->first);
      std::string label =
          grounded->second.empty() ? std::string(name) : clean_utf8(grounded->second);
      const NodeId node = TRY(write_entity(target, key, label, type_text, {std::string(name)}));
      return std::pair(std::move(key), node);
    }
  }
  std::string key = core::entity_key(name);
  const NodeId node = TRY(write_entity(target, key, name, type_text, {std::string(name)}));
  return std::pair(std::move(key), node);
}

tessary::base::Result<NodeId> write_idea_node(WriteTarget& target, std::string_view key,
                                              std::string_view media_key, const IdeaWrite& write,
                                              bool* created) {
  // Set before the first fallible step, so the flag is defined even when a storage error returns
  // early.
  if (created) *created = false;
  // The media item may be absent: the idea is then stored without the edge, and a later write of
  // the same idea adds it once the item exists.
  const std::optional<NodeId> media = TRY(target.find(KeySpace::Media, media_key));
  if (const std::optional<NodeId> known = TRY(target.find(KeySpace::Idea, key))) {
    // A writer stopped between the idea's node and its "in_media" edge left the idea without
    // the edge; writing the same idea again completes it.
    if (media) {
      std::vector<NodeId> tied;
      TRY(target.targets(KeySpace::Idea, key, *known, KeyEdge::InMedia, tied));
      if (std::find(tied.begin(), tied.end(), *media) == tied.end()) {
        TRY(target.insert_edge(*known, KeyEdge::InMedia, *media));
      }
    }
    return *known;
  }
  const NodeId id =
      TRY(target.insert(KeySpace::Idea, key, idea_props(key, media_key, write, today_utc())));
  if (created) *created = true;
  if (media) TRY(target.insert_edge(id, KeyEdge::InMedia, *media));
  return id;
}

tessary::base::Result<std::string> write_idea(WriteTarget& target, Grounder* grounder,
                                              std::string_view media_key, const IdeaWrite& write,
                                              WriteOutcome* outcome) {
  std::string key = idea_key(media_key, write, quote_keyed_mode());
  bool created = false;
  const NodeId idea = TRY(write_idea_node(target, key, media_key, write, &created));
  // Reports on the idea's node alone and is set before the entities: a known idea that gains
  // mention edges below still counts as Unchanged.
  if (outcome) *outcome = created ? WriteOutcome::Added : WriteOutcome::Unchanged;
  if (write.entities.empty()) return key;
  // The entities the idea already mentions, read once (none for a node just made): asking
  // again for every name would cost time quadratic in the number of names.
  std::vector<NodeId> listed;
  if (!created) TRY(target.targets(KeySpace::Idea, key, idea, KeyEdge::Mentions, listed));
  std::unordered_set<NodeId> mentioned(listed.begin(), listed.end());
  for (const std::string& name : write.entities) {
    std::string_view trimmed = core::trim_white_space(name);
    if (trimmed.empty()) continue;
    const NodeId entity = TRY(write_canonical_entity(target, grounder, trimmed, write.entity_type,
                                                     write.entity_context))
                              .second;
    // Recording the entity while testing it also covers repeats within this write: "Ada" and " Ada
    // " trim to the same name, so the second adds no edge.
    if (mentioned.insert(entity).second) {
      TRY(target.insert_edge(idea, KeyEdge::Mentions, entity));
    }
  }
  return key;
}

}  // namespace tessary::store
