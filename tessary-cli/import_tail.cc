#include "tessary-cli/import_tail.h"

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <utility>

#include "tessary-base/printable.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-store/store_appender.h"

namespace tessary::cli {

std::string seconds_since(std::chrono::steady_clock::time_point started) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

void print_media_import(std::ostream& out, bool json, const std::string& name,
                        const std::string& media_id, const MediaImport& done,
                        const nlohmann::json& extra, const std::string& detail) {
  const import::ImportCounts& counts = done.counts;
  if (json) {
    nlohmann::json doc = {{"ideas", counts.ideas},
                          {"media_id", media_id},
                          {"new_ideas", counts.new_ideas},
                          {"new_media", counts.new_media}};
    if (done.work) doc["work"] = *done.work;
    doc.update(extra);
    out << ffi::dump_json(doc) << '\n';
    return;
  }
  if (counts.ideas == 0) return;
  out << "imported " << base::printable(name) << ": media " << media_id << " ("
      << (counts.new_media ? "new" : "known") << "), " << detail << counts.ideas << " ideas ("
      << counts.new_ideas << " new)";
  if (done.work) out << ", work " << *done.work;
  out << '\n';
}

void report_nothing_to_import(std::ostream& out, const std::string& name, std::string_view what) {
  out << base::printable(name) << " holds " << what << "; nothing was written\n";
}

namespace {

// write_import through the log appender; nothing when the store is to be opened in full
// instead (no appender, or a key index found damaged midway: the full writer then writes the
// item again, and as writes are idempotent it completes what was appended, repeating nothing).
tessary::base::Result<std::optional<MediaImport>> append_media_import(
    const std::string& store_dir, const core::MediaRecord& media,
    const std::vector<store::IdeaWrite>& ideas) {
  std::optional<store::StoreAppender> appender =
      TRY(open_appender_for_writing(store_dir, MustExist::Yes));
  if (!appender) return std::nullopt;
  ProgressBar bar("importing", ProgressBar::stderr_is_terminal());
  MediaImport done;
  auto write = [&]() -> tessary::base::Status {
    store::WriteOutcome outcome = store::WriteOutcome::Unchanged;
    TRY(appender->add_media(media, &outcome));
    done.counts.new_media = outcome == store::WriteOutcome::Added;
    for (const store::IdeaWrite& idea : ideas) {
      ++done.counts.ideas;
      TRY(appender->add_idea(media.id, idea, &outcome));
      done.counts.new_ideas += outcome == store::WriteOutcome::Added;
      if ((done.counts.ideas & 255) == 0)
        bar.update(done.counts.ideas, ideas.size(), done.counts.ideas);
    }
    return {};
  };
  if (tessary::base::Status written = write(); !written) {
    if (appender->write_failure()) exit_after_failed_write(*appender->write_failure());
    if (!appender->key_index_failed()) return tessary::base::fail(std::move(written.error()));
    return std::nullopt;
  }
  bar.finish();
  TRY(with_context(appender->sync(), [&] { return "writing " + store_dir; }));
  (void)appender->finish();
  appender.reset();
  // The kept search file follows the log; when it cannot, it is made from the whole store.
  if (!search::IdeaSearch::keep_current(store_dir)) {
    auto store = TRY(open_store_for_writing(store_dir, MustExist::Yes));
    tessary::base::Status kept;
    (void)search::IdeaSearch::for_store(*store, &kept);
    warn_unkept(kept, store_dir);
  }
  keep_vectors_current(store_dir);
  return done;
}

}  // namespace

tessary::base::Result<MediaImport> write_media_import(const std::string& store_dir,
                                                      core::MediaRecord media,
                                                      const std::vector<store::IdeaWrite>& ideas,
                                                      const std::optional<std::string>& work,
                                                      const std::vector<std::string>& found_dois) {
  auto no_work = [&] {
    return tessary::base::Error("no work of the bibliography in " + store_dir +
                                " has the key or DOI \"" + *work + "\"; nothing was written");
  };
  // A store that does not exist yet holds no work: refused before it would be created.
  if (work && !holds_store(store_dir)) return tessary::base::fail(no_work());
  // An item of no work goes through the log appender when the key index can vouch for the
  // store, so that importing one talk costs the talk, not the store.
  if (!work && found_dois.empty() && holds_store(store_dir)) {
    if (std::optional<MediaImport> appended = TRY(append_media_import(store_dir, media, ideas))) {
      return std::move(*appended);
    }
  }
  auto written = TRY(write_into_store(
      store_dir, "importing",
      [&](store::TessaryStore& store, const auto& progress) -> tessary::base::Result<MediaImport> {
        MediaImport done;
        if (work) {
          done.work = store.find_work(*work);
          if (!done.work) return tessary::base::fail(no_work());
        }
        for (size_t i = 0; !done.work && i < found_dois.size(); ++i) {
          done.work = store.find_work(found_dois[i]);
        }
        media.work = done.work;
        done.counts = TRY(import::write_import(store, media, ideas, progress));
        return done;
      }));
  return written;
}

std::string source_name(const std::string& file) {
  if (file == "-") return "stdin";
  // "refs/lib.bib" gives "lib.bib".
  return std::filesystem::path(file).filename().string();
}

}  // namespace tessary::cli

namespace tessary::cli {

tessary::base::Result<import::MediaAddress> media_address_arg(const std::string& url) {
  std::optional<import::MediaAddress> address = import::media_address(url);
  if (!address) {
    return tessary::base::fail(
        "--url must be an absolute address such as https://host/path, not \"" + url + "\"");
  }
  return std::move(*address);
}

}  // namespace tessary::cli
