// The write-back box of the workstation model: what Enter in the box asks of the store, the
// write on the store writer's worker, and its outcome. The window shows its own write at
// once (a card's new statement or tags, the detail's new note); until a graph read after the
// write has it, what the window wrote is kept beside the graph so that nothing flickers away.
#include <algorithm>

#include "tessary-base/printable.h"
#include "tessary-core/unicode.h"
#include "tessary-desktop/model.h"
#include "tessary-store/user_records.h"
#include "tessary-store/write_back.h"

namespace tessary::desktop {
namespace {

using Kind = WriteBox::Kind;

// The tags typed in the box: comma-separated names, trimmed, each once (as the store folds
// them), blanks dropped.
std::vector<std::string> typed_tags(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view name = core::trim_white_space(text.substr(start, comma - start));
    const std::string key = store::tag_key(name);
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const std::string& t) { return store::tag_key(t) == key; });
    if (!key.empty() && !seen) out.emplace_back(name);
    start = comma + 1;
  }
  return out;
}

// The names of `from` that `other` does not hold, as the store folds them.
std::vector<std::string> missing_from(const std::vector<std::string>& from,
                                      const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const std::string& name : from) {
    const std::string key = store::tag_key(name);
    if (std::none_of(other.begin(), other.end(),
                     [&](const std::string& t) { return store::tag_key(t) == key; })) {
      out.push_back(name);
    }
  }
  return out;
}

tessary::base::Result<std::string> write_to(const std::filesystem::path& dir,
                                            const WriteRequest& request) {
  switch (request.kind) {
    case WriteRequest::Kind::Note:
      return store::write_note(dir, request.key, request.text);
    case WriteRequest::Kind::Statement: {
      store::IdeaEdit edit;
      edit.statement = request.text;
      return store::write_edit(dir, request.key, edit);
    }
    case WriteRequest::Kind::Tags:
      if (!request.added.empty()) TRY(store::write_tags(dir, request.key, request.added));
      if (!request.removed.empty()) TRY(store::remove_tags(dir, request.key, request.removed));
      return std::string();
  }
  return std::string();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Why a write did not happen, on the status line's one line.
std::string not_saved(const tessary::base::Error& error) {
  if (error.kind() == tessary::base::ErrorKind::Locked) {
    return "Nothing saved: the store is locked by another writer \u00b7 the text is kept, "
           "Enter tries again";
  }
  return "Nothing saved: " + tessary::base::printable(error.to_string()) +
         " \u00b7 the text is kept, Enter tries again";
}

}  // namespace

void Model::follow_from(StoreFollower::Start start) {
  dir_ = start.dir;
  writable = true;
  following_ = std::move(start);
}

void Model::save_box() {
  if (!box) return;
  WriteBox& b = *box;
  if (dir_.empty()) {
    b.saving = false;
    write_message = "Nothing saved: this window has no store to write to";
    return;
  }
  WriteRequest request;
  request.key = b.key;
  switch (b.kind) {
    case Kind::Note:
      request.kind = WriteRequest::Kind::Note;
      request.text = b.text;
      break;
    case Kind::Statement:
      request.kind = WriteRequest::Kind::Statement;
      request.text = b.text;
      if (core::trim_white_space(b.text) == core::trim_white_space(b.about)) {
        box.reset();
        write_message = "The statement is unchanged: nothing written";
        return;
      }
      break;
    case Kind::Tags: {
      request.kind = WriteRequest::Kind::Tags;
      const std::vector<std::string> typed = typed_tags(b.text);
      request.added = missing_from(typed, b.tags_before);
      request.removed = missing_from(b.tags_before, typed);
      if (request.added.empty() && request.removed.empty()) {
        box.reset();
        write_message = "The tags are unchanged: nothing written";
        return;
      }
      break;
    }
  }
  if (writer_ == nullptr) {
    writer_ = std::make_unique<StoreWriter>(
        [dir = dir_](const WriteRequest& r) { return write_to(dir, r); }, wake_);
  }
  if (!writer_->submit(std::move(request))) b.saving = false;  // the last one is still going
}

void Model::take_written(WriteOutcome outcome) {
  const WriteRequest& request = outcome.request;
  const bool shown = box && box->key == request.key && box->saving;
  if (!outcome.written) {
    if (shown) box->saving = false;
    write_message = not_saved(outcome.written.error());
    return;
  }
  if (shown) box.reset();
  OwnWrites& own = own_[request.key];
  own.at = std::chrono::steady_clock::now();
  switch (request.kind) {
    case WriteRequest::Kind::Note:
      own.notes.push_back(request.text);
      if (detail && selected_hit && *selected_hit < hits.size() &&
          hits[*selected_hit].idea_id == request.key) {
        detail->notes.push_back(request.text);
      }
      if (work_detail && selected_work < works.size() && works[selected_work].id == request.key) {
        work_detail->notes.push_back(request.text);
      }
      write_message = "note saved \u00b7 " + *outcome.written;
      break;
    case WriteRequest::Kind::Statement: {
      // The corrected idea takes the old one's place on its card (and in its detail) until
      // the search has it.
      const std::string& key = *outcome.written;
      for (Hit& hit : hits) {
        if (hit.idea_id != request.key) continue;
        hit.idea_id = key;
        hit.statement = request.text;
      }
      if (detail && selected_hit && *selected_hit < hits.size() &&
          hits[*selected_hit].idea_id == key) {
        detail->statement = request.text;
      }
      if (key != request.key) own_[key] = own_[request.key];
      write_message = "statement corrected \u00b7 the idea is now " + key;
      break;
    }
    case WriteRequest::Kind::Tags: {
      std::vector<std::string> now = missing_from(tags_shown(request.key), request.removed);
      for (const std::string& t : missing_from(request.added, now)) now.push_back(t);
      // By name, as the store lists them.
      std::stable_sort(now.begin(), now.end(), [](const std::string& a, const std::string& b) {
        return store::tag_key(a) < store::tag_key(b);
      });
      own.tags = now;
      show_tags(request.key, now);
      write_message =
          now.empty() ? "tags saved \u00b7 none left" : "tags saved \u00b7 " + joined(now);
      break;
    }
  }
  // The graph the window holds is older than the write: read again once the store is quiet.
  if (follower_ != nullptr) follower_->refresh_graph();
}

void Model::fill_tag_box() {
  if (!box || box->kind != Kind::Tags || box->saving || box->text != joined(box->tags_before)) {
    return;
  }
  box->tags_before = tags_shown(box->key);
  box->text = joined(box->tags_before);
  box->caret = std::string::npos;
}

std::vector<std::string> Model::tags_shown(const std::string& key) const {
  if (auto it = own_.find(key); it != own_.end() && it->second.tags) return *it->second.tags;
  std::vector<std::string> out;
  if (store_ != nullptr && !key.empty()) {
    for (const store::TagRow& t : store_->tags_of(key)) out.push_back(t.name);
  }
  return out;
}

std::vector<std::string> Model::notes_shown(const std::string& key) const {
  std::vector<std::string> out;
  if (store_ != nullptr && !key.empty()) {
    for (const store::NoteRow& n : store_->notes_of(key)) out.push_back(n.text);
  }
  if (auto it = own_.find(key); it != own_.end()) {
    for (const std::string& n : it->second.notes) {
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
  }
  return out;
}

void Model::show_tags(const std::string& key, const std::vector<std::string>& tags) {
  for (Hit& hit : hits) {
    if (hit.item_key() == key) hit.tags = tags;
  }
  for (WorkCard& work : works) {
    if (work.id == key) work.tags = tags;
  }
  if (work_detail && selected_work < works.size() && works[selected_work].id == key) {
    work_detail->tags = tags;
  }
  if (detail && selected_hit && *selected_hit < hits.size() && hits[*selected_hit].idea_id == key) {
    detail->tags = tags;
  }
}

}  // namespace tessary::desktop
