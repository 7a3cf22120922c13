// `tessary ingest`: checks every line of a JSON Lines file first and writes nothing unless
// all of them are good; then adds media and ideas to the store in file order. A file is read
// twice (checked in one pass, written in a second) so that it is never held in memory; only
// standard input, which cannot be read again, and updates keep the lines between the passes.

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "tessary-cli/commands.h"
#include "tessary-cli/input.h"
#include "tessary-cli/meaning.h"
#include "tessary-cli/printable.h"
#include "tessary-cli/progress.h"
#include "tessary-cli/store_access.h"
#include "tessary-core/ascii_text.h"
#include "tessary-import/bib_import.h"
#include "tessary-import/jsonl_ingest.h"
#include "tessary-search/idea_search.h"
#include "tessary-store/idea_write.h"
#include "tessary-store/tessary_store.h"

namespace tessary::cli {

namespace {

// Problems printed in full; the rest are only counted.
constexpr size_t kShownProblems = 20;

using Item = std::variant<core::MediaRecord, import::IdeaLine, import::WorkLine, import::MergeLine>;

struct Checked {
  std::vector<Item> items;  // kept only when asked for
  uint64_t problems = 0;
  uint64_t lines = 0;
  // Media keys that ideas name but no media line gives: key -> first such line.
  std::unordered_map<std::string, uint64_t> media_not_in_file;
  // Works that media lines name but no earlier work line gives: name -> first such line.
  std::unordered_map<std::string, uint64_t> works_not_in_file;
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
      std::cerr << printable(input.display_name()) << ':' << line_number << ": "
                << printable(message) << '\n';
    }
  };
  for (;;) {
    auto line = TRY(input.next_line());
    if (!line) break;
    ++line_number;
    auto parsed = import::parse_jsonl_line(*line);
    if (!parsed) {
      problem(parsed.error().to_string());
    } else if (const auto* work = std::get_if<import::WorkLine>(&*parsed)) {
      add_work_names(work->work, works_seen);
    } else if (const auto* media = std::get_if<core::MediaRecord>(&*parsed)) {
      media_seen.insert(media->id);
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
    std::cerr << printable(file) << ':' << missing[i].first << ": media item of the work \""
              << printable(missing[i].second)
              << "\", which is neither in the file (before it) nor in the store\n";
  }
  return missing.size();
}

// Ideas must be grounded in a media item of the file or of the store: prints FILE:LINE for
// the first idea of each media key found in neither, and returns how many keys that is.
uint64_t report_missing_media(const Checked& checked, const store::TessaryStore* store,
                              const std::string& file) {
  std::vector<std::pair<uint64_t, std::string>> missing;
  for (const auto& [key, line] : checked.media_not_in_file) {
    if (store == nullptr || !store->lookup(store::KeySpace::Media, key))
      missing.emplace_back(line, key);
  }
  std::sort(missing.begin(), missing.end());
  for (size_t i = 0; i < missing.size() && i < kShownProblems; ++i) {
    std::cerr << printable(file) << ':' << missing[i].first << ": idea grounded in media \""
              << printable(missing[i].second)
              << "\", which is neither in the file nor in the store (--allow-missing-media "
                 "accepts it)\n";
  }
  if (missing.size() > kShownProblems) {
    std::cerr << "... and " << (missing.size() - kShownProblems) << " more\n";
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
    }
  }
};

// With --update: adds what is new, replaces the fields of what is known.
Written update_items(store::TessaryStore& store, const std::vector<Item>& items,
                     bool show_progress) {
  Written w;
  ProgressBar bar("updating", show_progress);
  for (size_t i = 0; i < items.size(); ++i) {
    store::WriteOutcome outcome = store::WriteOutcome::Unchanged;
    if (const auto* media = std::get_if<core::MediaRecord>(&items[i])) {
      outcome = store.update_media(*media);
    } else if (const auto* idea = std::get_if<import::IdeaLine>(&items[i])) {
      outcome = store.update_idea(idea->media_id, idea->write);
    } else if (const auto* work = std::get_if<import::WorkLine>(&items[i])) {
      outcome = import::write_work(store, work->work, store::OnKnownKey::Replace);
    } else {
      outcome = import::write_bib_merge(store, std::get<import::MergeLine>(items[i]).merge);
    }
    w.count(items[i], outcome);
    if ((i & 255) == 0) bar.update(i, items.size(), i);
  }
  bar.finish();
  return w;
}

// Writes one item and counts it, and whether the store found it new.
void write_item(store::TessaryStore& store, const Item& item, Written& w) {
  store::WriteOutcome outcome = store::WriteOutcome::Unchanged;
  if (const auto* media = std::get_if<core::MediaRecord>(&item)) {
    store.add_media(*media, &outcome);
  } else if (const auto* idea = std::get_if<import::IdeaLine>(&item)) {
    store.add_idea(idea->media_id, idea->write, &outcome);
  } else if (const auto* work = std::get_if<import::WorkLine>(&item)) {
    outcome = import::write_work(store, work->work);
  } else {
    outcome = import::write_bib_merge(store, std::get<import::MergeLine>(item).merge);
  }
  w.count(item, outcome);
}

Written write_items(store::TessaryStore& store, const std::vector<Item>& items,
                    bool show_progress) {
  ProgressBar bar("writing", show_progress);
  Written w;
  for (size_t i = 0; i < items.size(); ++i) {
    write_item(store, items[i], w);
    if ((i & 255) == 0) bar.update(i, items.size(), i);
  }
  bar.finish();
  return w;
}

// The second pass over a file that the first found good: each line parsed again and written.
tessary::base::Result<Written> write_lines(store::TessaryStore& store, InputFile& input,
                                           uint64_t lines, bool show_progress) {
  ProgressBar bar("writing", show_progress);
  uint64_t line_number = 0;
  std::optional<tessary::base::Error> changed;
  Written w;
  for (;;) {
    auto line = input.next_line();
    if (!line) {
      changed = std::move(line.error());
      break;
    }
    if (!*line) break;
    ++line_number;
    auto parsed = import::parse_jsonl_line(**line);
    if (!parsed) {
      changed = tessary::base::Error(input.display_name() + ":" + std::to_string(line_number) +
                                     ": " + parsed.error().to_string());
      break;
    }
    std::visit(
        [&](auto&& item) {
          using T = std::decay_t<decltype(item)>;
          if constexpr (!std::is_same_v<T, import::BlankLine>) write_item(store, item, w);
        },
        std::move(*parsed));
    if ((line_number & 1023) == 0) bar.update(input.consumed(), input.size(), line_number);
  }
  bar.finish();
  if (!changed && line_number != lines) {
    changed = tessary::base::Error("it has " + std::to_string(line_number) + " lines now, " +
                                   std::to_string(lines) + " when checked");
  }
  if (changed) {
    return tessary::base::fail(
        std::move(*changed).context(input.display_name() +
                                    " changed while it was ingested; the lines before the change "
                                    "are in the store, and ingesting the file again completes it"));
  }
  return w;
}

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

  // A new store holds no media yet: it is created only once the file has passed every check.
  std::unique_ptr<store::TessaryStore> store;
  if (holds_store(args.store_dir))
    store = TRY(open_store_for_writing(args.store_dir, MustExist::Yes));
  if (!args.allow_missing_media) {
    if (const uint64_t missing = report_missing_media(checked, store.get(), input.display_name())) {
      return tessary::base::fail(
          std::to_string(missing) + (missing == 1 ? " media item" : " media items") +
          " missing for the ideas of " + input.display_name() + "; nothing was written");
    }
  }
  if (const uint64_t missing = report_missing_works(checked, store.get(), input.display_name())) {
    return tessary::base::fail(std::to_string(missing) + (missing == 1 ? " work" : " works") +
                               " missing for the media of " + input.display_name() +
                               "; nothing was written");
  }
  if (!store) store = TRY(open_store_for_writing(args.store_dir, MustExist::No));
  Written w;
  if (args.update) {
    w = update_items(*store, checked.items, show_progress);
  } else if (read_twice) {
    InputFile again = TRY(InputFile::open(args.file));
    w = TRY(write_lines(*store, again, checked.lines, show_progress));
  } else {
    w = write_items(*store, checked.items, show_progress);
  }
  // Brings the kept search index and counts up to what was just written, from the log alone:
  // the graph is let go first, so the two never take memory at once. When the log holds what
  // the kept file cannot follow (updates among them), the store is opened again and indexed
  // from its graph.
  store.reset();
  if (!search::IdeaSearch::keep_current(args.store_dir)) {
    auto again = TRY(open_store_for_writing(args.store_dir, MustExist::Yes));
    (void)search::IdeaSearch::for_store(*again);
  }
  if (auto kept = search::IdeaSearch::from_kept(args.store_dir)) {
    keep_vectors_current(args.store_dir, *kept);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
  auto updated = [&](uint64_t n) {
    return args.update ? ", " + std::to_string(n) + " updated" : std::string();
  };
  out << "ingested " << printable(input.display_name()) << ": " << w.media << " media ("
      << w.new_media << " new" << updated(w.updated_media) << "), " << w.ideas << " ideas ("
      << w.new_ideas << " new" << updated(w.updated_ideas) << ")";
  if (w.works > 0) {
    out << ", " << w.works << " works (" << w.new_works << " new" << updated(w.updated_works)
        << ")";
  }
  out << " in " << elapsed << " s\n";
  return {};
}

}  // namespace tessary::cli
