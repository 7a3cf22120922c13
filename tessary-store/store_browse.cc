/*
 * Turns what a store holds into JSON for display: one function gathers every item that answers to
 * a key, another lists the items of one kind. Both start from a node or a row, read its properties
 * or record, and add what the rest of the store says about it, such as ideas, mentions, notes and
 * tags. Ideas replaced by a correction are kept out of lists and counts through a set of
 * superseded nodes fetched beforehand. Missing properties become null or 0, and nodes that cannot
 * be read are skipped. The store is only read.
 */
#include "tessary-store/store_browse.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "tessary-store/bib_records.h"
#include "tessary-store/stored_items.h"

namespace tessary::store {
namespace {

using Json = nlohmann::json;
using ostrune::Props;
using ostrune::Value;

// A missing property and a stored null both come out as JSON null, so the field itself is present
// in either case.
Json prop(const Props& props, std::string_view key) {
  const Value* v = props.get(key);
  return v ? value_json(*v) : Json(nullptr);
}

// A number property, 0 when there is none.
double number(const Props& props, std::string_view key) {
  return prop_number(props, key).value_or(0.0);
}

// All stored properties of a node.
Json fields(const Props& props) {
  // Starts as an object and not as null, so a node without properties gives {}. Callers then write
  // their own fields over the copy, so a stored property named "item", for example, is replaced.
  Json out = Json::object();
  for (const auto& [key, value] : props) out[key] = value_json(value);
  return out;
}

// The current ideas grounded in the item, in written order.
std::vector<NodeId> ideas_of_media(const TessaryStore& store, std::string_view media_key,
                                   const std::unordered_set<NodeId>& superseded) {
  // Matched by the media_id property and not along edges, so ideas are found even when the media
  // item they name is not stored.
  std::vector<NodeId> ids =
      nodes_in_order(store, "idea", ostrune::Filter(ostrune::Eq{"media_id", Value(media_key)}));
  // The set is passed in so that a caller going through many items fetches it once.
  std::erase_if(ids, [&](NodeId id) { return superseded.contains(id); });
  return ids;
}

// The common form of a note, both inside another item's detail and in describe_note(), which adds
// its own fields to it.
Json note_json(const NoteRow& note) {
  return Json{{"id", note.id},         {"text", note.text},   {"t_start", note.t_start},
              {"target", note.target}, {"tx_in", note.tx_in}, {"own", true}};
}

// The researcher's notes and tags of the item `key` names.
void add_user_records(const TessaryStore& store, std::string_view key, Json& out) {
  // Both arrays are written even when empty, so a reader finds them on every item that passes
  // through here.
  Json notes = Json::array();
  for (const NoteRow& note : store.notes_of(key)) notes.push_back(note_json(note));
  out["notes"] = std::move(notes);
  Json tags = Json::array();
  for (const TagRow& tag : store.tags_of(key)) tags.push_back(tag.name);
  out["tags"] = std::move(tags);
}

// The work a media item presents, as an idea's or an item's detail names it; null when none.
Json work_of_media(const TessaryStore& store, const Props& media) {
  const std::string* work_id = prop_text(media, "work_id");
  // A work_id that names no stored work ends in null just as a missing one does; callers test for
  // null and then leave the field out.
  std::optional<Work> work = work_id ? store.work(*work_id) : std::nullopt;
  if (!work) return nullptr;
  return Json{{"id", work->id}, {"key", work_key(*work)}, {"title", work->title}};
}

Json describe_media(const TessaryStore& store, const Props& p) {
  Json out = fields(p);
  out["item"] = "media";
  if (Json work = work_of_media(store, p); !work.is_null()) out["work"] = std::move(work);
  const std::string key = prop_text(p, "id") ? *prop_text(p, "id") : std::string();
  // Time and key are kept beside the finished JSON so that the sort need not read them back out of
  // it.
  std::vector<std::tuple<double, std::string, Json>> ideas;
  for (NodeId id : ideas_of_media(store, key, store.superseded_ideas())) {
    std::optional<ostrune::Node> idea = store.db().get_node(id);
    if (!idea) continue;
    // An idea without a start time counts as time 0, both in the sort and in its citation.
    const double t = number(idea->props, "t_start");
    const std::string* idea_key = prop_text(idea->props, "id");
    ideas.emplace_back(t, idea_key ? *idea_key : "",
                       Json{{"id", prop(idea->props, "id")},
                            {"statement", prop(idea->props, "statement")},
                            {"speaker", prop(idea->props, "speaker")},
                            {"t_start", t},
                            {"citation", store.citation(key, t)}});
  }
  // Orders by time, then key: ideas c at 12, b at 5 and a at 5 come out as a, b, c. Tying only the
  // first two elements keeps the JSON out of the comparison, and the stable sort leaves full ties
  // in written order.
  std::stable_sort(ideas.begin(), ideas.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  Json list = Json::array();
  for (auto& idea : ideas) list.push_back(std::move(std::get<2>(idea)));
  out["ideas"] = std::move(list);
  add_user_records(store, key, out);
  return out;
}

Json describe_idea(const TessaryStore& store, NodeId id, const Props& p) {
  Json out = fields(p);
  out["item"] = "idea";
  const std::string media_key =
      prop_text(p, "media_id") ? *prop_text(p, "media_id") : std::string();
  out["citation"] = store.citation(media_key, number(p, "t_start"));
  // Set before the lookup, so the field is there even for an idea whose media item is not stored.
  out["media"] = nullptr;
  if (auto media_id = store.lookup(KeySpace::Media, media_key)) {
    if (std::optional<ostrune::Node> media = store.db().get_node(*media_id)) {
      out["media"] = Json{{"id", prop(media->props, "id")},
                          {"title", prop(media->props, "title")},
                          {"url", prop(media->props, "url")},
                          {"kind", prop(media->props, "kind")}};
      // An idea has its work only by way of its media item, so without that item no work is shown.
      if (Json work = work_of_media(store, media->props); !work.is_null()) {
        out["work"] = std::move(work);
      }
    }
  }
  std::vector<ostrune::Neighbor> mentions =
      store.db().neighbors(id, ostrune::Direction::Outgoing, std::string("mentions"));
  // The second of each pair is the edge, so entities appear in the order of their edge ids and not
  // of their node ids.
  std::sort(mentions.begin(), mentions.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  Json entities = Json::array();
  for (const auto& [entity, edge] : mentions) {
    if (std::optional<ostrune::Node> node = store.db().get_node(entity)) {
      entities.push_back(Json{{"id", prop(node->props, "id")},
                              {"label", prop(node->props, "label")},
                              {"type", prop(node->props, "type")}});
    }
  }
  out["entities"] = std::move(entities);
  const std::string* key = prop_text(p, "id");
  // Notes, tags and versions are all looked up by key, so an idea without one ends here and lacks
  // those fields.
  if (key == nullptr) return out;
  add_user_records(store, *key, out);
  // A corrected idea leads to its current version; the wordings it had are its history.
  if (std::optional<std::string> current = store.current_of(*key); current && *current != *key) {
    out["superseded_by"] = *current;
  }
  const std::vector<IdeaVersion> history = store.history_of(*key);
  // A single version is the idea itself and would only repeat the fields above, so the history
  // appears from two versions on.
  if (history.size() > 1) {
    Json versions = Json::array();
    for (const IdeaVersion& v : history) {
      versions.push_back(Json{{"id", v.id},
                              {"statement", v.statement},
                              {"quote", v.quote},
                              {"speaker", v.speaker ? Json(*v.speaker) : Json(nullptr)},
                              {"t_start", v.t_start},
                              {"tx_in", v.tx_in}});
    }
    out["history"] = std::move(versions);
  }
  return out;
}

Json describe_note(const NoteRow& note) {
  Json out = note_json(note);
  out["item"] = "note";
  out["target_item"] = note.target_item;
  // An empty media_id becomes null, the form that absent values take elsewhere in this output.
  out["media_id"] = note.media_id.empty() ? Json(nullptr) : Json(note.media_id);
  return out;
}

Json describe_tag(const TessaryStore& store, const TagRow& tag) {
  Json out{{"item", "tag"}, {"id", tag.id}, {"name", tag.name}};
  Json items = Json::array();
  for (const std::string& key : store.tagged_keys(tag.id)) {
    const std::optional<UserTarget> target = store.user_target(key);
    // A key does not tell which kind of item it names, so the kind comes from user_target(), with
    // "idea" used when that finds nothing.
    items.push_back(Json{{"id", key}, {"item", target ? target->item : "idea"}});
  }
  out["items"] = std::move(items);
  return out;
}

Json describe_entity(const TessaryStore& store, NodeId id, const Props& p) {
  Json out = fields(p);
  out["item"] = "entity";
  if (const std::string* aliases = prop_text(p, "aliases")) {
    // Aliases are kept as JSON text, which fields() copied as a string. With exceptions off,
    // unreadable text parses to a discarded value that is not an array, so the string then stays
    // in place of a parsed list.
    Json parsed = Json::parse(*aliases, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_array()) out["aliases"] = std::move(parsed);
  }
  std::vector<ostrune::Neighbor> mentions =
      store.db().neighbors(id, ostrune::Direction::Incoming, std::string("mentions"));
  const std::unordered_set<NodeId> superseded = store.superseded_ideas();
  // The edges come in from ideas, so the first of each pair is the idea to test against the set.
  std::erase_if(mentions, [&](const ostrune::Neighbor& n) { return superseded.contains(n.first); });
  // Whole pairs are compared, so the idea's node decides first and the edge only breaks ties,
  // unlike in describe_idea().
  std::sort(mentions.begin(), mentions.end());
  Json ideas = Json::array();
  for (const auto& [idea, edge] : mentions) {
    if (std::optional<ostrune::Node> node = store.db().get_node(idea)) {
      ideas.push_back(Json{{"id", prop(node->props, "id")},
                           {"statement", prop(node->props, "statement")},
                           {"media_id", prop(node->props, "media_id")}});
    }
  }
  out["ideas"] = std::move(ideas);
  return out;
}

// The work's record, parsed when it is JSON, with its key, its venue, the media items that
// present it and the ideas grounded in them (by item, then time).
Json work_fields(const TessaryStore& store, const BibIndex& bib, const Props& p) {
  Json out = Json::object();
  const std::string* record = prop_text(p, "record");
  if (record) {
    Json parsed = Json::parse(*record, nullptr, /*allow_exceptions=*/false);
    // Anything but an object, broken text included, leaves out as {}, so the fields below can
    // still be set.
    if (parsed.is_object()) out = std::move(parsed);
  }
  out["item"] = "work";
  if (record) {
    // The record is read a second time as a Work because key and venue are computed from that
    // type. A record that is good JSON but not a valid work keeps its own fields and lacks these
    // two.
    if (tessary::base::Result<Work> work = parse_work(*record)) {
      out["key"] = work_key(*work);
      out["venue"] = work_venue(*work);
    }
  }
  Json media = Json::array();
  Json ideas = Json::array();
  // The id is taken from the record and not from the node's properties, so an unreadable record
  // leaves both arrays empty.
  if (const auto id = out.find("id"); id != out.end() && id->is_string()) {
    if (auto it = bib.media_by_work.find(id->get<std::string>()); it != bib.media_by_work.end()) {
      for (const std::string& key : it->second) {
        const std::optional<NodeId> node = store.lookup(KeySpace::Media, key);
        std::optional<ostrune::Node> m = node ? store.db().get_node(*node) : std::nullopt;
        // A key in the bibliography index without a node to read is passed over, and its ideas
        // with it.
        if (!m) continue;
        // Used here for its sorted ideas; the media entry below is built from a few properties
        // only. Going item by item gives the order by item, then time.
        Json item = describe_media(store, m->props);
        for (Json& idea : item["ideas"]) {
          // Ideas of several items share one array here, so each needs the key of its own item,
          // which describe_media() leaves out.
          idea["media_id"] = key;
          ideas.push_back(std::move(idea));
        }
        media.push_back(Json{{"id", key},
                             {"title", prop(m->props, "title")},
                             {"url", prop(m->props, "url")},
                             {"kind", prop(m->props, "kind")}});
      }
    }
  }
  out["media"] = std::move(media);
  out["ideas"] = std::move(ideas);
  if (const auto id = out.find("id"); id != out.end() && id->is_string()) {
    add_user_records(store, id->get<std::string>(), out);
  }
  return out;
}

}  // namespace

// Each pointer is dereferenced without a test because the case has already matched the kind it
// belongs to.
Json value_json(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return *value.as_bool();
    case Value::Kind::Int:
      return *value.as_int();
    case Value::Kind::Float:
      return *value.as_float();
    case Value::Kind::String:
      return *value.as_string();
    case Value::Kind::Vector:
      return Json(*value.as_vector());
    // A list can mix kinds and hold further lists, so each element goes through this function
    // again, whereas a vector is converted whole.
    case Value::Kind::List: {
      Json list = Json::array();
      for (const Value& v : *value.as_list()) list.push_back(value_json(v));
      return list;
    }
  }
  return nullptr;
}

// The key spaces are separate, so one key may name a media item and an idea at once. All matches
// are collected in a fixed order: media, idea, entity, work, note, tag. A key that names nothing
// gives an empty array.
Json describe_key(const TessaryStore& store, std::string_view key) {
  Json found = Json::array();
  const ostrune::Ostrune& db = store.db();
  if (auto id = store.lookup(KeySpace::Media, key)) {
    if (auto node = db.get_node(*id)) found.push_back(describe_media(store, node->props));
  }
  // A superseded idea is still found here by its own key, unlike in the lists, and its
  // superseded_by field leads on to the current one.
  if (auto id = store.lookup(KeySpace::Idea, key)) {
    if (auto node = db.get_node(*id)) found.push_back(describe_idea(store, *id, node->props));
  }
  if (auto id = store.lookup(KeySpace::Entity, key)) {
    if (auto node = db.get_node(*id)) found.push_back(describe_entity(store, *id, node->props));
  }
  if (std::optional<std::string> work = store.find_work(key)) {
    // find_work() gives the work's id as text and the bibliography index maps that to a node, so
    // the index is fetched only after a hit. It is passed on because work_fields() needs it for
    // the media items.
    const BibIndex bib = store.bib();
    if (auto it = bib.work_nodes.find(*work); it != bib.work_nodes.end()) {
      if (auto node = db.get_node(it->second))
        found.push_back(work_fields(store, bib, node->props));
    }
  }
  if (std::optional<NoteRow> note = store.note(key)) found.push_back(describe_note(*note));
  if (std::optional<TagRow> tag = store.tag(key)) found.push_back(describe_tag(store, *tag));
  return found;
}

// Names must match exactly, so "idea" and "Media" both give nothing.
std::optional<ItemKind> item_kind_from_name(std::string_view name) {
  if (name == "media") return ItemKind::Media;
  if (name == "ideas") return ItemKind::Ideas;
  if (name == "entities") return ItemKind::Entities;
  if (name == "works") return ItemKind::Works;
  if (name == "notes") return ItemKind::Notes;
  if (name == "tags") return ItemKind::Tags;
  return std::nullopt;
}

Json list_items(const TessaryStore& store, ItemKind kind) {
  const ostrune::Ostrune& db = store.db();
  Json list = Json::array();
  switch (kind) {
    case ItemKind::Media: {
      // Fetched once and used for the idea count of every item in the list.
      const std::unordered_set<NodeId> superseded = store.superseded_ideas();
      for (NodeId id : nodes_in_order(store, "media")) {
        auto node = db.get_node(id);
        if (!node) continue;
        // Ideas are counted through this key, so an item without a text id shows 0.
        const std::string* key = prop_text(node->props, "id");
        list.push_back(Json{{"id", prop(node->props, "id")},
                            {"kind", prop(node->props, "kind")},
                            {"title", prop(node->props, "title")},
                            {"url", prop(node->props, "url")},
                            {"ideas", key ? ideas_of_media(store, *key, superseded).size() : 0}});
      }
      break;
    }
    case ItemKind::Ideas: {
      const std::unordered_set<NodeId> superseded = store.superseded_ideas();
      for (NodeId id : nodes_in_order(store, "idea")) {
        // Tested by node id before the node is read, so a superseded idea costs no read.
        if (superseded.contains(id)) continue;
        auto node = db.get_node(id);
        if (!node) continue;
        list.push_back(Json{{"id", prop(node->props, "id")},
                            {"media_id", prop(node->props, "media_id")},
                            {"t_start", number(node->props, "t_start")},
                            {"statement", prop(node->props, "statement")},
                            {"speaker", prop(node->props, "speaker")}});
      }
      break;
    }
    case ItemKind::Notes:
      for (const NoteRow& note : store.all_notes()) list.push_back(describe_note(note));
      break;
    case ItemKind::Tags:
      for (const TagRow& tag : store.all_tags()) {
        list.push_back(Json{{"id", tag.id}, {"name", tag.name}, {"items", tag.items}});
      }
      break;
    case ItemKind::Entities: {
      const std::unordered_set<NodeId> superseded = store.superseded_ideas();
      for (NodeId id : nodes_in_order(store, "entity")) {
        auto node = db.get_node(id);
        if (!node) continue;
        std::vector<ostrune::Neighbor> mentions =
            db.neighbors(id, ostrune::Direction::Incoming, std::string("mentions"));
        // Removed before counting: four mentions of which one comes from a superseded idea show as
        // 3.
        std::erase_if(mentions,
                      [&](const ostrune::Neighbor& n) { return superseded.contains(n.first); });
        list.push_back(Json{{"id", prop(node->props, "id")},
                            {"label", prop(node->props, "label")},
                            {"type", prop(node->props, "type")},
                            {"mentions", mentions.size()}});
      }
      break;
    }
    case ItemKind::Works: {
      for (NodeId id : nodes_in_order(store, "work")) {
        auto node = db.get_node(id);
        // A node that cannot be read and one without a text record both give a null pointer here
        // and are skipped alike.
        const std::string* record = node ? prop_text(node->props, "record") : nullptr;
        if (!record) continue;
        Json work = Json::parse(*record, nullptr, /*allow_exceptions=*/false);
        tessary::base::Result<Work> parsed = parse_work(*record);
        // The JSON is the base of the row and the Work supplies the key, the venue and the
        // retraction, so both readings must succeed. This is stricter than work_fields(), which
        // shows whatever it could read.
        if (!work.is_object() || !parsed) continue;
        work["key"] = work_key(*parsed);
        work["venue"] = work_venue(*parsed);
        work["retracted"] = parsed->retraction.has_value();
        list.push_back(std::move(work));
      }
      break;
    }
  }
  return list;
}

}  // namespace tessary::store
