// `tessary show` and `tessary list`: what a store holds, for people (text) and for programs
// (--json). Both only read the store, so they work beside a running writer.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tessary-base/printable.h"
#include "tessary-cli/more_commands.h"
#include "tessary-cli/store_access.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-store/partial_store.h"
#include "tessary-store/reference.h"
#include "tessary-store/store_browse.h"

namespace tessary::cli {
namespace {

using nlohmann::json;

// Registers the show, cite and list subcommands and carries them out. An add_ function binds the
// command line's options to an argument struct and returns the subcommand with a callback; once
// parsing has filled the struct, the callback hands it to the matching run_ function. That
// function opens the store, asks the store library for JSON values or a finished reference, and
// writes the result to the given stream. The damage check comes last, after the output, and its
// status becomes the command's result, so a caller has to look at the status as well as the text.
struct ShowArgs {
  std::string store_dir;
  std::string key;
  bool json = false;
  bool allow_damage = false;
};

// An empty style means that none was given; run_cite then takes the first entry of kStyles.
struct CiteArgs {
  std::string store_dir;
  std::string key;
  std::string style;
  bool allow_damage = false;
};

struct ListArgs {
  std::string store_dir;
  std::string what;
  bool json = false;
  bool allow_damage = false;
};

// A scalar as text: strings made printable, null as "-", numbers and flags as JSON writes
// them.
std::string scalar_text(const json& v) {
  // Strings lose their quotes here, so in text output a null and the string "-" look the same;
  // --json keeps them apart.
  if (v.is_string()) return base::printable(v.get<std::string>());
  if (v.is_null()) return "-";
  return ffi::dump_json(v);
}

// One linked item on one line: its scalar fields in the order given, then the rest sorted.
std::string summary(const json& v, const std::vector<std::string>& first) {
  if (!v.is_object()) return scalar_text(v);
  std::string line;
  // Values are written without their keys, two spaces apart, and nested arrays and objects are
  // dropped to keep the item on one line. With kLeadingFields,
  // {"id":"a1","statement":"x","t_start":3.5} gives "a1  3.5  x".
  auto add = [&](const json& field) {
    if (field.is_structured()) return;
    if (!line.empty()) line += "  ";
    line += scalar_text(field);
  };
  for (const std::string& key : first) {
    if (v.contains(key)) add(v.at(key));
  }
  // Keys named in `first` were handled above, so skipping them here keeps a field from appearing
  // twice.
  for (const auto& [key, field] : v.items()) {
    if (std::find(first.begin(), first.end(), key) == first.end()) add(field);
  }
  return line;
}

// One list serves linked items of different kinds: summary passes over the names an item lacks,
// and the order here is the order printed.
const std::vector<std::string> kLeadingFields = {"id",    "t_start",   "label",
                                                 "title", "statement", "text"};

void print_item(const json& item, std::ostream& out) {
  out << item.value("item", "item") << ' ' << scalar_text(item.value("id", json(nullptr))) << '\n';
  // The width has to be taken over the same fields the next loop prints; otherwise width + 2 -
  // key.size() could wrap below zero. With keys "kind" and "title" the width is 5, so "kind" is
  // followed by three spaces and "title" by two.
  size_t width = 0;
  for (const auto& [key, v] : item.items()) {
    if (!v.is_structured() && key != "item" && key != "id") width = std::max(width, key.size());
  }
  for (const auto& [key, v] : item.items()) {
    if (v.is_structured() || key == "item" || key == "id") continue;
    out << "  " << key << std::string(width + 2 - key.size(), ' ') << scalar_text(v) << '\n';
  }
  // Linked items follow in a second pass, so that the item's own scalar fields stay together at
  // the top. An empty array still gets its heading, with (0).
  for (const auto& [key, v] : item.items()) {
    if (v.is_object()) {
      out << "  " << key << ": " << summary(v, kLeadingFields) << '\n';
    } else if (v.is_array()) {
      out << "  " << key << " (" << v.size() << ")\n";
      for (const json& e : v) out << "    " << summary(e, kLeadingFields) << '\n';
    }
  }
}

tessary::base::Status run_show(const ShowArgs& args, std::ostream& out) {
  // The key's part of the store when the kept places file can give it, else the whole store.
  TRY(with_context(check_store_dir(args.store_dir), [&] { return "open " + args.store_dir; }));
  std::unique_ptr<store::TessaryStore> store = store::open_around_key(args.store_dir, args.key);
  // A null result from open_around_key is not an error, only the sign to read the whole store
  // instead.
  if (!store) store = TRY(open_store_for_reading(args.store_dir));
  const json found = store::describe_key(*store, args.key);
  if (found.empty()) {
    return tessary::base::fail("no media item, idea, entity, work, note or tag has the key \"" +
                               args.key + "\" in " + args.store_dir);
  }
  if (args.json) {
    // One match is written as a bare object and several as an array, so a program reading this
    // must accept both forms.
    out << ffi::dump_json(found.size() == 1 ? found[0] : found) << '\n';
    return refuse_damaged(*store, args.store_dir, args.allow_damage);
  }
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0) out << '\n';
    // The notice goes before the item, so a reader meets the key of the current version before the
    // superseded content.
    if (const auto current = found[i].find("superseded_by"); current != found[i].end()) {
      out << "corrected: the current version is " << scalar_text(*current) << " (tessary show "
          << base::printable(args.store_dir) << ' ' << scalar_text(*current) << ")\n";
    }
    print_item(found[i], out);
  }
  return refuse_damaged(*store, args.store_dir, args.allow_damage);
}

tessary::base::Status run_cite(const CiteArgs& args, std::ostream& out) {
  // The style is settled before the store is opened, so an unknown name fails without reading
  // anything. The help text in add_cite_command calls the default apa, so the first entry of
  // kStyles and that text must change together.
  const store::ReferenceStyle* style =
      args.style.empty() ? &store::kStyles.front() : store::find_style(args.style);
  if (style == nullptr) {
    std::string names;
    for (const store::ReferenceStyle& s : store::kStyles) {
      names += (names.empty() ? "" : ", ") + std::string(s.name);
    }
    return tessary::base::fail("no citation style \"" + args.style + "\" (the styles: " + names +
                               ")");
  }
  auto store = TRY(open_store_for_reading(args.store_dir));
  const std::optional<std::string> reference = store::reference_of_key(*store, args.key, *style);
  if (!reference) {
    return tessary::base::fail("no work, media item or idea has the key \"" + args.key + "\" in " +
                               args.store_dir);
  }
  out << base::printable(*reference) << '\n';
  return refuse_damaged(*store, args.store_dir, args.allow_damage);
}

// Text columns of each listing, in order.
std::vector<std::string> list_columns(store::ItemKind kind) {
  // These names are looked up as keys of the listed items, and run_list prints "-" for one that an
  // item lacks. Their order fixes the column positions that scripts cut by.
  switch (kind) {
    case store::ItemKind::Media:
      return {"id", "kind", "ideas", "title", "url"};
    case store::ItemKind::Ideas:
      return {"id", "media_id", "t_start", "speaker", "statement"};
    case store::ItemKind::Entities:
      return {"id", "type", "mentions", "label"};
    case store::ItemKind::Works:
      return {"key", "authors", "year", "title", "venue"};
    case store::ItemKind::Notes:
      return {"id", "target", "t_start", "text"};
    case store::ItemKind::Tags:
      return {"name", "items", "id"};
  }
  return {};
}

// "Knuth; Müller; Zola": family names (or whole names) of the authors, else of the editors,
// joined; "-" when none.
std::string author_column(const json& work) {
  std::string out;
  auto add = [&](const std::string& name) { out += (out.empty() ? "" : "; ") + name; };
  // Appends the names under `key` and tells whether there was a non-empty array. A literal name
  // wins over a family name, and that over a given name:
  // [{"family":"Zola","given":"Émile"},{"literal":"ACM"}] gives "Zola; ACM".
  auto parts = [&](const char* key) {
    const auto a = work.find(key);
    if (a == work.end() || !a->is_array()) return false;
    for (const json& n : *a) {
      add(n.value("literal", n.value("family", n.value("given", std::string()))));
    }
    return !a->empty();
  };
  // The && stops at the first list that has entries, so authors and editors are never mixed;
  // author_names is read only when both are missing or empty.
  if (!parts("authors") && !parts("editors")) {
    if (const auto names = work.find("author_names"); names != work.end()) {
      for (const json& n : *names) {
        if (n.is_string()) add(n.get<std::string>());
      }
    }
  }
  return out.empty() ? "-" : out;
}

tessary::base::Status run_list(const ListArgs& args, std::ostream& out) {
  // The names accepted here and the IsMember list in add_list_command have to agree, or a word the
  // parser lets through fails at this point.
  const std::optional<store::ItemKind> kind = store::item_kind_from_name(args.what);
  if (!kind) return tessary::base::fail("cannot list \"" + args.what + "\"");
  auto store = TRY(open_store_for_reading(args.store_dir));
  json items = store::list_items(*store, *kind);
  if (args.json) {
    out << ffi::dump_json(items) << '\n';
    return refuse_damaged(*store, args.store_dir, args.allow_damage);
  }
  // Done after the JSON branch has returned, so --json keeps the structured authors. Without it,
  // scalar_text would print the array as raw JSON in the column.
  if (*kind == store::ItemKind::Works) {
    // The authors' family names in one column, the retracted marked in the title's.
    for (json& work : items) work["authors"] = author_column(work);
  }
  // Tab-separated, one item a line, so that cut and sort can take it apart.
  const std::vector<std::string> columns = list_columns(*kind);
  for (const json& item : items) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out << '\t';
      // A missing field becomes null and prints as "-", so the rows of a listing all have the same
      // number of columns.
      std::string cell = scalar_text(item.value(columns[i], json(nullptr)));
      // A tab or line break inside a value would shift the columns or split the row, so each
      // becomes one space.
      for (char& c : cell) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      }
      out << cell;
    }
    out << '\n';
  }
  return refuse_damaged(*store, args.store_dir, args.allow_damage);
}

}  // namespace

// The parser fills the fields through references after this function has returned. The callback's
// copy of the shared pointer keeps them alive until then and while the command runs.
Registered add_show_command(CLI::App& app) {
  auto args = std::make_shared<ShowArgs>();
  CLI::App* cmd = app.add_subcommand(
      "show", "Show a media item, idea, entity, work, note or tag with everything linked to it");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory")->required();
  cmd->add_option("KEY", args->key, "Key of the item (as `list` prints it)")->required();
  cmd->add_flag("--json", args->json, "Print the item as JSON");
  add_allow_damage_flag(*cmd, args->allow_damage, "the answer leaves");
  return {cmd, [args](std::ostream& out) { return run_show(*args, out); }};
}

// The style help is built from kStyles, so a new style shows up without a change here. The parser
// does not check --style; run_cite refuses an unknown name and lists the valid ones.
Registered add_cite_command(CLI::App& app) {
  auto args = std::make_shared<CiteArgs>();
  std::string styles;
  for (const store::ReferenceStyle& s : store::kStyles) {
    styles += "\n  " + std::string(s.name) + ": " + std::string(s.description);
  }
  CLI::App* cmd = app.add_subcommand(
      "cite", "Print the formatted reference of a work, media item or idea, with its link");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory")->required();
  cmd->add_option("KEY", args->key, "Cite key, DOI or id of a work; key of a media item or idea")
      ->required();
  cmd->add_option("--style", args->style, "Citation style (default: apa):" + styles);
  add_allow_damage_flag(*cmd, args->allow_damage, "the answer leaves");
  return {cmd, [args](std::ostream& out) { return run_cite(*args, out); }};
}

// The check on WHAT turns away other words during parsing, before run_list opens a store.
Registered add_list_command(CLI::App& app) {
  auto args = std::make_shared<ListArgs>();
  CLI::App* cmd = app.add_subcommand(
      "list", "List the media, ideas, entities, works, notes or tags of a store, one a line");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory")->required();
  cmd->add_option("WHAT", args->what, "media, ideas, entities, works, notes or tags")
      ->required()
      ->check(CLI::IsMember({"media", "ideas", "entities", "works", "notes", "tags"}));
  cmd->add_flag("--json", args->json, "Print the items as a JSON array");
  add_allow_damage_flag(*cmd, args->allow_damage, "the answer leaves");
  return {cmd, [args](std::ostream& out) { return run_list(*args, out); }};
}

}  // namespace tessary::cli
