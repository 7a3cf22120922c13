// `tessary note`, `edit`, `tag` and `untag`: the researcher's own records in a store. Each
// checks its input before it writes (an error naming what is wrong, nothing written), and
// forces the log before it reports success. Written again after a stop, each finishes what
// the stopped run began: a note or a tag already there is not written twice.

#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tessary-base/printable.h"
#include "tessary-cli/meaning.h"
#include "tessary-cli/more_commands.h"
#include "tessary-cli/store_access.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-store/store_appender.h"
#include "tessary-store/tessary_store.h"
#include "tessary-store/user_records.h"

namespace tessary::cli {
namespace {

using nlohmann::json;

// The parser writes into these fields through references bound in add_note_command, and run_note
// reads them afterwards.
struct NoteArgs {
  std::string store_dir;
  std::string key;
  std::string text;
  bool json = false;
};

struct EditArgs {
  std::string store_dir;
  std::string key;
  // An option that was not given stays empty, which is distinct from one given as blank text: a
  // blank --speaker counts as a correction.
  std::optional<std::string> statement, quote, speaker;
  std::optional<double> t_start;
  bool json = false;
};

// Shared by tag and untag, which bind the same fields except for missing_ok.
struct TagArgs {
  std::string store_dir;
  std::string key;
  std::vector<std::string> tags;
  bool missing_ok = false;  // untag: skip tags the item does not carry
  bool json = false;
};

// "idea 0123abcd" as messages name an item.
std::string item_name(const store::UserTarget& item) {
  return item.item + " " + base::printable(item.key);
}

// Turns the key as typed into the item it names, or into an error that quotes the key and the
// directory. Callers report the key held in the result, which need not be spelled as the user
// typed it.
tessary::base::Result<store::UserTarget> target_of(const store::TessaryStore& store,
                                                   const std::string& key, const std::string& dir) {
  std::optional<store::UserTarget> item = store.user_target(key);
  if (!item) {
    return tessary::base::fail("no idea, media item or work has the key \"" + base::printable(key) +
                               "\" in " + dir);
  }
  return *item;
}

// Resolves the target before writing, so an unknown key ends the command with nothing added.
// Output comes only after finish_writes has succeeded.
tessary::base::Status run_note(const NoteArgs& args, std::ostream& out) {
  auto store = TRY(open_store_for_writing(args.store_dir, MustExist::Yes));
  const store::UserTarget item = TRY(target_of(*store, args.key, args.store_dir));
  // add_note reports through this pointer whether it wrote anything. A note that was already there
  // is a success too: the command prints its key with "already noted", or "added": false in JSON.
  store::WriteOutcome outcome = store::WriteOutcome::Unchanged;
  const std::string key =
      TRY(unless_write_failed(*store, store->add_note(args.key, args.text, &outcome)));
  TRY(finish_writes(*store, args.store_dir));
  keep_vectors_current(args.store_dir);  // a note is found by its meaning too
  const bool added = outcome == store::WriteOutcome::Added;
  if (args.json) {
    out << ffi::dump_json(json{
               {"key", key}, {"target", item.key}, {"target_item", item.item}, {"added", added}})
        << '\n';
    return {};
  }
  out << (added ? "noted " : "already noted ") << key << " on " << item_name(item) << '\n';
  return {};
}

// Corrects the fields that were given and tells three outcomes apart from two facts: the
// WriteOutcome, and whether the idea's key after the edit equals its key before.
tessary::base::Status run_edit(const EditArgs& args, std::ostream& out) {
  // Tested before the store is opened for writing, so an edit without any correction never touches
  // it. The test is for presence, not content, so a start of 0 seconds passes.
  if (!args.statement && !args.quote && !args.speaker && !args.t_start) {
    return tessary::base::fail(
        std::string("nothing to correct: give --statement, --quote, --speaker or --t-start"));
  }
  auto store = TRY(open_store_for_writing(args.store_dir, MustExist::Yes));
  // Only the idea key space is searched, so the key of a media item or a work is refused here. The
  // dereference of current_of below relies on this check.
  if (!store->lookup(store::KeySpace::Idea, args.key)) {
    return tessary::base::fail("no idea has the key \"" + base::printable(args.key) + "\" in " +
                               args.store_dir);
  }
  // The typed key may belong to an older version. The current version's key has to be read before
  // the edit, as it is what the new key is compared with and what "supersedes" reports.
  const std::string before = *store->current_of(args.key);
  store::IdeaEdit edit{args.statement, args.quote, args.speaker, args.t_start};
  store::WriteOutcome outcome = store::WriteOutcome::Unchanged;
  const std::string now =
      TRY(unless_write_failed(*store, store->edit_idea(args.key, edit, &outcome)));
  TRY(finish_writes(*store, args.store_dir));
  keep_vectors_current(args.store_dir);
  // Fields replaced in place are records the kept key index does not follow.
  if (outcome == store::WriteOutcome::Replaced && now == before) {
    (void)store::keep_key_index(*store);
  }
  if (args.json) {
    // A null "supersedes" means that the key stayed, not that nothing happened; "changed" settles
    // that. An edit in place gives null and true, an edit that changed nothing and kept its key
    // gives null and false, and a new version gives the old key and true.
    out << ffi::dump_json(json{{"key", now},
                               {"supersedes", now == before ? json(nullptr) : json(before)},
                               {"changed", outcome != store::WriteOutcome::Unchanged}})
        << '\n';
    return {};
  }
  // This case comes first because an unchanged idea can also have equal keys, and would otherwise
  // be reported as corrected in place.
  if (outcome == store::WriteOutcome::Unchanged) {
    out << "idea " << now << " already reads so; nothing changed\n";
  } else if (now == before) {
    out << "corrected idea " << now << " in place (its key stays)\n";
  } else {
    out << "corrected idea " << before << ": the current version is now " << now << '\n';
  }
  return {};
}

tessary::base::Status run_tag(const TagArgs& args, std::ostream& out) {
  // Every name is checked before the store is opened, so one bad name among several stops the
  // command before any tag is written.
  for (const std::string& tag : args.tags) TRY(store::checked_tag_name(tag));
  auto store = TRY(open_store_for_writing(args.store_dir, MustExist::Yes));
  const store::UserTarget item = TRY(target_of(*store, args.key, args.store_dir));
  const uint64_t added = TRY(unless_write_failed(*store, store->add_tags(args.key, args.tags)));
  TRY(finish_writes(*store, args.store_dir));
  std::vector<std::string> names;
  // Read back after the write, so the list also holds tags from earlier runs: an item that had one
  // tag and gained another shows both, after "(1 new)".
  for (const store::TagRow& tag : store->tags_of(item.key)) names.push_back(tag.name);
  if (args.json) {
    out << ffi::dump_json(json{{"key", item.key}, {"added", added}, {"tags", names}}) << '\n';
    return {};
  }
  out << "tagged " << item_name(item) << " (" << added << " new):";
  for (const std::string& name : names) out << ' ' << base::printable(name);
  out << '\n';
  return {};
}

// Takes tags off one item. By default it is all or nothing: the names are compared with the tags
// the item carries before anything is dropped.
tessary::base::Status run_untag(const TagArgs& args, std::ostream& out) {
  auto store = TRY(open_store_for_writing(args.store_dir, MustExist::Yes));
  const store::UserTarget item = TRY(target_of(*store, args.key, args.store_dir));
  std::vector<std::string> carried;
  for (const store::TagRow& tag : store->tags_of(item.key)) carried.push_back(tag.id);
  std::vector<std::string> missing;
  for (const std::string& tag : args.tags) {
    // Tags are compared by key, not by the typed name, so a different spelling that gives the same
    // key still matches.
    if (std::find(carried.begin(), carried.end(), store::tag_key(tag)) == carried.end()) {
      missing.push_back(tag);
    }
  }
  // Each absent tag is named on standard error, then the command fails ahead of drop_tags. With
  // two tags typed and one of them absent, the other stays on the item as well.
  if (!missing.empty() && !args.missing_ok) {
    for (const std::string& tag : missing) {
      std::cerr << base::printable(tag) << ": not a tag of " << item_name(item) << '\n';
    }
    return tessary::base::fail(
        std::to_string(missing.size()) + (missing.size() == 1 ? " tag is" : " tags are") +
        " not on " + item_name(item) + "; nothing was taken off (--missing-ok skips such tags)");
  }
  const uint64_t dropped = TRY(unless_write_failed(*store, store->drop_tags(args.key, args.tags)));
  // The removal is finished before the key index is kept again. The result of that later step is
  // discarded, so it cannot turn a completed removal into a failed command.
  TRY(finish_writes(*store, args.store_dir));
  (void)store::keep_key_index(*store);
  if (args.json) {
    out << ffi::dump_json(json{{"key", item.key}, {"removed", dropped}, {"not_found", missing}})
        << '\n';
    return {};
  }
  // Reached with absent tags only under --missing-ok. They go to standard error, apart from the
  // result line; in JSON they are listed under "not_found" instead.
  for (const std::string& tag : missing) {
    std::cerr << base::printable(tag) << ": not a tag of " << item_name(item)
              << ", nothing to take off\n";
  }
  out << "took " << dropped << (dropped == 1 ? " tag" : " tags") << " off " << item_name(item)
      << '\n';
  return {};
}

// A command over one item of a store: its STORE_DIR and KEY arguments.
CLI::App* item_command(CLI::App& app, const char* name, const char* description,
                       std::string& store_dir, std::string& key) {
  // The options keep references to store_dir and key, so both must live until parsing is over.
  CLI::App* cmd = app.add_subcommand(name, description);
  cmd->add_option("STORE_DIR", store_dir, "Store directory")->required();
  cmd->add_option("KEY", key, "Key of the idea or media item; id, cite key or DOI of a work")
      ->required();
  return cmd;
}

}  // namespace

Registered add_note_command(CLI::App& app) {
  // Parsing happens after this function has returned. The options refer to fields of this object,
  // and the copy of the pointer in the returned callback keeps it alive; a local struct would
  // leave them dangling. The other commands here do the same.
  auto args = std::make_shared<NoteArgs>();
  CLI::App* cmd = item_command(
      app, "note", "Attach a note of your own to an idea, a media item or a work (shown as yours)",
      args->store_dir, args->key);
  cmd->add_option("TEXT", args->text, "The note")->required();
  cmd->add_flag("--json", args->json, "Print the note's key as JSON");
  return {cmd, [args](std::ostream& out) { return run_note(*args, out); }};
}

Registered add_edit_command(CLI::App& app) {
  auto args = std::make_shared<EditArgs>();
  // Does not use item_command, since its KEY can name an idea only and its help text says so.
  CLI::App* cmd = app.add_subcommand(
      "edit",
      "Correct an idea: the corrected version takes its place, the old wording is kept as "
      "history and its key leads to the new one");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory")->required();
  cmd->add_option("KEY", args->key, "Key of the idea (an older version's key leads to it)")
      ->required();
  cmd->add_option("--statement", args->statement, "The corrected statement");
  cmd->add_option("--quote", args->quote, "The corrected quote");
  cmd->add_option("--speaker", args->speaker, "The corrected speaker (blank: none)");
  // The check runs in the parser, so a negative start is refused before run_edit is called.
  cmd->add_option("--t-start", args->t_start, "The corrected start, in seconds")
      ->check(CLI::NonNegativeNumber);
  cmd->add_flag("--json", args->json, "Print the outcome as JSON");
  return {cmd, [args](std::ostream& out) { return run_edit(*args, out); }};
}

Registered add_tag_command(CLI::App& app) {
  auto args = std::make_shared<TagArgs>();
  CLI::App* cmd =
      item_command(app, "tag", "Tag an idea, a media item or a work (search finds it by tag:NAME)",
                   args->store_dir, args->key);
  // Being a vector, this positional takes all the remaining words; required() asks for at least
  // one.
  cmd->add_option("TAG", args->tags, "Tag names (letter case and spacing are folded)")->required();
  cmd->add_flag("--json", args->json, "Print the item's tags as JSON");
  return {cmd, [args](std::ostream& out) { return run_tag(*args, out); }};
}

Registered add_untag_command(CLI::App& app) {
  auto args = std::make_shared<TagArgs>();
  CLI::App* cmd = item_command(
      app, "untag", "Take tags off an idea, a media item or a work (a tag on nothing goes)",
      args->store_dir, args->key);
  cmd->add_option("TAG", args->tags, "Tag names")->required();
  // Meant for repeating a stopped run: tags already gone would otherwise make the second attempt
  // fail.
  cmd->add_flag("--missing-ok", args->missing_ok,
                "Skip tags the item does not carry (as after an untag that was stopped midway)");
  cmd->add_flag("--json", args->json, "Print the counts as JSON");
  return {cmd, [args](std::ostream& out) { return run_untag(*args, out); }};
}

}  // namespace tessary::cli
