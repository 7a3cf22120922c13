#include "tessary-store/store_export.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessary-core/media.h"
#include "tessary-core/unicode.h"
#include "tessary-store/bib_records.h"
#include "tessary-store/stored_items.h"
#include "tessary-store/user_records.h"

namespace tessary::store {
namespace {

using Json = nlohmann::json;
using ostrune::Props;

Json text_or_null(const Props& props, std::string_view key) {
  const std::string* s = prop_text(props, key);
  return s ? Json(*s) : Json(nullptr);
}

Json text_or(const Props& props, std::string_view key, std::string_view fallback) {
  const std::string* s = prop_text(props, key);
  return s ? Json(*s) : Json(std::string(fallback));
}

void write_line(std::ostream& out, const Json& line) {
  out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

Json media_line(const Props& p) {
  const std::string* kind = prop_text(p, "kind");
  const std::optional<double> duration = prop_number(p, "duration_s");
  Json line{{"type", "media"},
            {"id", text_or(p, "id", "")},
            {"platform", text_or(p, "platform", "")},
            {"url", text_or(p, "url", "")},
            {"kind", core::media_kind_name(core::media_kind_from_str_or_av(kind ? *kind : ""))},
            {"duration_s", duration ? Json(*duration) : Json(nullptr)},
            {"title", text_or_null(p, "title")},
            {"uploader", text_or_null(p, "uploader")},
            {"upload_date", text_or_null(p, "upload_date")},
            {"native_language", text_or_null(p, "native_language")},
            {"license", text_or_null(p, "license")}};
  if (const std::string* work = prop_text(p, "work_id")) line["work"] = *work;
  return line;
}

// A record line: the record's members with its "type".
Json record_line(const char* type, Json record) {
  record["type"] = type;
  return record;
}

// The statement as it was written. A blank statement was stored as its fallback (the trimmed
// quote, or "Grounded moment in " + the media key), but the key was derived from the blank
// one; of the two candidates, the one that gives the stored key is taken. Nothing when
// neither does.
std::optional<std::string> written_statement(const std::string& key, const std::string& media_key,
                                             const IdeaWrite& write, bool quote_keyed) {
  if (idea_key(media_key, write, quote_keyed) == key) return write.statement;
  IdeaWrite blank = write;
  blank.statement.clear();
  if (idea_key(media_key, blank, quote_keyed) == key) return std::string();
  return std::nullopt;
}

struct EntityInfo {
  std::string name;
  std::string type;
};

}  // namespace

ExportCounts export_jsonl(const TessaryStore& store, std::ostream& out,
                          const ExportProgress& progress) {
  ExportCounts counts;
  const ostrune::Ostrune& db = store.db();
  const std::vector<NodeId> media = nodes_in_order(store, "media");
  const std::vector<NodeId> ideas = nodes_in_order(store, "idea");
  const uint64_t total = media.size() + ideas.size();
  uint64_t done = 0;
  auto step = [&] {
    if (progress && (++done & 1023) == 0) progress(done, total);
  };

  // The bibliography first, so that the media lines after it can name their works: each
  // work whole (its notice included) and each merge, in the order they were written.
  for (NodeId id : nodes_in_order(store, "work")) {
    std::optional<Work> work = store.work_record(id);
    if (!work) continue;
    write_line(out, record_line("work", work_value(*work)));
    ++counts.works;
    counts.notices += work->retraction.has_value();
    ++counts.lines;
  }
  for (NodeId id : nodes_in_order(store, "bib_merge")) {
    std::optional<ostrune::Node> node = db.get_node(id);
    const std::string* record = node ? prop_text(node->props, "record") : nullptr;
    if (!record) continue;
    tessary::base::Result<BibMerge> merge = parse_bib_merge(*record);
    if (!merge) continue;
    write_line(out, record_line("bib_merge", bib_merge_value(*merge)));
    ++counts.merges;
    ++counts.lines;
  }

  for (NodeId id : media) {
    step();
    std::optional<ostrune::Node> node = db.get_node(id);
    if (!node || !prop_text(node->props, "id")) continue;
    write_line(out, media_line(node->props));
    ++counts.media;
    ++counts.lines;
  }

  // Entities are created by the first line that names them, with that line's type; later
  // lines only link them. `created` holds the entities an earlier line has created.
  std::unordered_set<NodeId> created;
  std::map<NodeId, EntityInfo> entities;
  auto entity_info = [&](NodeId id) -> const EntityInfo* {
    auto it = entities.find(id);
    if (it == entities.end()) {
      std::optional<ostrune::Node> node = db.get_node(id);
      if (!node) return nullptr;
      const std::string* label = prop_text(node->props, "label");
      const std::string* type = prop_text(node->props, "type");
      const std::string* key = prop_text(node->props, "id");
      it = entities.emplace(id, EntityInfo{label ? *label
                                           : key ? *key
                                                 : "",
                                           type ? *type : ""})
               .first;
    }
    return &it->second;
  };

  const bool quote_keyed = quote_keyed_mode();
  for (NodeId id : ideas) {
    step();
    std::optional<ostrune::Node> node = db.get_node(id);
    if (!node) continue;
    const Props& p = node->props;
    const std::string* key = prop_text(p, "id");
    const std::string* media_key = prop_text(p, "media_id");
    if (!key || !media_key) continue;
    if (!store.lookup(KeySpace::Media, *media_key)) ++counts.without_media;

    IdeaWrite write;
    if (const std::string* s = prop_text(p, "statement")) write.statement = *s;
    if (const std::string* s = prop_text(p, "quote")) write.quote = *s;
    write.t_start = prop_number(p, "t_start").value_or(0.0);
    if (std::optional<std::string> written =
            written_statement(*key, *media_key, write, quote_keyed)) {
      write.statement = std::move(*written);
    } else {
      ++counts.rekeyed;
    }

    Json line{{"type", "idea"},
              {"media_id", *media_key},
              {"statement", write.statement},
              {"kind", text_or(p, "kind", "idea")},
              {"quote", write.quote},
              {"channel", text_or(p, "channel", "speech")},
              {"source", text_or(p, "source", "human_caption")},
              {"speaker", text_or_null(p, "speaker")},
              {"visual", text_or_null(p, "visual")},
              {"t_start", write.t_start},
              {"t_end", prop_number(p, "t_end").value_or(0.0)},
              {"confidence", prop_number(p, "confidence").value_or(0.7)}};

    // The mentioned entities in the order they were linked. An entity that no earlier line
    // has created takes the type this line passes; when those types differ, each type gets a
    // line of its own. Each line names the entities of its own type and of the lines before
    // it, so the last line names them all: a plain ingest links each entity once, and an
    // ingest --update, which makes an idea's entities exactly those of a line, ends with all.
    std::vector<ostrune::Neighbor> mentions =
        db.neighbors(id, ostrune::Direction::Outgoing, std::string("mentions"));
    std::sort(mentions.begin(), mentions.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::string> types;                           // one line each
    std::vector<std::pair<const EntityInfo*, size_t>> named;  // (entity, first line naming it)
    for (const auto& [entity, edge] : mentions) {
      const EntityInfo* info = entity_info(entity);
      if (!info) continue;
      size_t line_index = 0;
      if (created.insert(entity).second) {
        auto type = std::find(types.begin(), types.end(), info->type);
        line_index = static_cast<size_t>(type - types.begin());
        if (type == types.end()) types.push_back(info->type);
      }
      named.emplace_back(info, line_index);
    }
    if (types.empty()) types.emplace_back();
    for (size_t k = 0; k < types.size(); ++k) {
      Json names = Json::array();
      for (const auto& [info, first_line] : named) {
        if (first_line <= k) names.push_back(info->name);
      }
      line["entities"] = std::move(names);
      line["entity_type"] = types[k].empty() ? Json(nullptr) : Json(types[k]);
      write_line(out, line);
      ++counts.lines;
    }
    ++counts.ideas;
  }
  export_user_records(store, out, counts);
  if (progress) progress(total, total);
  return counts;
}

void export_user_records(const TessaryStore& store, std::ostream& out, ExportCounts& counts) {
  const ostrune::Ostrune& db = store.db();
  auto key_of = [&](NodeId id) -> std::optional<std::string> {
    std::optional<ostrune::Node> node = db.get_node(id);
    const std::string* key = node ? prop_text(node->props, "id") : nullptr;
    if (!key) return std::nullopt;
    return *key;
  };
  // Notes on the version they were written on; tags and links in the order they were made,
  // so that a tag keeps the name it was first given and the current version stays current.
  for (NodeId id : nodes_in_order(store, kNoteLabel)) {
    std::optional<ostrune::Node> node = db.get_node(id);
    if (!node) continue;
    std::optional<std::string> target;
    for (const auto& [to, edge] :
         db.neighbors(id, ostrune::Direction::Outgoing, std::string(kAnnotatesLabel))) {
      target = key_of(to);
    }
    const std::string* text = prop_text(node->props, "text");
    if (!target || !text) continue;
    write_line(out, Json{{"type", "note"}, {"target", *target}, {"text", *text}});
    ++counts.notes;
    ++counts.lines;
  }
  auto edges_in_order = [&](std::string_view label) {
    std::vector<ostrune::EdgeId> ids = db.graph().edges_with_label(label);
    std::sort(ids.begin(), ids.end());
    std::vector<ostrune::Edge> edges;
    for (ostrune::EdgeId id : ids) {
      if (std::optional<ostrune::Edge> edge = db.graph().get_edge(id)) edges.push_back(*edge);
    }
    return edges;
  };
  for (const ostrune::Edge& edge : edges_in_order(kTaggedLabel)) {
    std::optional<std::string> item = key_of(edge.from);
    std::optional<ostrune::Node> tag = db.get_node(edge.to);
    const std::string* name = tag ? prop_text(tag->props, "name") : nullptr;
    if (!item || !name) continue;
    write_line(out, Json{{"type", "tag"}, {"key", *item}, {"tags", Json::array({*name})}});
    ++counts.tags;
    ++counts.lines;
  }
  for (const ostrune::Edge& edge : edges_in_order(kSupersedesLabel)) {
    std::optional<std::string> newer = key_of(edge.from);
    std::optional<std::string> older = key_of(edge.to);
    if (!newer || !older) continue;
    write_line(out, Json{{"type", "supersedes"}, {"idea", *newer}, {"supersedes", *older}});
    ++counts.corrections;
    ++counts.lines;
  }
}

}  // namespace tessary::store
