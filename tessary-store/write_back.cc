#include "tessary-store/write_back.h"

#include <functional>
#include <memory>

#include "ostrune/snapshot.h"
#include "tessary-base/fs.h"
#include "tessary-store/store_appender.h"

namespace tessary::store {
namespace {

namespace fsys = std::filesystem;

// Whether a write leaves records the kept key index cannot follow from the log (removals,
// replaced fields), so that it is written afresh.
enum class Follows { Yes, No };

// Opens the existing store of `dir`, runs `write` on it and makes what it wrote durable.
template <typename T>
tessary::base::Result<T> one_write(
    const fsys::path& dir, const Follows& follows,
    const std::function<tessary::base::Result<T>(TessaryStore&)>& write) {
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  if (!tessary::base::fs::exists(storage.wal_path()) &&
      !tessary::base::fs::exists(storage.snapshot_path())) {
    return tessary::base::fail("no store in " + dir.string());
  }
  std::unique_ptr<TessaryStore> store = TRY(TessaryStore::open(dir));
  tessary::base::Result<T> result = write(*store);
  if (store->write_failure()) {
    return tessary::base::fail(store->write_failure()->context("durable write failed"));
  }
  if (!result) return result;
  TRY(with_context(store->db().sync(), [&] { return "writing " + dir.string(); }));
  // The key index is derived data; a writer that cannot keep it leaves it for the next one
  // (which then opens the store in full).
  if (follows == Follows::No) (void)keep_key_index(*store);
  return result;
}

}  // namespace

tessary::base::Result<std::string> write_note(const fsys::path& dir, std::string_view target_key,
                                              std::string_view text) {
  return one_write<std::string>(
      dir, Follows::Yes, [&](TessaryStore& store) { return store.add_note(target_key, text); });
}

tessary::base::Result<std::string> write_edit(const fsys::path& dir, std::string_view idea_key,
                                              const IdeaEdit& edit) {
  // A correction that keeps the content key replaces the idea's fields in place, which the
  // key index does not follow; a new version it does.
  Follows follows = Follows::Yes;
  return one_write<std::string>(dir, follows, [&](TessaryStore& store) {
    WriteOutcome outcome = WriteOutcome::Unchanged;
    const std::optional<std::string> before = store.current_of(idea_key);
    tessary::base::Result<std::string> now = store.edit_idea(idea_key, edit, &outcome);
    if (now && outcome == WriteOutcome::Replaced && before == *now) follows = Follows::No;
    return now;
  });
}

tessary::base::Status write_tags(const fsys::path& dir, std::string_view key,
                                 const std::vector<std::string>& tags) {
  TRY(one_write<uint64_t>(dir, Follows::Yes,
                          [&](TessaryStore& store) { return store.add_tags(key, tags); }));
  return {};
}

tessary::base::Status remove_tags(const fsys::path& dir, std::string_view key,
                                  const std::vector<std::string>& tags) {
  TRY(one_write<uint64_t>(dir, Follows::No,
                          [&](TessaryStore& store) { return store.drop_tags(key, tags); }));
  return {};
}

}  // namespace tessary::store
