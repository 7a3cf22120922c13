#pragma once
// Read-only views of a store for people: what one key names (a media item, an idea, an
// entity or a work) with everything linked to it, and listings of each kind of item. Both
// are JSON values so that every front-end can print them its own way; objects keep their
// keys sorted, lists come in a fixed order (written order, or time within an item).

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessary-store/tessary_store.h"

namespace tessary::store {

// Every item stored under `key`, each an object whose "item" names its kind ("media",
// "idea", "entity", "work") beside its stored fields and its links:
// - media: "ideas" grounded in it (id, statement, speaker, t_start, citation), by time;
// - idea: "citation", "media" (id, title, url, kind) and "entities" (id, label, type);
// - entity: "aliases" as a list, and the "ideas" that mention it (id, statement, media_id);
// - idea: also the "work" its media item presents (id, key, title), when it presents one;
// - work: its record's fields, its "key" (cite key, else id) and "venue", the "media" that
//   present it (id, title, url, kind) and the "ideas" grounded in them (id, media_id,
//   statement, speaker, t_start, citation). A work is found by its id, cite key or DOI.
// - idea, media and work: the researcher's "notes" (id, text, t_start, target, tx_in, "own"
//   true) and "tags" (names); a corrected idea's "superseded_by" (the current version's key)
//   and, when it has more than one wording, its "history" (current first);
// - note: its fields ("own" true) and "target_item"; tag: "name" and the "items" carrying it.
// Media items and works list current ideas only. An empty array when nothing has the key.
nlohmann::json describe_key(const TessaryStore& store, std::string_view key);

enum class ItemKind { Media, Ideas, Entities, Works, Notes, Tags };
std::optional<ItemKind> item_kind_from_name(std::string_view name);

// One object per item in written order: media (id, kind, title, url, ideas), ideas (id,
// media_id, t_start, statement, speaker), entities (id, label, type, mentions), works (every
// member of the record, with "key", "venue" and "retracted"), notes (as describe_key gives
// them), tags (id, name, items) by name. Ideas a correction replaced are left out.
nlohmann::json list_items(const TessaryStore& store, ItemKind kind);

// A stored value as JSON: Null, Bool, Int, Float, String as themselves; vectors and lists
// as arrays.
nlohmann::json value_json(const ostrune::Value& value);

}  // namespace tessary::store
