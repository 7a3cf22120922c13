// `tessary ingest`: checks every line of a JSON Lines file first and writes nothing unless
// all of them are good; then adds media and ideas to the store in file order. A file is read
// twice (checked in one pass, written in a second) so that it is never held in memory; only
// standard input, which cannot be read again, and updates keep the lines between the passes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-base/printable.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/import_tail.h"
#include "tessary-cli/input.h"
#include "tessary-cli/meaning.h"
#include "tessary-cli/progress.h"
#include "tessary-cli/store_access.h"
#include "tessary-core/ascii_text.h"
#include "tessary-import/bib_import.h"
#include "tessary-import/jsonl_ingest.h"
#include "tessary-search/idea_search.h"
#include "tessary-store/idea_write.h"
#include "tessary-store/store_appender.h"
#include "tessary-store/tessary_store.h"

namespace tessary::cli {

namespace {

using Item = std::variant<core::MediaRecord, import::IdeaLine, import::WorkLine, import::MergeLine,
                          import::NoteLine, import::TagLine, import::SupersedesLine>;

struct Checked {
  std::vector<Item> items;  // kept only when asked for
  uint64_t problems = 0;
  uint64_t lines = 0;
  uint64_t records = 0;  // lines of the file but blank ones
  // Media keys that ideas name but no media line gives: key -> first such line.
  std::unordered_map<std::string, uint64_t> media_not_in_file;
  // Works that media lines name but no earlier work line gives: name -> first such line.
  std::unordered_map<std::string, uint64_t> works_not_in_file;
  // Whether any line needs the store's bibliography (a work, a merge, a media item of a
  // work) or the researcher's records (a note, a tag, a correction's link): the store is
  // then opened in full rather than appended to.
  bool needs_bibliography = false;
};

// The names a work line gives its work: its id, its cite key (letter case ignored) and its
// DOI, as TessaryStore::find_work reads them.
void add_work_names(const store::Work& work, std::unordered_set<std::string>& names) {
  names.insert(work.id);
  if (work.cite_key) names.insert(core::ascii_lower(*work.cite_key));
  if (work.doi) names.insert(core::ascii_lower(*work.doi));
}

bool names_work(const std::unordered_set<std::string>& names, const std::string& ref) {
  return names.contains(ref) || names.contains(core::ascii_lower(ref));
}

// Reads and parses every line; prints the first problems as FILE:LINE: message on
// standard error. Besides the lines themselves it checks their order: a media line must
// come before the ideas grounded in it, since an idea written before its media item would
// never be tied to it.
enum class KeepItems { No, Yes };

tessary::base::Result<Checked> check_lines(InputFile& input, bool show_progress, KeepItems keep) {
  Checked checked;
  ProgressBar bar("checking", show_progress);
  std::unordered_set<std::string> media_seen;
  std::unordered_set<std::string> works_seen;
  // Media keys that ideas used before any media line gave them: key -> first such line.
  std::unordered_map<std::string, uint64_t> media_awaited;
  uint64_t line_number = 0;
  auto problem = [&](const std::string& message) {
    if (++checked.problems <= kShownProblems) {
      bar.finish();
      std::cerr << base::printable(input.display_name()) << ':' << line_number << ": "
                << base::printable(message) << '\n';
    }
  };
  for (;;) {
    auto line = TRY(input.next_line());
    if (!line) break;
    ++line_number;
    auto parsed = import::parse_jsonl_line(*line);
    if (parsed && !std::holds_alternative<import::BlankLine>(*parsed)) ++checked.records;
    if (!parsed) {
      problem(parsed.error().to_string());
    } else if (const auto* work = std::get_if<import::WorkLine>(&*parsed)) {
      add_work_names(work->work, works_seen);
      checked.needs_bibliography = true;
    } else if (std::holds_alternative<import::MergeLine>(*parsed) ||
               std::holds_alternative<import::NoteLine>(*parsed) ||
               std::holds_alternative<import::TagLine>(*parsed) ||
               std::holds_alternative<import::SupersedesLine>(*parsed)) {
      checked.needs_bibliography = true;
    } else if (const auto* media = std::get_if<core::MediaRecord>(&*parsed)) {
      media_seen.insert(media->id);
      checked.needs_bibliography = checked.needs_bibliography || media->work.has_value();
      if (media->work && !names_work(works_seen, *media->work)) {
        checked.works_not_in_file.try_emplace(*media->work, line_number);
      }
      if (const auto it = media_awaited.find(media->id); it != media_awaited.end()) {
        problem("media \"" + media->id + "\" comes after an idea grounded in it (line " +
                std::to_string(it->second) + ")");
        media_awaited.erase(it);
      }
    } else if (const auto* idea = std::get_if<import::IdeaLine>(&*parsed)) {
      if (!media_seen.contains(idea->media_id))
        media_awaited.try_emplace(idea->media_id, line_number);
    }
    // Once a line is bad nothing will be written, so later lines are only checked.
    if (parsed && checked.problems == 0 && keep == KeepItems::Yes) {
      std::visit(
          [&](auto&& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (!std::is_same_v<T, import::BlankLine>) {
              checked.items.emplace_back(std::move(item));
            }
          },
          std::move(*parsed));
    }
    if ((line_number & 1023) == 0) bar.update(input.consumed(), input.size(), line_number);
  }
  bar.finish();
  checked.media_not_in_file = std::move(media_awaited);
  checked.lines = line_number;
  return checked;
}

// A media line's work must be in the file (before it) or in the store: prints FILE:LINE
// for each name found in neither, and returns how many.
uint64_t report_missing_works(const Checked& checked, const store::TessaryStore* store,
                              const std::string& file) {
  std::vector<std::pair<uint64_t, std::string>> missing;
  for (const auto& [ref, line] : checked.works_not_in_file) {
    if (store == nullptr || !store->find_work(ref)) missing.emplace_back(line, ref);
  }
  std::sort(missing.begin(), missing.end());
  for (size_t i = 0; i < missing.size() && i < kShownProblems; ++i) {
    std::cerr << base::printable(file) << ':' << missing[i].first << ": media item of the work \""
              << base::printable(missing[i].second)
              << "\", which is neither in the file (before it) nor in the store\n";
  }
  return missing.size();
}

struct Written {
  uint64_t media = 0;
  uint64_t new_media = 0;
  uint64_t updated_media = 0;
  uint64_t ideas = 0;
  uint64_t new_ideas = 0;
  uint64_t updated_ideas = 0;
  uint64_t works = 0;
  uint64_t new_works = 0;
  uint64_t updated_works = 0;
  uint64_t notes = 0;  // lines of the researcher's records, and how many of them were new
  uint64_t new_notes = 0;
  uint64_t tags = 0;
  uint64_t new_tags = 0;
  uint64_t links = 0;
  uint64_t new_links = 0;

  // Counts one item by its kind and what its write did.
  void count(const Item& item, store::WriteOutcome outcome) {
    const bool added = outcome == store::WriteOutcome::Added;
    const bool replaced = outcome == store::WriteOutcome::Replaced;
    if (std::holds_alternative<core::MediaRecord>(item)) {
      ++media;
      new_media += added;
      updated_media += replaced;
    } else if (std::holds_alternative<import::IdeaLine>(item)) {
      ++ideas;
      new_ideas += added;
      updated_ideas += replaced;
    } else if (std::holds_alternative<import::WorkLine>(item)) {
      ++works;
      new_works += added;
      updated_works += replaced;
    } else if (std::holds_alternative<import::NoteLine>(item)) {
      ++notes;
      new_notes += added;
    } else if (std::holds_alternative<import::TagLine>(item)) {
      ++tags;
      new_tags += added;
    } else if (std::holds_alternative<import::SupersedesLine>(item)) {
      ++links;
      new_links += added;
    }
  }
};

// Where the items go. Plain additions go through the log appender when the store's key index
// can vouch for the store, so that their cost follows the file rather than the store;
// otherwise (and for updates) through the store opened in full. An appender that finds its
// key index damaged midway hands over to the opened store, which writes the item again
// (writes are idempotent, so what the appender wrote of it is completed, not repeated).
enum class WriteMode { Add, AddThroughStore, Update };

class ItemWriter {
 public:
  static tessary::base::Result<ItemWriter> open(const std::string& dir, MustExist must_exist,
                                                WriteMode mode) {
    ItemWriter w;
    w.dir_ = dir;
    if (mode == WriteMode::Add) w.appender_ = TRY(open_appender_for_writing(dir, must_exist));
    if (!w.appender_) w.store_ = TRY(open_store_for_writing(dir, must_exist));
    w.update_ = mode == WriteMode::Update;
    return w;
  }

  // The opened store; null while the appender writes.
  const store::TessaryStore* store() const { return store_.get(); }

  bool knows_media(const std::string& key) {
    if (appender_) {
      auto found = appender_->lookup(store::KeySpace::Media, key);
      if (found) return found->has_value();
      if (!hand_over()) return false;
    }
    return store_->lookup(store::KeySpace::Media, key).has_value();
  }

  tessary::base::Result<store::WriteOutcome> write(const Item& item) {
    store::WriteOutcome outcome = store::WriteOutcome::Unchanged;
    if (appender_) {
      // The appender is opened only for files of media (of no work) and ideas.
      tessary::base::Status written = std::visit(
          [&](const auto& i) -> tessary::base::Status {
            using T = std::decay_t<decltype(i)>;
            if constexpr (std::is_same_v<T, core::MediaRecord>) {
              TRY(appender_->add_media(i, &outcome));
            } else if constexpr (std::is_same_v<T, import::IdeaLine>) {
              TRY(appender_->add_idea(i.media_id, i.write, &outcome));
            }
            return {};
          },
          item);
      if (written) return outcome;
      if (appender_->write_failure()) exit_after_failed_write(*appender_->write_failure());
      if (!appender_->key_index_failed()) return tessary::base::fail(std::move(written.error()));
      TRY(hand_over());
    }
    return unless_write_failed(*store_, write_to_store(item));
  }

  tessary::base::Result<store::WriteOutcome> write_to_store(const Item& item) {
    store::WriteOutcome outcome = store::WriteOutcome::Unchanged;
    const store::OnKnownKey known = update_ ? store::OnKnownKey::Replace : store::OnKnownKey::Keep;
    if (const auto* media = std::get_if<core::MediaRecord>(&item)) {
      if (update_) return store_->update_media(*media);
      TRY(store_->add_media(*media, &outcome));
    } else if (const auto* idea = std::get_if<import::IdeaLine>(&item)) {
      if (update_) return store_->update_idea(idea->media_id, idea->write);
      TRY(store_->add_idea(idea->media_id, idea->write, &outcome));
    } else if (const auto* work = std::get_if<import::WorkLine>(&item)) {
      outcome = TRY(import::write_work(*store_, work->work, known));
    } else if (const auto* merge = std::get_if<import::MergeLine>(&item)) {
      outcome = TRY(import::write_bib_merge(*store_, merge->merge));
    } else {
      // The researcher's records are written as a plain ingest writes them.
      TRY(std::visit(
          [&](const auto& line) {
            return import::apply_jsonl_item(*store_, import::JsonlItem(line), &outcome);
          },
          item));
    }
    return outcome;
  }

  // Forces the log (an error when that fails), leaves the key index current for the next
  // writer (only derived data: a failure to write it is ignored; a store whose opening found
  // damage keeps none, so that the next writer opens it in full), then lets the store go.
  // Whether the store's opening found damage.
  tessary::base::Result<bool> finish() {
    bool damaged = false;
    if (appender_) {
      TRY(appender_->sync());
      (void)appender_->finish();
    } else if (store_) {
      TRY(store_->db().sync());
      damaged = store_->db().damaged();
      if (!damaged) (void)store::keep_key_index(*store_);
    }
    appender_.reset();
    store_.reset();
    return damaged;
  }

 private:
  // The appender's lock is released before the store is opened, which takes it again.
  tessary::base::Result<bool> hand_over() {
    appender_.reset();
    store_ = TRY(open_store_for_writing(dir_, MustExist::No));
    return true;
  }

  std::string dir_;
  bool update_ = false;
  std::optional<store::StoreAppender> appender_;
  std::unique_ptr<store::TessaryStore> store_;
};

// Ideas must be grounded in a media item of the file or of the store: prints FILE:LINE for
// the first idea of each media key found in neither, and returns how many keys that is.
uint64_t report_missing_media(const Checked& checked, ItemWriter* writer, const std::string& file) {
  std::vector<std::pair<uint64_t, std::string>> missing;
  for (const auto& [key, line] : checked.media_not_in_file) {
    if (writer == nullptr || !writer->knows_media(key)) missing.emplace_back(line, key);
  }
  std::sort(missing.begin(), missing.end());
  for (size_t i = 0; i < missing.size() && i < kShownProblems; ++i) {
    std::cerr << base::printable(file) << ':' << missing[i].first << ": idea grounded in media \""
              << base::printable(missing[i].second)
              << "\", which is neither in the file nor in the store (--allow-missing-media "
                 "accepts it)\n";
  }
  if (missing.size() > kShownProblems) {
    std::cerr << "... and " << (missing.size() - kShownProblems) << " more\n";
  }
  return missing.size();
}

// The items of a file that passed its check, in file order: those the check kept, or the
// file read again and each line parsed again. Reading again fails when the file changed
// since it was checked.
class ItemSource {
 public:
  static ItemSource kept(const std::vector<Item>& items) {
    ItemSource s;
    s.items_ = &items;
    return s;
  }
  static ItemSource reread(InputFile input, uint64_t lines) {
    ItemSource s;
    s.input_ = std::move(input);
    s.lines_ = lines;
    return s;
  }

  // Calls `take(item)` for each item; stops at its first error.
  tessary::base::Status for_each(bool show_progress, const char* what,
                                 const std::function<tessary::base::Status(const Item&)>& take) {
    ProgressBar bar(what, show_progress);
    if (items_ != nullptr) {
      for (size_t i = 0; i < items_->size(); ++i) {
        TRY(take((*items_)[i]));
        if ((i & 255) == 0) bar.update(i, items_->size(), i);
      }
      bar.finish();
      return {};
    }
    uint64_t line_number = 0;
    std::optional<tessary::base::Error> changed;
    for (;;) {
      auto line = input_->next_line();
      if (!line) {
        changed = std::move(line.error());
        break;
      }
      if (!*line) break;
      ++line_number;
      auto parsed = import::parse_jsonl_line(**line);
      if (!parsed) {
        changed = tessary::base::Error(input_->display_name() + ":" + std::to_string(line_number) +
                                       ": " + parsed.error().to_string());
        break;
      }
      std::optional<Item> item;
      std::visit(
          [&](auto&& i) {
            using T = std::decay_t<decltype(i)>;
            if constexpr (!std::is_same_v<T, import::BlankLine>) item.emplace(std::move(i));
          },
          std::move(*parsed));
      if (item) TRY(take(*item));
      if ((line_number & 1023) == 0) {
        bar.update(input_->consumed(), input_->size(), line_number);
      }
    }
    bar.finish();
    if (!changed && line_number != lines_) {
      changed = tessary::base::Error("it has " + std::to_string(line_number) + " lines now, " +
                                     std::to_string(lines_) + " when checked");
    }
    if (changed) {
      return tessary::base::fail(std::move(*changed).context(
          input_->display_name() +
          " changed while it was ingested; the lines before the change are in the store, and "
          "ingesting the file again completes it"));
    }
    return {};
  }

 private:
  ItemSource() = default;
  const std::vector<Item>* items_ = nullptr;
  std::optional<InputFile> input_;
  uint64_t lines_ = 0;
};

}  // namespace

tessary::base::Status run_ingest(const IngestArgs& args, std::ostream& out) {
  const auto started = std::chrono::steady_clock::now();
  const bool show_progress = ProgressBar::stderr_is_terminal();

  InputFile input = TRY(InputFile::open(args.file));
  // A regular file is read again for writing; anything else is kept from the first pass.
  const bool read_twice = args.file != "-" && input.size().has_value() && !args.update;
  const Checked checked =
      TRY(check_lines(input, show_progress, read_twice ? KeepItems::No : KeepItems::Yes));
  if (checked.problems > 0) {
    if (checked.problems > kShownProblems) {
      std::cerr << "... and " << (checked.problems - kShownProblems) << " more\n";
    }
    return tessary::base::fail(std::to_string(checked.problems) +
                               (checked.problems == 1 ? " bad line" : " bad lines") + " in " +
                               input.display_name() + "; nothing was written");
  }

  // Nothing but blank lines: a valid, empty file, which creates no store.
  if (checked.records == 0) {
    report_nothing_to_import(out, input.display_name(), "no media, ideas or works");
    return {};
  }
  // A new store holds no media yet: it is created only once the file has passed every check.
  // Updates and the bibliography need the store opened in full.
  const WriteMode mode = args.update                  ? WriteMode::Update
                         : checked.needs_bibliography ? WriteMode::AddThroughStore
                                                      : WriteMode::Add;
  std::optional<ItemWriter> writer;
  if (holds_store(args.store_dir))
    writer = TRY(ItemWriter::open(args.store_dir, MustExist::Yes, mode));
  if (!args.allow_missing_media) {
    ItemWriter* known = writer ? &*writer : nullptr;
    if (const uint64_t missing = report_missing_media(checked, known, input.display_name())) {
      return tessary::base::fail(
          std::to_string(missing) + (missing == 1 ? " media item" : " media items") +
          " missing for the ideas of " + input.display_name() + "; nothing was written");
    }
  }
  const store::TessaryStore* opened = writer ? writer->store() : nullptr;
  if (const uint64_t missing = report_missing_works(checked, opened, input.display_name())) {
    return tessary::base::fail(std::to_string(missing) + (missing == 1 ? " work" : " works") +
                               " missing for the media of " + input.display_name() +
                               "; nothing was written");
  }
  if (!writer) writer = TRY(ItemWriter::open(args.store_dir, MustExist::No, mode));
  ItemSource source = read_twice
                          ? ItemSource::reread(TRY(InputFile::open(args.file)), checked.lines)
                          : ItemSource::kept(checked.items);
  Written w;
  TRY(source.for_each(show_progress, args.update ? "updating" : "writing",
                      [&](const Item& item) -> tessary::base::Status {
                        w.count(item, TRY(writer->write(item)));
                        return {};
                      }));
  // Brings the kept search index and counts up to what was just written, from the log alone:
  // the graph is let go first, so the two never take memory at once. When the log holds what
  // the kept file cannot follow (updates among them), the store is opened again and indexed
  // from its graph.
  // The writes are forced before success is reported. A store whose opening found damage
  // keeps no search file, so that readers open it and report the damage.
  const bool damaged =
      TRY(with_context(writer->finish(), [&] { return "writing " + args.store_dir; }));
  if (!damaged && !search::IdeaSearch::keep_current(args.store_dir)) {
    auto again = TRY(open_store_for_writing(args.store_dir, MustExist::Yes));
    tessary::base::Status kept;
    (void)search::IdeaSearch::for_store(*again, &kept);
    warn_unkept(kept, args.store_dir);
  }
  keep_vectors_current(args.store_dir);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
  auto updated = [&](uint64_t n) {
    return args.update ? ", " + std::to_string(n) + " updated" : std::string();
  };
  out << "ingested " << base::printable(input.display_name()) << ": " << w.media << " media ("
      << w.new_media << " new" << updated(w.updated_media) << "), " << w.ideas << " ideas ("
      << w.new_ideas << " new" << updated(w.updated_ideas) << ")";
  if (w.works > 0) {
    out << ", " << w.works << " works (" << w.new_works << " new" << updated(w.updated_works)
        << ")";
  }
  if (w.notes > 0) out << ", " << w.notes << " notes (" << w.new_notes << " new)";
  if (w.tags > 0) out << ", " << w.tags << " tag lines (" << w.new_tags << " new)";
  if (w.links > 0) out << ", " << w.links << " corrections (" << w.new_links << " new)";
  out << " in " << elapsed << " s\n";
  return {};
}

}  // namespace tessary::cli
